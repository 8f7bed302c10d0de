// placeholder, replaced by the replica-exchange driver

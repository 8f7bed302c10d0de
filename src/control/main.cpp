#include "control/log.h"
#include "state.h"

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    print_zelko_revision_prompt();
    return 0;
}

# Two entry points: `make demo` runs an example (DEMO=name of a directory in examples/, SHORT=1
# for its short form), `make test` builds and runs every test. Both install what is missing on a
# Debian 12 machine first.
JOBS ?= $(shell nproc)
PACKAGES = g++ cmake make libgtest-dev googletest mpich libmpich-dev python3 python3-numpy gromacs-data python3-mdtraj python3-mdanalysis
DEMO ?= peptide_mc
SHORT ?=

.PHONY: deps build test demo clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZELKO_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS) --target zelko_tests zelko_omp
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) -LE slow

demo: build
	@dir=$$(mktemp -d /tmp/zelko_demo.XXXXXX) && \
	cp -r examples/$(DEMO)/. $$dir/ && \
	if [ -n "$(SHORT)" ] && [ -f $$dir/short_form.txt ]; then \
	  for f in $$(find $$dir -name zelko_input.txt); do cat $$dir/short_form.txt >> $$f; done; \
	fi && \
	echo "running examples/$(DEMO) in $$dir" && \
	cd $$dir && ZELKO_BIN=$(CURDIR)/build sh run.sh && echo && \
	echo "--- output files in $$dir:" && ls -l $$dir && \
	for f in output.dat E.dat av.dat; do \
	  if [ -f $$f ]; then echo "--- $$f"; head -n 30 $$f; fi; \
	done

clean:
	rm -rf build build-sanitize

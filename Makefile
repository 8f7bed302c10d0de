# Two entry points: `make demo` runs the example simulation, `make test` builds and runs
# every test. Both install what is missing on a Debian 12 machine first.
JOBS ?= $(shell nproc)
PACKAGES = g++ cmake make libgtest-dev googletest mpich libmpich-dev python3 python3-numpy gromacs-data
DEMO ?= peptide_mc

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
	cp -r examples/$(DEMO)/. $$dir/ && cp data/*.dat $$dir/ && \
	echo "running zelko_omp in $$dir" && \
	cd $$dir && $(CURDIR)/build/zelko_omp new && echo && \
	echo "--- output files in $$dir:" && ls -l $$dir && \
	for f in output.dat E.dat av.dat; do echo "--- $$f"; head -n 30 $$f; done

clean:
	rm -rf build build-sanitize

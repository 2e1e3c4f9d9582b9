# The two commands a new user needs: `make run` and `make test`.
# Both install what is missing, configure and build first.

BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps build run test package test-sanitize fuzz bench screenshot clean

all: build

deps:
	@scripts/setup-deps.sh

# Built for /usr, where the Debian package puts the programs.
build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=/usr -DTAVRELO_WERROR=ON \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

# The program on a simulated adapter; the display is asked for before the
# build, which takes minutes on a fresh machine.
run:
	@scripts/run-demo.sh --check
	@$(MAKE) --no-print-directory build
	@scripts/run-demo.sh

# Every test: the Linux suite, the Windows build and its tests under Wine,
# then the packages and their checks.
test: build
	@cd build && ctest --output-on-failure -j $(JOBS)
	@scripts/test-windows.sh
	@scripts/test-package.sh

# The Debian package and the Windows zip, in dist/.
package: build
	@scripts/build-windows.sh
	@rm -f dist/tavrelo_*.deb dist/tavrelo-*-win64.zip
	@cd build && cpack -G DEB >/dev/null
	@cd build-win && cpack -G ZIP >/dev/null
	@ls dist/tavrelo_*.deb dist/tavrelo-*-win64.zip

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRELO_WERROR=ON -DTAVRELO_SANITIZE=ON -DTAVRELO_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The fuzz targets, each for a short, bounded time (FUZZ_SECONDS).
FUZZ_SECONDS ?= 60
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVRELO_FUZZ=ON -DTAVRELO_GUI=OFF -DTAVRELO_TESTS=OFF -DTAVRELO_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/run-fuzz.sh build-fuzz/bin $(FUZZ_SECONDS)

# The pictures in docs/, against the simulated adapter.
screenshot: build
	@scripts/screenshot.sh

bench: build
	@for b in build/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-asan build-fuzz build-win dist

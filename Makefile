# The two commands a new user needs: `make run` and `make test`.
# Both install what is missing, configure and build first.

BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-sanitize fuzz bench screenshot clean

all: build

deps:
	@scripts/setup-deps.sh

build: deps
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTAVRELO_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

# The program on a simulated adapter.
run: build
	@scripts/run-demo.sh

# Every test: the Linux suite, then the Windows build and its tests under Wine.
test: build
	@cd build && ctest --output-on-failure -j $(JOBS)
	@scripts/test-windows.sh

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

bench: build
	@for b in build/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-asan build-fuzz build-win

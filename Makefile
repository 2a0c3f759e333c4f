# The README's two commands: `make run` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test run package bench bench-fleet fuzz fuzz-run check-asan check-tsan clean

all: build

setup:
	scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only what the demo runs: the agent and the transfer sink.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target agent transfer_sink
	scripts/run-demo.sh $(BUILD)

# A Debian package of the agent (build/skywatch3-agent_<version>_<arch>.deb).
package: configure
	cmake --build $(BUILD) -j $(JOBS) --target agent
	cd $(BUILD) && cpack -G DEB

bench: setup
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSW_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS)
	bench/run-all.sh build-release
	bench/footprint.sh build-release

# The fleet bench (bench/fleet.sh): hundreds of agents against a ZooKeeper ensemble and several
# transfer sinks on loopback, every scenario; takes most of an hour. Never part of `make test`.
FLEET_ARGS ?= -n 200 all
bench-fleet: setup
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSW_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target agent transfer_sink conn_counter
	bench/fleet.sh -b build-release $(FLEET_ARGS)

fuzz: setup
	CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSW_BUILD_FUZZ=ON -DSW_BUILD_TESTS=OFF -DSW_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)

# Seconds each fuzz target runs in `make fuzz-run`.
SECONDS ?= 60
fuzz-run: fuzz
	fuzz/run.sh build-fuzz $(SECONDS)

# The unit and integration tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails. Built with clang: its
# undefined-behaviour reports honour log_path, so those of the agent and sink
# processes the integration tests start are found too (g++'s separate runtime
# writes them to a standard error nobody reads). Own ZooKeeper port, so it
# can run next to `make test`.
check-asan: setup
	CXX=clang++ CC=clang cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=address,undefined \
	  -DSW_BUILD_BENCH=OFF -DSW_ZK_PORT=21812 -DSW_ZK_RESTART_PORT=21815
	cmake --build build-asan -j $(JOBS)
	scripts/sanitized-ctest.sh build-asan -j $(JOBS)

# The tests of the concurrent parts under ThreadSanitizer.
TSAN_TESTS ?= common_tests|corvane_tests|cache_tests|grpc_tests|nameservice_tests|cron_tests|http_tests|plugins_tests
check-tsan: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread \
	  -DSW_BUILD_BENCH=OFF -DSW_ZK_PORT=21813
	cmake --build build-tsan -j $(JOBS) --target $(subst |, ,$(TSAN_TESTS))
	scripts/sanitized-ctest.sh build-tsan -j $(JOBS) -L '^($(TSAN_TESTS))$$'

clean:
	rm -rf $(BUILD) build-release build-fuzz build-asan build-tsan

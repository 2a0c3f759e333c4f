# The README's two commands: `make run` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test run package bench fuzz clean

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

fuzz: setup
	CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSW_BUILD_FUZZ=ON -DSW_BUILD_TESTS=OFF -DSW_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) build-release build-fuzz

# Front door of the project. The build itself is CMake's, in build/.
#   make          build everything into build/ (library: build/liblxtixor.so)
#   make demo     set up, build, and run the demo against the simulator
#   make check    set up, build, and run the whole test suite
#   make bench    set up, build, and run the benchmark
#   make install  install (PREFIX, DESTDIR)
BUILD  ?= build
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc)

.PHONY: all setup configure demo check bench install clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

setup:
	@scripts/setup.sh

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

demo: setup all
	@demo/demo.sh $(BUILD)

check: setup all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: setup all
	@$(BUILD)/bench/tixor-bench --json $(BUILD)/bench.json

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

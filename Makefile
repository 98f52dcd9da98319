# Front door of the project. The build itself is CMake's, in build/.
#   make          build everything into build/ (library: build/liblxtixor.so)
#   make demo     set up, build, and run the demo against the simulator
#   make check    set up, build, and run the whole test suite, then again under the sanitizers
#   make check-sanitize   the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   make bench    set up, build, and run the benchmark
#   make install  install (PREFIX, DESTDIR)
BUILD  ?= build
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc)

.PHONY: all setup configure demo check check-sanitize bench install clean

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
	@$(MAKE) --no-print-directory check-sanitize

# The tests once more, with the library, the simulator and every test host built under the
# sanitizers (SANITIZE, an -fsanitize list) in $(BUILD)/sanitize: any report fails the run.
# Only the tests/ tree is built and run there; the memory checker's tests are left out, since
# it cannot run sanitized programs.
SANITIZE ?= address,undefined
check-sanitize: setup
	@cmake -S . -B $(BUILD)/sanitize -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLXTIXOR_SANITIZE=$(SANITIZE) >/dev/null
	@$(MAKE) --no-print-directory -s -C $(BUILD)/sanitize/tests -j $(JOBS)
	cd $(BUILD)/sanitize/tests && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: setup all
	@$(BUILD)/bench/tixor-bench --json $(BUILD)/bench.json

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

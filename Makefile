# Front door of the project. The build itself is CMake's, in build/.
#   make          build everything into build/ (library: build/liblxtixor.so); the Pascal
#                 parts when the i386 Free Pascal compiler can be had (PASCAL=auto|ON|OFF)
#   make demo     set up, build, and run the demo against the simulator
#   make check    set up, build, and run the whole test suite, then again under the sanitizers
#   make check-sanitize   the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   make bench    set up, build, and run the benchmark
#   make install  install (PREFIX, DESTDIR)
BUILD  ?= build
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc)
PASCAL ?= auto
# No "Entering directory" lines from CMake's recursive makes.
BUILD_TOOL = cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

.PHONY: all setup configure demo check check-sanitize bench install clean

all: configure
	@$(BUILD_TOOL)

setup:
	@scripts/setup.sh

configure:
	@scripts/configure.sh $(BUILD) $(PREFIX) $(PASCAL)

demo: setup all
	@demo/demo.sh $(BUILD)

# Every test runs, the Pascal ones included: without the compiler the configure fails.
check: PASCAL = ON
check: setup all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory check-sanitize

# The tests once more, with the library, the simulator and the test hosts built under the
# sanitizers (SANITIZE, an -fsanitize list) in $(BUILD)/sanitize: any report fails the run.
# AddressSanitizer must be the first library of a process, so only the test areas whose
# programs are all built here take part (SANITIZE_AREAS); the areas that run programs built
# elsewhere (the tool, the Pascal host, installed or preloaded hosts) stay in the plain run.
SANITIZE       ?= address,undefined
SANITIZE_AREAS ?= foundation families conformance counts simulator reliability
check-sanitize: setup
	@cmake -S . -B $(BUILD)/sanitize -G "Unix Makefiles" --log-level=NOTICE -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLXTIXOR_SANITIZE=$(SANITIZE)
	@for area in $(SANITIZE_AREAS); do \
	  $(MAKE) --no-print-directory -s -C $(BUILD)/sanitize/tests/$$area -j $(JOBS) || exit 1; \
	done
	@for area in $(SANITIZE_AREAS); do \
	  (cd $(BUILD)/sanitize/tests/$$area && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)) || exit 1; \
	done

bench: setup all
	@$(BUILD)/bench/tixor-bench --json $(BUILD)/bench.json
	@$(BUILD)/bench/service/tixor-servicebench
	@$(BUILD)/bench/record/tixor-recordbench
	@/usr/bin/python3 bench/web/webbench.py $(BUILD)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

# Entry points for building, testing and trying the door. Every build tree lives under build*/:
#   build/       the normal build (RelWithDebInfo, the default compiler): demo, test, bench
#   build-asan/  clang with AddressSanitizer and UndefinedBehaviorSanitizer: every test, and the
#                fuzz targets of fuzz/ (everything carries libFuzzer's coverage hooks, so the
#                sanitizer build and the fuzz targets share one compilation)
#   build-tsan/  clang with ThreadSanitizer: the hw tests (the receive ring and its receiver)
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
.SHELLFLAGS := -eu -o pipefail -c

JOBS ?= $(shell nproc)
# Tests at once: most end-to-end tests wait on the real door's own pauses rather than use a
# processor, so ctest runs at least 8 at a time even on a small machine.
TEST_JOBS ?= $(shell n=$(JOBS); echo $$(( n < 8 ? 8 : n )))
BUILD_TYPE ?= RelWithDebInfo
CMAKE ?= cmake
CTEST ?= ctest
# Another build of the door to measure beside this one in bench/headless_cpu.sh and in the
# abort keys' benches (make bench MAIN_DOOR=/tmp/main/build/scrawlix); none when empty.
MAIN_DOOR ?=

FORMAT_DIRS := wall kit hw include tests e2e bench fuzz tools examples
FORMAT_FILES = $(shell find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
# The Google Benchmark programs: one per bench/*.cpp, each a target of its own name.
BENCH_PROGRAMS = $(basename $(notdir $(wildcard bench/*.cpp)))

# The fuzz targets: one per fuzz/*.cpp, run FUZZ_SECONDS each on their corpus, FUZZ_JOBS at a
# time; FUZZ_TARGETS picks some (make fuzz FUZZ_TARGETS=keydecode FUZZ_SECONDS=600), and
# FUZZ_FLAGS goes to every run as further libFuzzer options.
FUZZ_TARGETS ?= $(basename $(notdir $(wildcard fuzz/*.cpp)))
FUZZ_SECONDS ?= 20
FUZZ_JOBS ?= $(JOBS)
FUZZ_FLAGS ?=

# ThreadSanitizer of clang 14 cannot map its shadow memory when the address space is laid out
# at random with many bits; running without the randomisation avoids that where it is allowed.
NO_ASLR = $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo "setarch $$(uname -m) -R")

# make install: where the programs go (PREFIX/bin, PREFIX/share/...); DESTDIR is put before
# every path, for a staging directory or a package.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure build build-all install uninstall example deb demo demo-telnet demo-interbbs demo-remote demo-caller test test-under-load sanitize sanitize-asan \
    sanitize-tsan fuzz bench bench-line bench-telnet format format-check clean

all: build

deps:
	tools/install-deps.sh

configure: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

# The programs alone (door, console tool, telnet node, caller, sample SCROLL, wall tool) and
# their man pages: what the demos and make install need. make test builds everything.
build: configure
	$(CMAKE) --build build -j$(JOBS) --target programs

build-all: configure
	$(CMAKE) --build build -j$(JOBS)

# The install manifest CMake writes names every file installed, without DESTDIR; install keeps
# it as build/installed.txt with DESTDIR put before each name, and uninstall removes exactly
# those files, then the project's own directories once they are empty.
install: build
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build --prefix "$(PREFIX)"
	awk -v d="$(DESTDIR)" '{ print d $$0 }' build/install_manifest.txt >> build/installed.txt
	printf '%s\n' "$(DESTDIR)$(PREFIX)" >> build/installed-prefixes.txt

# The example door of examples/guess/ built with pkg-config alone against the installed kit (make
# install first; KIT_PREFIX the prefix it went to, DESTDIR of a staged one), as build/guess. The
# kit's pkg-config file finds its prefix from where it lies, so PKG_CONFIG_PATH is all it needs.
KIT_PREFIX ?= $(PREFIX)
example:
	mkdir -p build
	PKG_CONFIG_PATH="$$(ls -d "$(DESTDIR)$(KIT_PREFIX)"/lib*/pkgconfig "$(DESTDIR)$(KIT_PREFIX)"/lib/*/pkgconfig 2>/dev/null | paste -sd:)" \
	    $(MAKE) -C examples/guess guess && mv examples/guess/guess build/guess

uninstall:
	@[[ -f build/installed.txt ]] || { echo "uninstall: nothing was installed from build/" >&2; exit 1; }
	while IFS= read -r f; do rm -f -- "$$f"; done < build/installed.txt
	while IFS= read -r p; do for d in share/scrawlix/example share/scrawlix share/doc/scrawlix \
	    share/doc/libscrawlix-kit-dev/examples/guess share/doc/libscrawlix-kit-dev/examples \
	    share/doc/libscrawlix-kit-dev include/scrawlix/machine include/scrawlix \
	    lib/cmake/ScrawlixKit 'lib/*/cmake/ScrawlixKit'; do \
	    for x in "$$p"/$$d; do rmdir -- "$$x" 2>/dev/null || true; done; done; done \
	    < build/installed-prefixes.txt
	rm -f build/installed.txt build/installed-prefixes.txt

# A Debian package of the same install (CPack's DEB generator): build/scrawlix_VERSION_ARCH.deb.
deb: build
	cd build && cpack -G DEB

demo: build
	tools/demo.sh build/scrawlix build/demo-run

# The telnet node on a fresh copy of demo/; callers come with telnet localhost 2323.
# NODE_OPTIONS go to the node (--port, --address, --name, ...).
demo-telnet: build
	tools/demo-telnet.sh build $(NODE_OPTIONS)

# One wall across two BBSes: two systems on loopback, each with its telnet node (telnet
# localhost 2323 and 2324), binkd and crashmail (Debian's: sudo tools/install-deps.sh --ftn),
# the echo's rounds run every 5 s. A mark left on one arrives on the other; Ctrl-C ends it.
demo-interbbs: build
	python3 e2e/ftn_network.py demo "$(CURDIR)/build/demo-interbbs" "$(CURDIR)" "$(CURDIR)/build"

# A remote demo: this terminal is the sysop's console of a door whose caller comes in from a
# second terminal with `make demo-caller`. CHARSET=utf-8 on both makes the door speak UTF-8 to
# its caller (SCRAWLIX_CHARSET); cp437, the default, has the caller play a code page 437
# terminal. Only a CHARSET given on make's command line counts, not one of the environment.
DEMO_CHARSET = $(if $(filter command line,$(origin CHARSET)),$(CHARSET),cp437)
demo-remote: build
	tools/demo_remote.sh build build/demo-line $(DEMO_CHARSET)

demo-caller:
	@[[ -x build/scrawlix-caller ]] || $(MAKE) build
	build/scrawlix-caller call --charset $(DEMO_CHARSET) build/demo-line/caller.sock

test: build-all
	$(CTEST) --test-dir build --output-on-failure -j$(TEST_JOBS)

# The whole suite RUNS times, each ctest -j$(nproc) beside nproc busy processes, stopping at the
# first run with a failing test and naming it (tools/test-under-load.sh).
RUNS ?= 20
test-under-load: build-all
	CTEST=$(CTEST) tools/test-under-load.sh build $(RUNS)

sanitize: sanitize-asan sanitize-tsan

ASAN_TREE = $(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DSCRAWLIX_SANITIZE=address,undefined -DSCRAWLIX_FUZZ=ON

sanitize-asan: deps
	$(ASAN_TREE)
	$(CMAKE) --build build-asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    $(CTEST) --test-dir build-asan --output-on-failure -j$(TEST_JOBS)

sanitize-tsan: deps
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DSCRAWLIX_SANITIZE=thread
	$(CMAKE) --build build-tsan -j$(JOBS) --target hw_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(NO_ASLR) build-tsan/hw_tests

fuzz: deps
	$(ASAN_TREE)
	$(CMAKE) --build build-asan -j$(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	FUZZ_FLAGS="$(FUZZ_FLAGS)" fuzz/run.sh build-asan $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

bench: build-all
	tools/install-deps.sh --bench
	$(if $(BENCH_PROGRAMS),$(CMAKE) --build build -j$(JOBS) --target $(BENCH_PROGRAMS))
	$(foreach b,$(BENCH_PROGRAMS),build/$(b) &&) true
	bench/wait_cpu.sh build/scrawlix 10
	bench/wall_memory.sh build/scrawlix
	bench/wall_display.sh build
	bench/console_cpu.sh build 20
	bench/headless_cpu.sh 20 build/scrawlix $(MAIN_DOOR)
	bench/console_bad_clients.sh build/scrawlix 20

	$(MAKE) bench-line
	$(MAKE) bench-telnet

# The caller's line: a caller on a pseudo-terminal wired as COM1 (bench/line_bench.py).
bench-line: build
	tools/install-deps.sh --bench
	python3 bench/line_bench.py build/scrawlix display 10
	python3 bench/line_bench.py build/scrawlix paced 48 38400
	python3 bench/line_bench.py build/scrawlix echo 200
	python3 bench/line_bench.py build/scrawlix wait 10
	python3 bench/line_bench.py build/scrawlix flood 16
	$(if $(MAIN_DOOR),python3 bench/line_bench.py build/scrawlix abort $(MAIN_DOOR) 38400 3)

# The caller on a socket: a telnet caller on a loopback connection, and the telnet node
# (bench/telnet_bench.py).
bench-telnet: build
	tools/install-deps.sh --bench
	python3 bench/telnet_bench.py build display 10
	python3 bench/telnet_bench.py build cpu 10
	python3 bench/telnet_bench.py build echo 200
	python3 bench/telnet_bench.py build echo-busy 100 200 5
	python3 bench/telnet_bench.py build idle 20
	python3 bench/telnet_bench.py build held 1
	python3 bench/telnet_bench.py build flood 16
	$(if $(MAIN_DOOR),python3 bench/telnet_bench.py build abort $(dir $(MAIN_DOOR)) 3)

format:
	tools/install-deps.sh --format
	clang-format -i $(FORMAT_FILES)

format-check:
	tools/install-deps.sh --format
	clang-format --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf build build-asan build-tsan

# The parts of tests/run, one target each, with what they need first;
# tests/run runs them with make -k -j CORES, the machine's cores. Each
# recipe is tests/lib/part NAME SLOTS COMMAND: SLOTS is how many of the
# cores the part holds (a qemu guest is one; a build or a suite the jobs
# it is given), MIN-MAX for one that takes what is free. A part whose
# prerequisite failed is not run.
CORES ?= $(shell nproc)
half := $(shell echo $$(( ($(CORES) + 1) / 2 )))
most := $(shell echo $$(( $(CORES) < 8 ? $(CORES) : 8 )))
# A big build or the sanitizers start on no fewer than 4 (or half the
# cores); the suites, tables of short processes that keep some 3 cores
# busy whatever they are given, take 2 to that.
low := $(shell echo $$(( $(half) < 4 ? $(half) : 4 )))
part := +@bash tests/lib/part

# Listed longest chain first: a part that waits for slots gets them in
# this order (tests/lib/part), whenever it became ready. After the host
# build come the sanitizers (the fuzzers after them), then the boards
# (a guest each, for a minute or more), and only then the suites, which
# fill what the boards leave; the power cuts and the short parts last.
parts := prep-mips malta-be malta-cfi-be malta-cfi-be-cuts \
	package package-upgrade host-build reliability fuzzing \
	prep-mipsel prep-amd64 prep-armhf prep-arm64 board-plan \
	malta pc ast2600 sabrelite arm64-virt malta-cfi \
	arm64-virt-rauc malta-cfi-rauc pc-rauc malta-cfi-swupdate pc-swupdate \
	ctest sim-mipsel sim-mips sim-armhf sim-arm64 \
	ast2600-cuts pc-cuts malta-cfi-cuts arm64-virt-cuts malta-cfi-rauc-cuts size rauc-hook swupdate-handler shellcheck
export FLX_PARTS := $(parts)

.PHONY: all list $(parts)
all: $(parts)
list:
	@printf '%s\n' $(parts)

shellcheck:
	$(part) $@ 1 bash tests/shellcheck

# RAUC's install hook under the host's sh, its refusals and the words it
# gives flx.
rauc-hook:
	$(part) $@ 1 bash tests/integrations/rauc-hook
# SWUpdate's handler under the host's Lua 5.3, stand-ins for SWUpdate's
# module and flx: its refusals, the words it gives flx, its log and
# progress.
swupdate-handler:
	$(part) $@ 1 bash tests/integrations/swupdate-handler

# The eight board builds against their budgets and README's size table.
# The big-endian musl comes from the machine's cache, built by the first
# part that needs it (this, prep-mips or sim-mips), under its lock.
size:
	$(part) $@ 1-2 bash tests/cross/size

# The simulated suite, on the host and under qemu-user, one build of it.
# The discovery after the build lists each test binary's tests once,
# before the suites run at once.
host-build:
	$(part) $@ 1-$(half) sh -c 'cmake -S . -B build/test -DFLX_WERROR=ON && \
		cmake --build build/test -j$$FLX_JOBS && ctest --test-dir build/test -N >/dev/null'
ctest: host-build
	$(part) $@ 2-$(low) sh -c 'ctest --test-dir build/test --output-on-failure -j$$FLX_JOBS'
sim-mipsel sim-mips sim-armhf sim-arm64: sim-%: host-build
	$(part) $@ 2-$(low) env FLX_HOST_BUILD=build/test bash tests/cross/run-sim $*

# A board's kernel, guest tools, what is built from source, flx and its
# helpers, once per architecture before its boards boot at once.
prep-amd64:
	$(part) $@ 1-2 bash tests/board/prepare pc
prep-mipsel:
	$(part) $@ 1-2 bash tests/board/prepare malta
# The big-endian kernel's build is the start of the longest chain.
prep-mips:
	$(part) $@ $(low)-$(most) bash tests/board/prepare malta-be
prep-armhf:
	$(part) $@ 1-2 bash tests/board/prepare ast2600
prep-arm64:
	$(part) $@ 1-2 bash tests/board/prepare arm64-virt
board-plan:
	$(part) $@ 1-2 bash tests/board/prepare --plan

# The boards: one guest each; power cuts run CUTS guests at a time. The
# boards' proof of the dry run runs the host build's flx-sim.
pc: prep-amd64 board-plan
malta malta-cfi: prep-mipsel board-plan
malta-be malta-cfi-be: prep-mips board-plan
ast2600 sabrelite: prep-armhf board-plan
arm64-virt: prep-arm64 board-plan
pc malta malta-cfi malta-be malta-cfi-be ast2600 sabrelite arm64-virt: host-build
pc malta malta-cfi malta-be malta-cfi-be ast2600 sabrelite arm64-virt:
	$(part) $@ 1 env FLX_BOARD=$@ bash tests/board/run-cases

# The update frameworks (tests/board/frameworks/): one boot each with the
# framework from Debian's packages of the board's architecture, its
# installs checked from the host (run-framework); and power cuts during
# RAUC's install, each put right by the same install.
pc-rauc: prep-amd64
malta-cfi-rauc: prep-mipsel
arm64-virt-rauc: prep-arm64
pc-rauc malta-cfi-rauc arm64-virt-rauc:
	$(part) $@ 1 env FLX_BOARD=$(@:-rauc=) bash tests/board/run-framework rauc
malta-cfi-rauc-cuts: prep-mipsel
	$(part) $@ 2 env FLX_BOARD=malta-cfi FLX_BOARD_FRAMEWORK=rauc bash tests/board/power-cuts 2 1 2
pc-swupdate: prep-amd64
malta-cfi-swupdate: prep-mipsel
pc-swupdate malta-cfi-swupdate:
	$(part) $@ 1 env FLX_BOARD=$(@:-swupdate=) bash tests/board/run-framework swupdate

# Seeded, so a failing cut can be replayed: power-cuts 3 1 on the pc.
# (Where a cut lands also depends on the machine's speed at the time.)
pc-cuts: prep-amd64
	$(part) $@ 3 env FLX_BOARD=pc bash tests/board/power-cuts 3 1 3
malta-cfi-cuts: prep-mipsel
malta-cfi-be-cuts: prep-mips
ast2600-cuts: prep-armhf
arm64-virt-cuts: prep-arm64
malta-cfi-cuts malta-cfi-be-cuts ast2600-cuts arm64-virt-cuts:
	$(part) $@ 2 env FLX_BOARD=$(@:-cuts=) bash tests/board/power-cuts 2 1 2

# The release does one thing at a time for the most part (the chroot, apt,
# lintian): it holds 2, and its builds take those. Then the malta and the
# ast2600 boot the packaged flx, one after the other.
package:
	$(part) $@ 2 bash tests/package/run
package-upgrade: package prep-mipsel prep-armhf
	$(part) $@ 1 bash tests/package/upgrade
# Sanitizers and valgrind; then the fuzzers, two processes for a fixed time.
reliability: host-build
	$(part) $@ $(low)-$(half) env FLX_BUILD_DIR=build/test bash tests/reliability/run sanitizers valgrind
fuzzing: reliability
	$(part) $@ 2 bash tests/reliability/run fuzzing

# Everyday commands; each one installs what is missing first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PRESETS_TEST := asan-ubsan tsan

.PHONY: all deps check test bench fuzz demo format format-check clean windows-guard wheel

.PRECIOUS: build/%/build.ninja

all: check

# Every lane's packages; deps-LANE+LANE... installs only those lanes' (scripts/install-deps).
deps:
	@scripts/install-deps

# Not phony, as lane-% below.
deps-%:
	@scripts/install-deps $(subst +, ,$*)

# The Windows trees run their clients against the ASan tree's simulator.
WINDOWS_CONTROLLER := -DSORVIK_CONTROLLER=$(CURDIR)/build/asan-ubsan/tools/controller/sorvik-controller
CONFIGURE_windows := $(WINDOWS_CONTROLLER)
CONFIGURE_windows-x86 := $(WINDOWS_CONTROLLER)

build/%/build.ninja: CMakeLists.txt CMakePresets.json
	@cmake --preset $* $(CONFIGURE_$*) >/dev/null

# Quick iterations: the whole suite in a plain debug build, but the explorer's browser checks
# (the ASan lane runs them), so that it needs only the POSIX build's packages.
check: deps-posix build/debug/build.ninja
	@cmake --build --preset debug -j $(JOBS)
	@ctest --preset debug -j $(JOBS)

# Every lane: ASan+UBSan (whole suite), TSan (concurrency suites), Windows (x64, and x86 with
# x64 beside it) under Wine, Python (the wheel), the plant network (namespaces, as root). The
# package lane comes last and alone: it registers the module for the whole machine.
test: deps format-check $(addprefix lane-,$(PRESETS_TEST)) lane-windows lane-windows-x86 lane-python lane-network
	@$(MAKE) --no-print-directory lane-package

# Not phony: make skips pattern rules for phony targets, and no file of these names is made.
lane-%: deps-posix+browser build/%/build.ninja
	@echo "== lane $*"
	@cmake --build --preset $* -j $(JOBS)
	@ctest --preset $* -j $(JOBS)

# A quick look whether the core compiles against the Windows headers, in both bitnesses; the
# Windows lanes build it with the same flags.
windows-guard: deps-posix+windows build/windows/build.ninja build/windows-x86/build.ninja
	@cmake --build --preset windows --target sorvik_core -j $(JOBS)
	@cmake --build --preset windows-x86 --target sorvik_core -j $(JOBS)

bench: deps-posix+bench+python+network build/release/build.ninja
	@cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done
	@echo "== bench/python_get_bench.py"
	@PYTHONPATH=build/release/python $(PYTHON) bench/python_get_bench.py build/release/bench/client_bench
	@echo "== bench/session_outage_bench.py"
	@PYTHONPATH=build/release/python $(PYTHON) bench/session_outage_bench.py
	@echo "== bench/cli_reconnect_bench.py"
	@$(PYTHON) bench/cli_reconnect_bench.py build/release
	@echo "== bench/explorer_bench.py"
	@$(PYTHON) bench/explorer_bench.py build/release/tools/explorer/sorvik-explorer \
	    build/release/tools/controller/sorvik-controller build/release/src/libsorvik.so
	@echo "== bench/explorer_bench.py, 1,008 features"
	@$(PYTHON) bench/explorer_bench.py build/release/tools/explorer/sorvik-explorer \
	    build/release/tools/controller/sorvik-controller build/release/src/libsorvik.so 84
	@echo "== bench/explorer_limits_bench.py"
	@$(PYTHON) bench/explorer_limits_bench.py build/release/tools/explorer/sorvik-explorer \
	    build/release/tools/controller/sorvik-controller build/release/src/libsorvik.so
	@echo "== bench/plant_network_bench.py"
	@trap '$(PLANT_LANE) scripts/plant-network down' EXIT; $(PYTHON) bench/plant_network_bench.py build/release

# Only the fuzz programs: the rest of the tree is not built for clang's sanitizer runtime.
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp)))

fuzz: deps-posix+fuzz build/fuzz/build.ninja
	@cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@for f in build/fuzz/fuzz/*_fuzz; do \
	    n=$$(basename $$f _fuzz); mkdir -p build/fuzz/corpus/$$n; \
	    echo "== $$n for $(FUZZ_SECONDS) s"; \
	    $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/$$n fuzz/corpus/$$n || exit 1; \
	done

demo: deps-posix
	@scripts/demo

format: deps-format
	@clang-format -i $$(git ls-files '*.h' '*.cpp')

format-check: deps-format
	@echo "== format check"
	@clang-format --dry-run -Werror $$(git ls-files '*.h' '*.cpp')

clean:
	rm -rf build

# make install PREFIX=/opt/sorvik: the module, the runtime, the client library, the public
# headers, the CLI, the simulator, the explorer and the gateway (with its systemd unit and an
# example config), with a CMake package and pkg-config files.
PREFIX ?= /usr/local
.PHONY: install
install: deps-posix+bench+python build/release/build.ninja
	@cmake --build --preset release -j $(JOBS) --target sorvik sorvik_runtime sorvik_client sorvik_cli sorvik-controller sorvik-gateway sorvik-explorer
	@cmake --install build/release --prefix $(PREFIX)

# The Windows lanes, one per bitness: the mingw suites under Wine, and the registered DLL's C++,
# VBScript and sorvik.exe clients against the native simulator of the ASan tree, each test in a
# fresh Wine prefix of its own, side by side. The x86 lane registers the x64 tree's DLL beside
# its own and runs the clients of both bitnesses, and the installer of both.
# Their tests mostly wait (for Wine's start, the simulator, the retries and waits the component
# prescribes), so on a small machine more of them run at once than there are cores.
WINE_JOBS ?= $(if $(filter 1 2 3,$(JOBS)),4,$(JOBS))
lane-windows: deps-posix+windows build/windows/build.ninja build/asan-ubsan/build.ninja
	@echo "== lane windows (x64) under wine"
	@cmake --build --preset asan-ubsan --target sorvik-controller -j $(JOBS)
	@cmake --build --preset windows -j $(JOBS)
	@ctest --preset windows -j $(WINE_JOBS)

lane-windows-x86: deps-posix+windows build/windows/build.ninja build/windows-x86/build.ninja build/asan-ubsan/build.ninja
	@echo "== lane windows (x86, with the x64 DLL beside it) under wine"
	@cmake --build --preset asan-ubsan --target sorvik-controller -j $(JOBS)
	@cmake --build --preset windows --target sorvik sorvik_testing sorvik_type_libraries com_client library_client script_host sorvik_cli dll_holder -j $(JOBS)
	@cmake --build --preset windows-x86 --target all windows_installer -j $(JOBS)
	@ctest --preset windows-x86 -j $(WINE_JOBS)

# sorvik-setup-VERSION.exe and sorvik-VERSION-windows.zip in build/windows-x86/: both DLLs with
# their type libraries, the README with the Windows user's manuals and the VBScript example.
.PHONY: windows-installer
windows-installer: deps-posix+windows build/windows/build.ninja build/windows-x86/build.ninja
	@cmake --build --preset windows --target sorvik sorvik_type_libraries sorvik_cli -j $(JOBS)
	@cmake --build --preset windows-x86 --target windows_installer -j $(JOBS)
	@ls build/windows-x86/sorvik-setup-*.exe build/windows-x86/sorvik-*-windows.zip

# The Python package, for Debian's interpreter (the one with pybind11 and pytest): a wheel built
# offline into build/dist/, then its tests against that wheel installed in a fresh venv.
PYTHON := /usr/bin/python3
WHEEL_STAGE := build/release/wheel
wheel: deps-posix+bench+python build/release/build.ninja
	@cmake --build --preset release -j $(JOBS) --target sorvik_python
	@rm -rf $(WHEEL_STAGE) build/dist/sorvik-*.whl
	@cmake --install build/release --component python --prefix $(WHEEL_STAGE) >/dev/null
	@$(PYTHON) -m build --no-isolation --wheel --outdir build/dist $(WHEEL_STAGE) >$(WHEEL_STAGE).log \
	    || { cat $(WHEEL_STAGE).log; exit 1; }
	@ls build/dist/sorvik-*.whl

lane-python: wheel
	@echo "== lane python (installed wheel)"
	@cmake --build --preset release -j $(JOBS) --target sorvik_testing
	@rm -rf build/python-venv && $(PYTHON) -m venv --system-site-packages build/python-venv
	@build/python-venv/bin/pip install -q --no-index --no-deps build/dist/sorvik-*.whl
	@cd python/tests && PYTHONDONTWRITEBYTECODE=1 SORVIK_SYSTEM_REGISTRY=$(CURDIR)/build/no-machine-store/registry.reg \
	    SORVIK_TESTING_MODULE=$(CURDIR)/build/release/testing/lib/libsorvik.so \
	    ../../build/python-venv/bin/python -m pytest -q -p no:cacheprovider

# The plant-network lane: the ASan tree's simulator and CLI on network namespaces of the lane's
# own (scripts/plant-network), removed on every way out. Needs root; skipped with the reason
# elsewhere. PLANT_BUILD picks another tree.
PLANT_BUILD ?= build/asan-ubsan
PLANT_LANE := PLANT_NAME=plantlane PLANT_STATE=/run/plant-network/plantlane
lane-network: deps-posix+network build/asan-ubsan/build.ninja
	@echo "== lane network (plant network of namespaces)"
	@cmake --build $(PLANT_BUILD) --target sorvik sorvik_cli sorvik-controller sorvik-gateway sorvik-explorer -j $(JOBS)
	@trap '$(PLANT_LANE) scripts/plant-network down' EXIT; \
	    PYTHONDONTWRITEBYTECODE=1 PLANT_BUILD=$(PLANT_BUILD) \
	    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0:verify_asan_link_order=0 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    /usr/bin/python3 -m pytest -s -q -rs -p no:cacheprovider tests/network

# The Debian packages in PACKAGE_BUILD/debs/ (sorvik, sorvik-dev, sorvik-controller,
# sorvik-gateway, sorvik-explorer, python3-sorvik), and lintian's verdict on them: no error, and
# every library that hosts link with a versioned SONAME.
PACKAGE_BUILD ?= build/package
.PHONY: package lane-package
$(PACKAGE_BUILD)/build.ninja: CMakeLists.txt CMakePresets.json
	@cmake --preset package -B $(PACKAGE_BUILD) >/dev/null

package: deps-posix+python+package $(PACKAGE_BUILD)/build.ninja
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@rm -f $(PACKAGE_BUILD)/debs/*.deb
	@cd $(PACKAGE_BUILD) && cpack >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@lintian --fail-on error $(PACKAGE_BUILD)/debs/*.deb >$(PACKAGE_BUILD)/lintian.log 2>/dev/null \
	    || { cat $(PACKAGE_BUILD)/lintian.log; exit 1; }
	@cat $(PACKAGE_BUILD)/lintian.log
	@! grep shared-library-lacks-version $(PACKAGE_BUILD)/lintian.log
	@ls $(PACKAGE_BUILD)/debs/*.deb

# Installs the packages, uses them as a fresh user, purges them (as root; skipped elsewhere).
lane-package: deps-posix+python+package
	@PACKAGE_BUILD=$(PACKAGE_BUILD) tests/package/package_lane.sh

# ploxen: the two commands are `make demo` and `make test` (see README.md).
.PHONY: all deps build test test-matrix wheels check-deep demo bench format clean

all: build

deps:
	@tools/deps.sh

build: deps
	@tools/build.sh

test:
	@tools/test.sh

# Every Python from 2.7 to 3.13 with its oldest and newest NumPy, both build
# modes of pip and the wheel, and the 3.9 wheel in a Debian 11 userland (the
# whole matrix; make test runs a part of it).
test-matrix: deps
	@tools/wheels.sh && tools/matrix.sh

# manylinux2014 wheels for the Pythons found (Zig's clang for glibc 2.17),
# checked by auditwheel, in build/wheelhouse/.
wheels: deps
	@tools/wheels.sh

# Sanitizer builds of both layers under the whole suite, generated calls, leaks.
check-deep:
	@tools/check_deep.sh

# The demo installs the module and the depiction tool into .venv/py3 (only
# what the tool needs) and runs .venv/py3/bin/ploxen-depict on the shipped
# molecule; DEMO_ARGS replaces its arguments.
DEMO_ARGS ?= examples/molecule.mol --out build/depict.png
demo:
	@py=$$(tools/pythons.sh 2>/dev/null | awk '$$1 == "py3" { print $$2 }'); \
	[ -n "$$py" ] || { echo "demo: no Python 3 found"; exit 1; }; \
	[ -x .venv/py3/bin/python ] || "$$py" -m venv .venv/py3; \
	.venv/py3/bin/python -c 'import numpy, PIL, setuptools, wheel' 2>/dev/null || \
		.venv/py3/bin/python -m pip install -q -r tools/requirements-demo.txt; \
	tools/install_tool.sh && .venv/py3/bin/ploxen-depict $(DEMO_ARGS)

bench: build
	@tools/bench.sh

format:
	@clang-format -i $$(find binding compute tests/cpp bench -name '*.cpp' -o -name '*.h' | sort)

clean:
	rm -rf build

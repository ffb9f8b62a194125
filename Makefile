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
# modes of pip and the wheel (the whole matrix; make test runs a part of it).
test-matrix: deps
	@tools/wheels.sh && tools/matrix.sh

# Wheels for the Pythons found, repaired by auditwheel, in build/wheelhouse/.
wheels: deps
	@tools/wheels.sh

# Sanitizer builds of both layers under the whole suite, generated calls, leaks.
check-deep:
	@tools/check_deep.sh

demo: build
	@PYTHONPATH=$(CURDIR)/build/lib.py3 .venv/py3/bin/python examples/depict.py

bench: build
	@tools/bench.sh

format:
	@clang-format -i $$(find binding compute tests/cpp bench -name '*.cpp' -o -name '*.h' | sort)

clean:
	rm -rf build

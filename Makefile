# ploxen: the two commands are `make demo` and `make test` (see README.md).
.PHONY: all deps build test check-deep demo bench format clean

all: build

deps:
	@tools/deps.sh

build: deps
	@tools/build.sh

test:
	@tools/test.sh

# Sanitizer builds of both layers under the whole suite, generated calls, leaks.
check-deep:
	@tools/check_deep.sh

demo: build
	@PYTHONPATH=$(CURDIR)/build/lib.py3 .venv/py3/bin/python examples/depict.py

bench: build
	@tools/bench.sh

format:
	@clang-format -i binding/*.cpp binding/*.h $$(find compute -name '*.cpp' -o -name '*.h') \
		tests/cpp/*.cpp tests/cpp/*.h bench/*.cpp bench/*.h

clean:
	rm -rf build

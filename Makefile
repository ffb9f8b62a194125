# ploxen: the two commands are `make demo` and `make test` (see README.md).
.PHONY: all deps build test demo bench format clean

all: build

deps:
	@tools/deps.sh

build: deps
	@tools/build.sh

test:
	@tools/test.sh

demo: build
	@PYTHONPATH=$(CURDIR)/build/lib.py3 .venv/py3/bin/python examples/depict.py

bench: build
	@tools/bench.sh

format:
	@clang-format -i binding/*.cpp binding/*.h compute/*.cpp compute/*.h tests/cpp/*.cpp bench/*.cpp

clean:
	rm -rf build

"""The command line: ploxen-depict INPUT [--out PATH] [--sdf-out FILE]
[-j N] [--dask ADDRESS] [--maxiter N] [--pick X,Y] [--quiet].

INPUT is a V2000 molfile or an SD file.  One record: a report (stages,
clashes, how far atoms moved with ploxen.dist_cc/chisq_cc, the hb energy
with the file's partial charges, ploxen.hb_func), the picture, and the atom
picked at a raster position (ploxen.get_atom_at_raspos).  Many records: one
picture per record (--out names a folder, or a pattern with {n} for the
record number and {name} for its title), records spread over -j processes
(or a Dask cluster with --dask) with a progress bar, and a summary at the
end.  --sdf-out writes every record laid out with its 2-D coordinates.
"""

import os

# The arrays here are tiny: BLAS threads (the minimiser's NumPy uses BLAS) would
# only spin and multiply the CPU time.  Must be set before NumPy loads.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import sys  # noqa: E402

from . import molfile  # noqa: E402
from .batch import run_batch  # noqa: E402
from .layout import MAXITER  # noqa: E402
from .paths import UsageError  # noqa: E402
from .single import run  # noqa: E402

PROG = "ploxen-depict"
DEFAULT_OUT = "depict.png"


def parse_pick(text):
    try:
        x, y = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("expected X,Y in pixels, got %r"
                                         % text)
    return x, y


def positive(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected a whole number, got %r"
                                         % text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1, got %d"
                                         % value)
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog=PROG, description="Lay molecules flat with ploxen and draw them.")
    parser.add_argument("input", help="V2000 molfile or SD file")
    parser.add_argument("--out", default=None,
                        help="picture to write, .png or .svg (default: "
                             "depict.png); for many records a folder "
                             "or a pattern with {n} and {name}")
    parser.add_argument("--sdf-out", default=None, metavar="FILE",
                        help="write every record laid out, with its 2-D "
                             "coordinates, as a V2000 SD file")
    parser.add_argument("-j", "--jobs", type=positive, default=1,
                        help="processes for many records (default 1)")
    parser.add_argument("--dask", default=None, metavar="ADDRESS",
                        help="run the records on the Dask scheduler at "
                             "ADDRESS (needs dask.distributed)")
    parser.add_argument("--maxiter", type=positive, default=MAXITER,
                        help="L-BFGS iterations per stage, at least 1 "
                             "(default: %(default)s)")
    parser.add_argument("--pick", type=parse_pick, default=None,
                        metavar="X,Y",
                        help="raster position to pick, in pixels of the "
                             "picture (one record only; default: beside an "
                             "atom near the middle)")
    parser.add_argument("--quiet", action="store_true",
                        help="leave out the stage lines and the progress bar")
    args = parser.parse_args(argv)
    prog = PROG
    try:
        records = molfile.sd_records(args.input)
        single = (len(records) == 1 and not args.sdf_out and not args.dask
                  and (args.out is None or not (
                      os.path.isdir(args.out) or "{" in args.out)))
        if single:
            progress = (lambda line: None) if args.quiet else print
            run(args.input, args.out or DEFAULT_OUT, args.maxiter,
                args.pick, print, progress)
            return 0
        if args.pick is not None:
            raise UsageError("--pick works on one record; %s has %d"
                             % (args.input, len(records)))
        _, failures = run_batch(args.input, args.out, args.sdf_out,
                                args.jobs, args.maxiter, args.dask,
                                bar=not args.quiet)
        return 1 if failures else 0
    except UsageError as exc:
        print("%s: %s" % (prog, exc), file=sys.stderr)
        return 2
    except molfile.MolfileError as exc:
        print("%s: %s" % (prog, exc), file=sys.stderr)
        return 2
    except (IOError, OSError) as exc:
        print("%s: %s" % (prog, exc), file=sys.stderr)
        return 2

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
import math  # noqa: E402
import sys  # noqa: E402

from . import molfile  # noqa: E402
from .batch import record_label, run_batch  # noqa: E402
from .layout import MAXITER  # noqa: E402
from .paths import UsageError, not_the_input, target, writable  # noqa: E402
from .single import RecordError, run  # noqa: E402

PROG = "ploxen-depict"
# Exit statuses: every record laid out; a record failed (the others were
# still laid out and written); nothing done (command line, input file);
# interrupted (Ctrl-C).
OK, RECORD_FAILED, USAGE, INTERRUPTED = 0, 1, 2, 130


def parse_pick(text):
    try:
        x, y = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("expected X,Y in pixels, got %r"
                                         % text)
    if not (math.isfinite(x) and math.isfinite(y)):
        raise argparse.ArgumentTypeError("X,Y must be finite numbers, got %r"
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


def _joined(argv):
    """``--pick -10,-10`` as ``--pick=-10,-10``: a value that starts with a
    minus sign would be taken for an option."""
    out = list(argv)
    for k in range(len(out) - 1):
        if out[k] == "--pick" and out[k + 1].startswith("-"):
            out[k:k + 2] = ["--pick=" + out[k + 1]]
            break
    return out


def parser():
    p = argparse.ArgumentParser(
        prog=PROG, description="Lay molecules flat with ploxen and draw "
        "them.  Exit status: 0 every record laid out, 1 a record failed "
        "(the others are still written), 2 a fault of the command line or "
        "the input file (nothing done), 130 interrupted.")
    p.add_argument("input", help="V2000 molfile or SD file")
    p.add_argument("--out", default=None,
                   help="picture to write, .png or .svg (one record; "
                        "default: the input's name with .png, here); a "
                        "folder (NNNN_name.png for each record) or a pattern "
                        "with {n} and {name}, e.g. 'pics/{n}_{name}.svg'")
    p.add_argument("--sdf-out", default=None, metavar="FILE",
                   help="write every record laid out, with its 2-D "
                        "coordinates, as a V2000 SD file")
    p.add_argument("-j", "--jobs", type=positive, default=1,
                   help="processes for many records (default 1)")
    p.add_argument("--dask", default=None, metavar="ADDRESS",
                   help="lay the records out on the workers of the Dask "
                        "scheduler at ADDRESS (ploxen-depict[dask])")
    p.add_argument("--maxiter", type=positive, default=MAXITER,
                   help="L-BFGS iterations per stage, at least 1 "
                        "(default: %(default)s)")
    p.add_argument("--pick", type=parse_pick, default=None, metavar="X,Y",
                   help="raster position to pick, in pixels of the picture "
                        "(one record only; default: beside an atom near the "
                        "middle)")
    p.add_argument("--quiet", action="store_true",
                   help="leave out the stage lines and the progress bar")
    p.add_argument("--verbose", action="store_true",
                   help="print each record's layout time")
    return p


def main(argv=None):
    args = parser().parse_args(_joined(sys.argv[1:] if argv is None
                                       else argv))
    try:
        return _main(args)
    except KeyboardInterrupt:
        print("%s: interrupted" % PROG, file=sys.stderr)
        return INTERRUPTED


def _main(args):
    try:
        try:
            records = molfile.sd_records(args.input)
        except (IOError, OSError) as exc:
            raise UsageError("cannot read %s: %s" % (
                args.input, exc.strerror or exc))
        if not records:
            raise UsageError("%s: no records" % args.input)
        out = args.out
        single = (len(records) == 1 and not args.sdf_out and not args.dask)
        if out is None and single:
            stem = os.path.splitext(os.path.basename(args.input))[0]
            out = (stem or "depict") + ".png"
        pictures = target(out, len(records)) if out else None
        if args.sdf_out:
            if os.path.isdir(args.sdf_out) or args.sdf_out.endswith(os.sep):
                raise UsageError("--sdf-out %s is a folder; name a file"
                                 % args.sdf_out)
            writable(os.path.dirname(args.sdf_out) or os.curdir,
                     "--sdf-out %s" % args.sdf_out)
            not_the_input(args.sdf_out, args.input,
                          "--sdf-out %s" % args.sdf_out)
        if args.pick is not None and len(records) > 1:
            raise UsageError("--pick works on one record; %s has %d"
                             % (args.input, len(records)))
        if single and pictures is not None and pictures.kind != "file":
            out = pictures.path(1, records[0][2][0].strip()
                                if records[0][2] else "")
        if single:
            not_the_input(out, args.input, "--out %s" % out)
            progress = (lambda line: None) if args.quiet else print
            try:
                run(args.input, out, args.maxiter, args.pick, print,
                    progress)
            except RecordError as exc:
                print("%s: %s: %s" % (PROG, record_label(exc.number,
                                                        exc.name), exc),
                      file=sys.stderr)
                return RECORD_FAILED
            return OK
        _, failures = run_batch(
            records, os.path.basename(args.input), pictures, args.sdf_out,
            args.jobs, args.maxiter, args.dask, bar=not args.quiet,
            verbose=args.verbose, source=args.input)
        return RECORD_FAILED if failures else OK
    except UsageError as exc:
        print("%s: %s" % (PROG, exc), file=sys.stderr)
        return USAGE
    except (IOError, OSError) as exc:
        print("%s: %s" % (PROG, exc), file=sys.stderr)
        return USAGE

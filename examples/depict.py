#!/usr/bin/env python3
"""Lay molecules flat with ploxen and draw them as 2-D structure pictures.

    depict.py [INPUT] [--out PATH] [--sdf-out FILE] [-j N] [--dask ADDRESS]
              [--maxiter N] [--pick X,Y] [--quiet]

INPUT is a V2000 molfile or an SD file (every record is laid out); by
default the molecule shipped beside this script, examples/molecule.mol.

The layout (layout.py) holds the ideal 2-D distances of a drawing (bond
lengths, 120-degree angles, regular ring polygons, the conformer's cis/trans)
in the bond list of ploxen's flattening energy and minimises it with
a lean L-BFGS from the 3-D conformer, pressing it flat in stages;
clashes and crossing bonds are found with ploxen's contact search.  The
picture (drawing.py) shows hetero atoms with their implicit hydrogens and
charges.

One record: a report (stages, clashes, how far atoms moved with
ploxen.dist_cc/chisq_cc, the hb energy with the file's partial charges,
ploxen.hb_func), the picture, and the atom picked at a raster position
(ploxen.get_atom_at_raspos).

Many records: one picture per record (--out names a folder, or a pattern
with {n} for the record number and {name} for its title), records spread
over -j processes (or a Dask cluster with --dask) with a progress bar, a
failed record reported with its number and reason while the others go on,
and a summary at the end.  --sdf-out writes every record laid out with its
2-D coordinates (same atoms in the same order, other data items kept).

The helpers are importable (the tests use them); only main() prints.
"""

from __future__ import absolute_import, division, print_function

import argparse
import os
import re
import sys
import time

# The arrays here are tiny: BLAS threads (the minimiser's NumPy uses BLAS) would
# only spin and multiply the CPU time.  Must be set before NumPy loads.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import drawing  # noqa: E402  (beside this script)
import layout  # noqa: E402
import molfile  # noqa: E402

try:
    import ploxen
except ImportError:  # reported by main(); the helpers stay importable
    ploxen = None

DEFAULT_MOLFILE = os.path.join(HERE, "molecule.mol")
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "build", "depict.png")
FORMATS = ("png", "svg")
FB_HB = 100.0           # bond force constant of the reported hb energy
PICK_TOLERANCE = 5.0    # raster units, get_atom_at_raspos's own constant


class UsageError(ValueError):
    """A command line that cannot work; the message says why."""


def require_ploxen():
    if ploxen is None:
        raise SystemExit(
            "depict.py: cannot import ploxen.  Build it first (make build) "
            "and put the build on PYTHONPATH, e.g.\n"
            "  PYTHONPATH=build/lib.py3 .venv/py3/bin/python examples/depict.py"
            "\nor run: make demo")


# --- the ploxen calls beside the layout ---------------------------------------

def displacements(before, after):
    """(atom number from 1, displacement) of every atom that moved, largest
    first (dist_cc), and the RMSD over all atoms (chisq_cc)."""
    before = np.ascontiguousarray(before, dtype=np.float64)
    after = np.ascontiguousarray(after, dtype=np.float64)
    na, iatm, r = ploxen.dist_cc(before, after, 0.0, np.inf)
    moved = sorted(zip(iatm[:na].tolist(), r[:na].tolist()),
                   key=lambda item: -item[1])
    rmsd = np.sqrt(ploxen.chisq_cc(before, after) / len(before))
    return moved, rmsd


def hb_energy(coords, charges, bonds, rbnd, fb=FB_HB):
    """hb energy with ``charges`` (0-based atom numbers; an empty restraint
    list is one entry -1 with one ccfix row; no bonds, one unused entry)."""
    pairs = np.asarray(bonds, dtype=np.int32).reshape(-1, 2) - 1
    nbnd = len(pairs)
    if nbnd == 0:
        ib, jb, rb = np.zeros(1, np.int32), np.zeros(1, np.int32), \
            np.zeros(1)
    else:
        ib, jb = (np.ascontiguousarray(pairs[:, 0]),
                  np.ascontiguousarray(pairs[:, 1]))
        rb = np.asarray(rbnd, dtype=np.float64)
    return ploxen.hb_func(
        np.ascontiguousarray(coords, dtype=np.float64),
        np.asarray(charges, dtype=np.float64), ib, jb, rb,
        np.array([-1], dtype=np.int32), np.zeros((1, 3)), fb, 0.0,
        nbnd=nbnd)


def pick(x, y, raster, order):
    """The atom number (from 1) drawn at raster position (x, y), or -1.

    ``order`` lists the 0-based atoms in drawing order; get_atom_at_raspos
    takes the first hit in list order, so the candidates go in reverse
    drawing order: the atom drawn on top wins."""
    top_first = np.asarray(order, dtype=np.intp)[::-1]
    return ploxen.get_atom_at_raspos(
        float(x), float(y), (top_first + 1).astype(np.int32),
        np.ascontiguousarray(raster[top_first, 0], dtype=np.float64),
        np.ascontiguousarray(raster[top_first, 1], dtype=np.float64))


def drawing_order(symbols):
    """Hydrogens first, so that heavier atoms are drawn over them."""
    return sorted(range(len(symbols)), key=lambda i: (symbols[i] != "H", i))


def default_pick(raster, symbols):
    """A raster position beside the hetero atom nearest the picture's
    centre (any atom if there is none): 3 pixels right, 2 up."""
    centre = raster.mean(axis=0)
    candidates = [i for i, s in enumerate(symbols) if s not in ("C", "H")]
    if not candidates:
        candidates = list(range(len(symbols)))
    best = min(candidates, key=lambda i: np.sum((raster[i] - centre) ** 2))
    return raster[best, 0] + 3.0, raster[best, 1] - 2.0


# --- one record ---------------------------------------------------------------

def lay_out(mol, maxiter=layout.MAXITER):
    """The layout of ``mol`` and its seconds."""
    started = time.perf_counter()
    result = layout.layout(mol, maxiter=maxiter)
    return result, time.perf_counter() - started


def title_of(mol, fallback):
    name = mol.name or fallback
    return "%s: %d atoms, %d bonds" % (name, mol.natm, mol.nbnd)


def run(path=DEFAULT_MOLFILE, out=DEFAULT_OUT, maxiter=layout.MAXITER,
        pick_at=None, log=print, progress=None):
    """Lay out the first record of ``path``, report, draw and pick; returns
    a dict of the results.  Report lines go to ``log``, the stages to
    ``progress`` (default ``log``)."""
    if progress is None:
        progress = log
    require_ploxen()
    check_out_name(out)
    mol = molfile.read_molfile(path)
    log("read %s: %s, %d atoms, %d bonds"
        % (path, mol.name or "(no name)", mol.natm, mol.nbnd))
    if mol.charges is None:
        charges = np.zeros(mol.natm)
        log("no partial charges in the file: the hb energy uses zeros "
            "(bond term only)")
    else:
        charges = mol.charges
        log("partial charges from the file: total %+.3f, range %+.3f to %+.3f"
            % (charges.sum(), charges.min(), charges.max()))
    try:
        result, seconds = lay_out(mol, maxiter)
    except layout.LayoutError as exc:
        raise molfile.MolfileError("%s: %s" % (os.path.basename(path), exc))
    for number, ((fz, budget), (nit, done)) in enumerate(
            zip(layout.STAGES, result.stages), 1):
        progress("stage %d/%d: plane force fz = %g, %d iterations%s"
                 % (number, len(layout.STAGES), fz, nit,
                    "" if done else " (iteration budget used)"))
    log("rings: %d (%d drawn as regular polygons); %d distance restraints; "
        "%d energy evaluations; %.1f ms"
        % (len(result.rings), len(result.polygons), result.restraints,
           result.calls, 1e3 * seconds))
    flat = np.zeros((mol.natm, 3))
    flat[:, :2] = result.xy
    start = layout.orient(mol.coords)
    start[:, :2] -= start[:, :2].mean(axis=0)
    projected = start.copy()
    projected[:, 2] = 0.0
    moved, rmsd = displacements(projected, flat)
    lengths = (np.linalg.norm(flat[mol.bonds[:, 0] - 1] -
                              flat[mol.bonds[:, 1] - 1], axis=1)
               if mol.nbnd else np.zeros(0))
    rbnd = (np.linalg.norm(mol.coords[mol.bonds[:, 0] - 1] -
                           mol.coords[mol.bonds[:, 1] - 1], axis=1)
            if mol.nbnd else np.zeros(0))
    excluded = set((int(min(a, b)) - 1, int(max(a, b)) - 1)
                   for a, b in mol.bonds)
    clashes_proj = layout.clashes(projected[:, :2] / result.unit, excluded)
    log("clashes (atoms not bonded closer than %.1f bond): input projected "
        "%d, drawn %d; crossing bonds drawn: %d"
        % (layout.CLASH, len(clashes_proj), len(result.clashes),
           len(result.crossings)))
    log("atoms moved from the projected conformer (dist_cc): %d of %d; "
        "RMSD %.3f A (chisq_cc)" % (len(moved), mol.natm, rmsd))
    if len(lengths):
        log("drawn bond length %.3f A, spread %.1f%%"
            % (lengths.mean(), 100 * lengths.std() / lengths.mean()))
    hb_in = hb_energy(mol.coords, charges, mol.bonds, rbnd)
    hb_out = hb_energy(flat, charges, mol.bonds, rbnd)
    log("hb energy (hb_func, fb = %g): input %.4f, drawn %.4f"
        % (FB_HB, hb_in, hb_out))

    title = title_of(mol, os.path.basename(path))
    pic = drawing.Picture(mol, result.xy, title)
    order = drawing_order(mol.symbols)
    if pick_at is None:
        pick_at = default_pick(pic.raster, mol.symbols)
    width, height = pic.size
    inside = 0 <= pick_at[0] < width and 0 <= pick_at[1] < height
    picked = pick(pick_at[0], pick_at[1], pic.raster, order)
    if picked > 0:
        what = "atom %d (%s)" % (picked, mol.symbols[picked - 1])
        log("picked at raster (%.1f, %.1f): %s, drawn at (%.1f, %.1f)"
            % (pick_at[0], pick_at[1], what, pic.raster[picked - 1, 0],
               pic.raster[picked - 1, 1]))
    else:
        what = "no atom"
        log("picked at raster (%.1f, %.1f): no atom within %g pixels%s"
            % (pick_at[0], pick_at[1], PICK_TOLERANCE,
               "" if inside else "; the position is outside the %d x %d "
               "picture" % (width, height)))
    pic.set_caption("pick at (%.0f, %.0f): %s" % (pick_at[0], pick_at[1],
                                                   what), picked, pick_at)
    ensure_folder(out)
    drawing.write(out, pic)
    log("wrote %s (%d x %d pixels)" % (out, pic.size[0], pic.size[1]))
    return {"molecule": mol, "layout": result, "xy": result.xy,
            "moved": moved, "rmsd": rmsd, "hb_input": hb_in,
            "hb_flat": hb_out, "raster": pic.raster, "size": pic.size,
            "pick_at": pick_at, "picked": picked, "out": out,
            "seconds": seconds}


# --- many records ---------------------------------------------------------------

def check_out_name(out):
    ext = out.lower().rsplit(".", 1)[-1] if "." in os.path.basename(out) \
        else ""
    if ext not in FORMATS:
        raise UsageError("--out %s: the picture name must end in .png or "
                         ".svg (or name a folder)" % out)


def ensure_folder(path):
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        os.makedirs(folder)


def safe_name(text):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", text).strip("_") or "molecule"


def out_path(target, number, name, fmt):
    """Picture path of record ``number``: a folder gets
    NNNN_name.fmt, a pattern has {n} and {name} filled in."""
    if "{" in target:
        return target.format(n=number, name=safe_name(name))
    return os.path.join(target, "%04d_%s.%s" % (number, safe_name(name), fmt))


def work(job):
    """Lay out and draw one record (run in a worker process): returns
    (number, 2-D coordinates or None, message, seconds)."""
    number, first_line, lines, label, picture, maxiter = job
    try:
        mol = molfile.parse_molfile(lines, label, first_line)
        result, seconds = lay_out(mol, maxiter)
        if picture:
            pic = drawing.Picture(mol, result.xy,
                                  title_of(mol, "record %d" % number))
            ensure_folder(picture)
            drawing.write(picture, pic)
        return number, result.xy, "", seconds
    except (molfile.MolfileError, layout.LayoutError, ValueError,
            IOError, OSError) as exc:
        return number, None, str(exc), 0.0
    except Exception as exc:  # one bad record must not end the batch
        return number, None, "%s: %s" % (type(exc).__name__, exc), 0.0


class Bar(object):
    """A one-line progress bar on a terminal stream."""

    def __init__(self, total, stream, width=30):
        self.total, self.stream, self.width = total, stream, width
        self.done = self.failed = 0

    def step(self, ok):
        self.done += 1
        self.failed += 0 if ok else 1
        tty = getattr(self.stream, "isatty", lambda: False)()
        tenth = max(self.total // 10, 1)
        if not tty and self.done % tenth and self.done != self.total:
            return      # a log file gets a line per tenth, not a bar
        full = int(self.width * self.done / max(self.total, 1))
        self.stream.write("%s[%s%s] %d/%d%s%s" % (
            "\r" if tty else "", "#" * full, "." * (self.width - full),
            self.done, self.total,
            (", %d failed" % self.failed) if self.failed else "",
            "\n" if not tty or self.done == self.total else ""))
        self.stream.flush()


def run_batch(path, out=None, sdf_out=None, jobs=1, maxiter=layout.MAXITER,
              dask=None, log=print, err=None, bar=True):
    """Lay out every record of ``path``; returns (laid out, failures) with
    failures a list of (record number, reason)."""
    require_ploxen()
    err = err or sys.stderr
    records = molfile.sd_records(path)
    if not records:
        raise molfile.MolfileError("%s: no records" % path)
    label = os.path.basename(path)
    many = len(records) > 1
    todo = []
    for number, first_line, lines in records:
        name = lines[0].strip() if lines else ""
        picture = None
        if out:
            if many or os.path.isdir(out) or out.endswith(os.sep) or \
                    "{" in out:
                fmt = "svg" if out.lower().endswith(".svg") else "png"
                if "{" in out:
                    check_out_name(out)
                picture = out_path(out, number, name or "record", fmt)
            else:
                check_out_name(out)
                picture = out
        todo.append((number, first_line, lines, label, picture, maxiter))
    started = time.time()
    progress = Bar(len(todo), err) if bar and many else None
    results = {}
    for number, xy, message, seconds in _map(todo, jobs, dask):
        results[number] = (xy, message, seconds)
        if message:
            err.write("%srecord %d: %s\n" % ("\n" if progress else "",
                                             number, message))
        if progress:
            progress.step(not message)
    failures = [(n, results[n][1]) for n in sorted(results)
                if results[n][0] is None]
    if sdf_out:
        ensure_folder(sdf_out)
        with open(sdf_out, "w") as handle:
            for number, _, lines in records:
                xy = results[number][0]
                if xy is not None:
                    handle.write(molfile.format_2d_record(
                        lines, len(xy), xy))
    done = len(records) - len(failures)
    times = [results[n][2] for n in results if results[n][0] is not None]
    log("%d record%s: %d laid out, %d failed%s; median layout %.1f ms, "
        "%.1f s in all" % (
            len(records), "s" if many else "", done, len(failures),
            (" (record%s %s)" % ("s" if len(failures) > 1 else "",
                                 ", ".join(str(n) for n, _ in failures)))
            if failures else "",
            1e3 * float(np.median(times)) if times else 0.0,
            time.time() - started))
    if sdf_out:
        log("wrote %s (%d records)" % (sdf_out, done))
    if out and done:
        log("pictures in %s" % (os.path.dirname(todo[0][4]) or "."))
    return done, failures


def _map(todo, jobs, dask):
    """Results of work() over ``todo``, as they come (order not kept; the
    caller sorts by record number)."""
    if dask:
        try:
            from dask.distributed import Client, as_completed
        except ImportError:
            raise UsageError("--dask needs dask.distributed: pip install "
                             "'dask[distributed]'")
        client = Client(dask)
        try:
            futures = client.map(work, todo, pure=False)
            for future in as_completed(futures):
                yield future.result()
        finally:
            client.close()
    elif jobs > 1 and len(todo) > 1:
        import multiprocessing
        pool = multiprocessing.Pool(min(jobs, len(todo)))
        try:
            for item in pool.imap_unordered(work, todo):
                yield item
        finally:
            pool.close()
            pool.join()
    else:
        for job in todo:
            yield work(job)


# --- command line -------------------------------------------------------------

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
        description="Lay molecules flat with ploxen and draw them.")
    parser.add_argument("input", nargs="?", default=DEFAULT_MOLFILE,
                        help="V2000 molfile or SD file (default: the shipped "
                             "molecule.mol)")
    parser.add_argument("--out", default=None,
                        help="picture to write, .png or .svg (default: "
                             "build/depict.png); for many records a folder "
                             "or a pattern with {n} and {name}")
    parser.add_argument("--sdf-out", default=None, metavar="FILE",
                        help="write every record laid out, with its 2-D "
                             "coordinates, as a V2000 SD file")
    parser.add_argument("-j", "--jobs", type=positive, default=1,
                        help="processes for many records (default 1)")
    parser.add_argument("--dask", default=None, metavar="ADDRESS",
                        help="run the records on the Dask scheduler at "
                             "ADDRESS (needs dask.distributed)")
    parser.add_argument("--maxiter", type=positive, default=layout.MAXITER,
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
    prog = "depict.py"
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


if __name__ == "__main__":
    sys.exit(main())

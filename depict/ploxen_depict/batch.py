"""Many records: each laid out and drawn by a worker (this process, -j
processes or the workers of a Dask cluster), the pictures and the SD file
written here, by the client, with paths resolved here; failures reported
with their record number and name while the others go on; a summary."""

import signal
import sys
import time

import numpy as np

from . import drawing, molfile, stereo
from .layout import MAXITER, LayoutError
from .paths import UsageError, not_the_input, write_file
from .single import lay_out, title_of

# SD data items written with every record laid out.
CROSSINGS_ITEM = "PLOXEN_CROSSING_BONDS"
CLASHES_ITEM = "PLOXEN_CLASHES"
# double bonds drawn with the other cis/trans: another stereoisomer
FLIPPED_ITEM = "PLOXEN_CIS_TRANS_FLIPPED"


def work(job):
    """Lay out and draw one record; runs wherever the record was sent and
    touches no file.  ``job`` is (number, first line, lines, file label,
    picture format or None, maxiter); returns a dict with the record's
    number, name, 2-D coordinates (None if it failed), error message,
    seconds, crossings, clashes, double bonds drawn with the other cis/trans
    ("flipped"), stereo marks and picture bytes."""
    number, first_line, lines, label, fmt, maxiter = job
    out = _result(job)
    try:
        mol = molfile.parse_molfile(lines, label, first_line)
        result, seconds = lay_out(mol, maxiter)
        marks = stereo.marks_for(mol, result.xy)
        if fmt:
            pic = drawing.Picture(mol, result.xy,
                                  title_of(mol, "record %d" % number),
                                  marks=marks)
            out["picture"] = drawing.render(pic, fmt)
        out.update(xy=result.xy, seconds=seconds, marks=marks,
                   crossings=len(result.crossings),
                   clashes=len(result.clashes),
                   flipped=len(result.ez_flipped))
    except (molfile.MolfileError, LayoutError, ValueError) as exc:
        out["error"] = str(exc)
    except Exception as exc:  # one bad record must not end the batch
        out["error"] = "%s: %s" % (type(exc).__name__, exc)
    return out


def _result(job, error=""):
    """The result of ``job`` before it is laid out (or when it failed)."""
    number, _, lines = job[:3]
    return {"number": number, "name": lines[0].strip() if lines else "",
            "xy": None, "error": error, "seconds": 0.0, "crossings": 0,
            "clashes": 0, "flipped": 0, "marks": {}, "picture": None}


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


def record_label(number, name):
    return "record %d%s" % (number, " (%s)" % name if name else "")


def faults(crossings, clashes, flipped=0):
    """'2 crossing bonds', '1 clash and 3 crossing bonds', or ''; a double
    bond drawn with the other cis/trans than the conformer's comes first:
    that drawing is another stereoisomer."""
    parts = []
    if flipped:
        parts.append("%d double bond%s of the other cis/trans" % (
            flipped, "s" if flipped > 1 else ""))
    if clashes:
        parts.append("%d clash%s" % (clashes, "es" if clashes > 1 else ""))
    if crossings:
        parts.append("%d crossing bond%s" % (crossings,
                                             "s" if crossings > 1 else ""))
    return " and ".join(parts)


def run_batch(records, label, target=None, sdf_out=None, jobs=1,
              maxiter=MAXITER, dask=None, log=print, err=None, bar=True,
              verbose=False, source=None):
    """Lay out ``records`` (molfile.sd_records of the file ``label``), the
    pictures to ``target`` (paths.Target or None), the layouts to
    ``sdf_out``; returns (laid out, failures) with failures a list of
    (record number, reason).  No picture may be the file ``source``, the
    input (UsageError before anything is laid out)."""
    err = err or sys.stderr
    many = len(records) > 1
    paths = {}
    if target is not None:
        owner = {}
        for number, _, lines in records:
            path = target.path(number, lines[0].strip() if lines else "")
            if path in owner:
                raise UsageError(
                    "--out %s gives records %d and %d the same picture %s; "
                    "put {n} in the pattern" % (target.out, owner[path],
                                                number, path))
            owner[path] = number
            paths[number] = path
            if source is not None:
                not_the_input(path, source, "--out %s: the picture of record "
                              "%d, %s," % (target.out, number, path))
    fmt = target.fmt if target is not None else None
    todo = [(number, first_line, lines, label, fmt, maxiter)
            for number, first_line, lines in records]
    started = time.time()
    progress = Bar(len(todo), err) if bar and many else None
    results = {}
    for result in _map(todo, jobs, dask):
        number = result["number"]
        if result["picture"] is not None:
            try:
                write_file(paths[number], result["picture"])
            except (IOError, OSError) as exc:
                result.update(xy=None, error="cannot write the picture: %s"
                              % exc)
        results[number] = result
        if result["error"]:
            err.write("%s%s: %s\n" % ("\n" if progress else "",
                                      record_label(number, result["name"]),
                                      result["error"]))
        if progress:
            progress.step(not result["error"])
    ordered = [results[number] for number, _, _ in records]
    failures = [(r["number"], r["error"]) for r in ordered if r["xy"] is None]
    done = len(records) - len(failures)
    if sdf_out:
        texts = []
        for (number, _, lines), r in zip(records, ordered):
            if r["xy"] is not None:
                texts.append(molfile.format_2d_record(
                    lines, len(r["xy"]), r["xy"], marks=r["marks"],
                    items=[(CROSSINGS_ITEM, r["crossings"]),
                           (CLASHES_ITEM, r["clashes"]),
                           (FLIPPED_ITEM, r["flipped"])]))
        write_file(sdf_out, "".join(texts).encode("latin-1", "replace"))
    times = [r["seconds"] for r in ordered if r["xy"] is not None]
    log("%d record%s: %d laid out, %d failed%s; median layout %.1f ms, "
        "%.1f s in all" % (
            len(records), "s" if many else "", done, len(failures),
            (" (record%s %s)" % ("s" if len(failures) > 1 else "",
                                 ", ".join(str(n) for n, _ in failures)))
            if failures else "",
            1e3 * float(np.median(times)) if times else 0.0,
            time.time() - started))
    for r in ordered:
        what = faults(r["crossings"], r["clashes"], r["flipped"])
        if r["xy"] is not None and what:
            log("laid out with %s: record %d%s" % (
                what, r["number"], " " + r["name"] if r["name"] else ""))
    if verbose:
        for r in ordered:
            log("%s: %s" % (record_label(r["number"], r["name"]),
                            "%.1f ms" % (1e3 * r["seconds"])
                            if r["xy"] is not None else "failed"))
    if sdf_out:
        log("wrote %s (%d record%s)" % (sdf_out, done,
                                        "" if done == 1 else "s"))
    if target is not None and done:
        log("pictures in %s" % target.where())
    return done, failures


def _quiet_worker():
    """A -j worker leaves Ctrl-C to the client, which stops the pool."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _map(todo, jobs, dask):
    """Results of work() over ``todo``, as they come (order not kept).  On
    Ctrl-C the workers are stopped (a -j pool ended, Dask tasks cancelled)
    and KeyboardInterrupt goes on to the caller."""
    if dask:
        for item in _map_dask(todo, dask):
            yield item
    elif jobs > 1 and len(todo) > 1:
        # imported here: a run of one process does not pay for it
        import multiprocessing
        pool = multiprocessing.Pool(min(jobs, len(todo)),
                                    initializer=_quiet_worker)
        try:
            for item in pool.imap_unordered(work, todo):
                yield item
        except BaseException:
            pool.terminate()
            pool.join()
            raise
        pool.close()
        pool.join()
    else:
        for job in todo:
            yield work(job)


def _map_dask(todo, address):
    try:
        from dask.distributed import Client, as_completed
    except ImportError:
        raise UsageError("--dask needs dask.distributed: pip install "
                         "'ploxen-depict[dask]'")
    try:
        client = Client(address, timeout=10)
    except (OSError, IOError, ValueError, TypeError) as exc:
        raise UsageError("--dask %s: cannot reach a scheduler there (%s)"
                         % (address, exc))
    futures = []
    try:
        futures = client.map(work, todo, pure=False)
        job_of = dict((future.key, job) for future, job in zip(futures, todo))
        for future in as_completed(futures):
            try:
                yield future.result()
            except Exception as exc:   # the worker could not run the task
                yield _result(job_of[future.key], "on the Dask worker: %s: %s"
                              % (type(exc).__name__, exc))
    except BaseException:
        client.cancel(futures)
        raise
    finally:
        client.close()

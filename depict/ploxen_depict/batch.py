"""Many records: one picture per record, the records spread over processes
or a Dask cluster with a progress bar, failures reported with their record
number while the others go on, and a summary."""

import os
import sys
import time

import numpy as np

from . import drawing, molfile, stereo
from .layout import MAXITER, LayoutError
from .paths import UsageError, check_out_name, ensure_folder, out_path
from .single import lay_out, title_of


def work(job):
    """Lay out and draw one record (run in a worker process): returns
    (number, name, 2-D coordinates or None, message, seconds)."""
    number, first_line, lines, label, picture, maxiter = job
    name = lines[0].strip() if lines else ""
    try:
        mol = molfile.parse_molfile(lines, label, first_line)
        result, seconds = lay_out(mol, maxiter)
        if picture:
            pic = drawing.Picture(mol, result.xy,
                                  title_of(mol, "record %d" % number))
            ensure_folder(picture)
            drawing.write(picture, pic)
        return number, name, result.xy, "", seconds
    except (molfile.MolfileError, LayoutError, ValueError,
            IOError, OSError) as exc:
        return number, name, None, str(exc), 0.0
    except Exception as exc:  # one bad record must not end the batch
        return number, name, None, "%s: %s" % (type(exc).__name__, exc), 0.0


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


def run_batch(path, out=None, sdf_out=None, jobs=1, maxiter=MAXITER,
              dask=None, log=print, err=None, bar=True):
    """Lay out every record of ``path``; returns (laid out, failures) with
    failures a list of (record number, reason)."""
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
    for number, name, xy, message, seconds in _map(todo, jobs, dask):
        results[number] = (xy, message, seconds)
        if message:
            err.write("%srecord %d%s: %s\n" % (
                "\n" if progress else "", number,
                " (%s)" % name if name else "", message))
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
                    mol = molfile.parse_molfile(lines, label)
                    handle.write(molfile.format_2d_record(
                        lines, len(xy), xy,
                        marks=stereo.marks_for(mol, xy)))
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

"""Output names: the picture name a record gets, and its folder."""

import os
import re

FORMATS = ("png", "svg")


class UsageError(ValueError):
    """A command line that cannot work; the message says why."""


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

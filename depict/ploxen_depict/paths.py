"""Output names: where each record's picture goes, checked before any work,
and files written so that parallel runs and workers never trip over one
another (folders made with exist_ok, files written whole under a name of
their own and then moved into place)."""

import os
import re
import string
import tempfile

FORMATS = ("png", "svg")
NAME_MAX = 80           # characters of a record's name kept in a file name
FIELDS = ("n", "name")


class UsageError(ValueError):
    """A command line that cannot work; the message says why."""


def safe_name(text):
    """A record's name as part of a file name: letters, digits, '_', '-'
    and inner dots only, never a separator, '.' or '..', at most NAME_MAX
    characters."""
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", text)
    name = name.strip("._-")[:NAME_MAX].strip("._-")
    return name or "molecule"


def extension(name):
    """The lower-case extension of a file name, '' when it has none."""
    base = os.path.basename(name)
    return base.rsplit(".", 1)[-1].lower() if "." in base.strip(".") else ""


def check_out_name(out):
    """Refuses a picture name that is not .png or .svg."""
    if extension(out) not in FORMATS:
        raise UsageError("--out %s: a picture name must end in .png or .svg"
                         % out)


def _pattern_fields(out):
    """The fields of a pattern; UsageError for anything but {n} and {name}
    (with a format for {n}, e.g. {n:04d})."""
    fields = []
    try:
        for _, field, fmt, conversion in string.Formatter().parse(out):
            if field is None:
                continue
            if field not in FIELDS or conversion or \
                    (fmt and field != "n"):
                raise UsageError(
                    "--out %s: unknown field {%s}; a pattern may use {n} "
                    "(the record number) and {name} (its title)"
                    % (out, field + ("!" + conversion if conversion else "") +
                       (":" + fmt if fmt else "")))
            fields.append((field, fmt))
    except ValueError as exc:
        raise UsageError("--out %s: not a pattern (%s); write a literal brace "
                         "as {{ or }}" % (out, exc))
    for field, fmt in fields:
        if fmt:
            try:
                format(1, fmt)
            except ValueError:
                raise UsageError("--out %s: {n:%s} is no format for a whole "
                                 "number" % (out, fmt))
    return [field for field, _ in fields]


class Target(object):
    """Where the pictures of a run go: one file, a folder (NNNN_name.png)
    or a pattern with {n} and {name}.  Made by :func:`target`, which checks
    the name before any record is laid out."""

    def __init__(self, kind, out, fmt, root):
        self.kind, self.out, self.fmt, self.root = kind, out, fmt, root

    def where(self):
        """The folder the pictures go to, for messages."""
        return self.root

    def path(self, number, name):
        """The picture of record ``number`` titled ``name``; always inside
        the root of --out."""
        if self.kind == "file":
            return self.out
        if self.kind == "folder":
            path = os.path.join(self.out, "%04d_%s.%s"
                                % (number, safe_name(name or "record"),
                                   self.fmt))
        else:
            path = self.out.format(n=number, name=safe_name(name or "record"))
        inside(path, self.root)
        return path


def inside(path, root):
    """Refuses a path that does not lie inside the folder ``root``."""
    full = os.path.normpath(os.path.abspath(path))
    base = os.path.normpath(os.path.abspath(root))
    if os.path.commonpath([full, base]) != base or full == base:
        raise UsageError("%s lies outside %s" % (path, root))


def target(out, records):
    """The Target of ``--out`` for ``records`` records; UsageError when the
    name cannot work (fields of a pattern, the extension, one file for many
    records, a folder that cannot be written)."""
    if "{" in out or "}" in out:
        fields = _pattern_fields(out)
        check_out_name(out)
        if records > 1 and "n" not in fields and "name" not in fields:
            raise UsageError("--out %s: %d records would share one picture; "
                             "put {n} in the pattern" % (out, records))
        head = out[:min(i for i in (out.find("{"), out.find("}")) if i >= 0)]
        root = os.path.dirname(head) or os.curdir
        t = Target("pattern", out, extension(out), root)
    elif out.endswith(os.sep) or os.path.isdir(out) or not extension(out):
        t = Target("folder", out, "png", out)
        root = out
    else:
        check_out_name(out)
        if records > 1:
            raise UsageError("--out %s names one picture, but the input has "
                             "%d records: give a folder or a pattern with {n}"
                             % (out, records))
        root = os.path.dirname(out) or os.curdir
        t = Target("file", out, extension(out), root)
    writable(root, "--out %s" % out)
    return t


def not_the_input(path, source, what):
    """Refuses an output that is the input file ``source`` itself (by its
    name, a link or a hard link): writing it would replace the records
    being read."""
    try:
        same = os.path.samefile(path, source)
    except OSError:      # no such file (yet): it cannot be the input
        return
    if same:
        raise UsageError("%s is the input file %s; name another"
                         % (what, source))


def writable(folder, what):
    """Makes ``folder`` (with the folders above it) and tries a file in it:
    UsageError when either fails, so that a folder that cannot be written
    is found before any record is laid out."""
    try:
        os.makedirs(folder, exist_ok=True)
        with tempfile.TemporaryFile(dir=folder):
            pass
    except (IOError, OSError) as exc:
        raise UsageError("%s: cannot write in %s (%s)"
                         % (what, folder, exc.strerror or exc))


def ensure_folder(path):
    """Makes the folder of the file ``path``; another process making it at
    the same moment is no fault."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)


def write_file(path, data):
    """Writes ``data`` (bytes) to ``path`` whole: into a file of its own
    made exclusively beside it, then moved into place, so that a reader or
    a second writer never sees half a file."""
    ensure_folder(path)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(
        dir=folder, prefix="." + os.path.basename(path)[:40] + ".",
        suffix=".part")
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
        os.chmod(temporary, 0o666 & ~UMASK)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask():
    """The process's umask, read where the system shows it: setting it to
    read it back would, for a moment, change it for every thread."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (IOError, OSError, ValueError):
        pass
    mask = os.umask(0o22)   # at import, before any thread of ours runs
    os.umask(mask)
    return mask


# The mode a file gets from open(): 0o666 less the umask.
UMASK = _umask()

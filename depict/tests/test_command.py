"""The ploxen-depict command as a user runs it: output names checked before
any work, names from the file never used as paths, one exit status rule,
the SD output, Ctrl-C, and a Dask cluster started the usual way."""

import io
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image

from ploxen_depict import batch, cli, drawing, molfile, paths

HERE = os.path.dirname(os.path.abspath(__file__))
SET = os.path.join(HERE, "..", "..", "examples", "molecules")


def installed(command):
    """The command installed beside this interpreter (else on PATH)."""
    beside = os.path.join(os.path.dirname(sys.executable), command)
    return beside if os.path.exists(beside) else shutil.which(command)


COMMAND = installed("ploxen-depict")


def record(name, symbols, coords, bonds, orders=None):
    """One small SD record's text."""
    mol = molfile.Molecule(name, symbols, coords, bonds,
                           orders or [1] * len(bonds))
    return molfile.format_molfile(mol)


WATER = ("O", [[0, 0, 0], [0.96, 0, 0.3], [-0.24, 0.93, -0.3]])


def water(name):
    symbols = ["O", "H", "H"]
    return record(name, symbols, WATER[1], [(1, 2), (1, 3)])


@pytest.fixture
def waters(tmp_path):
    """Three small records, the middle one malformed."""
    bad = water("broken").replace("  1  3  1", "  1  4  1")
    path = tmp_path / "w.sdf"
    path.write_text(water("one") + bad + water("three"))
    return str(path)


# --- --out and --sdf-out are checked before any work ----------------------

@pytest.mark.parametrize("out,message", [
    ("p_{nme}.png", "unknown field {nme}"),
    ("p_{n.png", "not a pattern"),
    ("p_{}.png", "unknown field {}"),
    ("p_{n!r}.png", "unknown field {n!r}"),
    ("p_{name:>5}.png", "unknown field {name:>5}"),
    ("p_{n:q}.png", "{n:q} is no format"),
    ("p_{n}.jpg", "must end in .png or .svg"),
    ("x.jpg", "must end in .png or .svg"),
    ("many.png", "names one picture, but the input has 3 records"),
    ("p.png/{n}.png", "cannot write in p.png"),
    ("p.png/sub/", "cannot write in p.png/sub/"),
])
def test_a_bad_out_is_one_line_and_status_2_before_any_work(
        waters, tmp_path, monkeypatch, capsys, out, message):
    (tmp_path / "p.png").write_text("a file, not a folder")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(batch, "work", None)    # no record may be laid out
    assert cli.main([waters, "--out", out, "--quiet"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    lines = captured.err.splitlines()
    assert len(lines) == 1 and message in lines[0], captured.err
    assert sorted(os.listdir(tmp_path)) == ["p.png", "w.sdf"]


def test_an_sdf_out_in_a_file_is_refused_before_any_work(
        waters, tmp_path, monkeypatch, capsys):
    (tmp_path / "f").write_text("")
    monkeypatch.setattr(batch, "work", None)
    assert cli.main([waters, "--sdf-out", str(tmp_path / "f" / "x.sdf"),
                     "--quiet"]) == 2
    assert "cannot write in" in capsys.readouterr().err


@pytest.mark.parametrize("pick,ok", [
    ("-10,-10", True), ("-0.5,3", True), ("nan,1", False), ("1,inf", False),
])
def test_pick_takes_negative_numbers_and_refuses_non_finite_ones(
        tmp_path, capsys, pick, ok):
    path = tmp_path / "w.mol"
    path.write_text(water("w"))
    argv = [str(path), "--out", str(tmp_path / "w.png"), "--pick", pick]
    if ok:
        assert cli.main(argv) == 0
        assert "picked at raster (%s" % pick.split(",")[0][:2] in \
            capsys.readouterr().out
    else:
        with pytest.raises(SystemExit) as info:
            cli.main(argv)
        assert info.value.code == 2
        assert "must be finite" in capsys.readouterr().err


def test_the_exit_status_follows_one_rule_whatever_the_number_of_records(
        waters, tmp_path, capsys):
    alone = tmp_path / "alone.sdf"
    alone.write_text(io.open(waters).read().split("$$$$\n")[1] + "$$$$\n")
    good = tmp_path / "good.sdf"
    good.write_text(water("a") + water("b"))
    cases = [(waters, 1), (str(alone), 1), (str(good), 0),
             (str(tmp_path / "missing.sdf"), 2)]
    for path, code in cases:
        for extra in ([], ["--sdf-out", str(tmp_path / "o.sdf")]):
            assert cli.main([path, "--out", str(tmp_path / "pics/"),
                             "--quiet"] + extra) == code, (path, extra)
    err = capsys.readouterr().err
    assert "record 2 (broken)" in err and "record 1 (broken)" in err


def test_verbose_gives_each_records_time(waters, tmp_path, capsys):
    assert cli.main([waters, "--sdf-out", str(tmp_path / "o.sdf"), "--quiet",
                     "--verbose"]) == 1
    out = capsys.readouterr().out
    for line in ("record 1 (one): ", "record 2 (broken): failed",
                 "record 3 (three): "):
        assert line in out
    assert " ms" in out.split("record 1 (one): ")[1].split("\n")[0]


# --- names from the file are data, never paths ---------------------------

@pytest.mark.parametrize("name,expected", [
    ("..", "molecule"), (".", "molecule"), ("a/../../b", "a_.._.._b"),
    ("/etc/passwd", "etc_passwd"), ("x" * 500, "x" * paths.NAME_MAX),
    ("caf\u00e9 au lait", "caf_au_lait"), ("", "molecule"),
])
def test_names_become_safe_file_names(name, expected):
    assert paths.safe_name(name) == expected


def test_every_picture_lies_inside_out(tmp_path, monkeypatch):
    lib = tmp_path / "lib.sdf"
    lib.write_text(water("ok") + water("..") + water("../../escape") +
                   water("/abs"))
    monkeypatch.chdir(tmp_path)
    assert cli.main([str(lib), "--out", "out/{name}/{n}.svg",
                     "--quiet"]) == 0
    made = sorted(os.path.relpath(os.path.join(d, f), str(tmp_path))
                  for d, _, files in os.walk(str(tmp_path)) for f in files)
    assert made == ["lib.sdf", "out/abs/4.svg", "out/escape/3.svg",
                    "out/molecule/2.svg", "out/ok/1.svg"]
    with pytest.raises(paths.UsageError):
        paths.inside("out/../x.svg", "out")


def test_a_pattern_that_gives_two_records_one_picture_is_refused(
        tmp_path, capsys):
    lib = tmp_path / "lib.sdf"
    lib.write_text(water("same") + water("same"))
    assert cli.main([str(lib), "--out", str(tmp_path / "{name}.png"),
                     "--quiet"]) == 2
    assert "records 1 and 2 the same picture" in capsys.readouterr().err


def test_a_huge_title_is_cut_to_the_picture(tmp_path):
    lib = tmp_path / "lib.sdf"
    lib.write_text(water("w" * 200000) + water("short"))
    assert cli.main([str(lib), "--out", str(tmp_path / "p/"),
                     "--quiet"]) == 0
    pictures = sorted((tmp_path / "p").iterdir())
    widths = [Image.open(str(p)).size[0] for p in pictures]
    assert max(widths) <= drawing.TITLE_MAX_PX
    assert len(pictures[0].name) < 100


# --- the SD output --------------------------------------------------------

def test_input_wedges_are_not_copied_and_bond_types_stay_as_read(tmp_path):
    # 3-D wedge flags (1, 6, 4) mean other centres against 2-D coordinates:
    # they are written 0.  A double bond's "either" (3) is kept, and so is
    # every bond type, aromatic ones included.
    text = record("m", ["C", "C", "O", "N", "C", "C"],
                  [[0, 0, 0], [1.5, 0, 0], [2.2, 1.2, 0.3], [-0.7, 1.2, -0.4],
                   [-0.7, -1.2, 0.5], [2.2, -1.2, -0.2]],
                  [(1, 2), (2, 3), (1, 4), (1, 5), (2, 6)], [1, 1, 1, 2, 4])
    lines = text.split("\n")
    for line_no, flag in ((10, 1), (11, 6), (12, 4), (13, 3)):
        lines[line_no] = lines[line_no][:9] + "%3d" % flag + \
            lines[line_no][12:]
    path = tmp_path / "m.sdf"
    path.write_text("\n".join(lines))
    out = tmp_path / "o.sdf"
    assert cli.main([str(path), "--sdf-out", str(out), "--quiet"]) == 0
    bonds = io.open(str(out)).read().split("\n")[10:15]
    assert [(b[6:9].strip(), b[9:12].strip()) for b in bonds] == [
        ("1", "0"), ("1", "0"), ("1", "0"), ("2", "3"), ("4", "0")]


def test_stereo_marks_are_written_with_the_narrow_end_first():
    lines = record("m", ["C", "O", "N"], [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
                   [(1, 2), (3, 1)]).split("\n")[:-2]
    text = molfile.format_2d_record(lines, 3, np.zeros((3, 2)),
                                    marks={0: (1, 6), 1: (0, 1)})
    bonds = text.split("\n")[7:9]
    assert [b[:12] for b in bonds] == ["  2  1  1  6", "  1  3  1  1"]


def test_remaining_faults_are_in_the_summary_and_the_sd_output(
        tmp_path, capsys):
    # cubane's cage cannot be drawn without crossing bonds
    path = os.path.join(SET, "cubane.mol")
    out = tmp_path / "o.sdf"
    assert cli.main([path, "--sdf-out", str(out), "--quiet"]) == 0
    summary = capsys.readouterr().out
    text = io.open(str(out)).read()
    crossings = int(text.split("> <PLOXEN_CROSSING_BONDS>\n")[1].split()[0])
    clashes = int(text.split("> <PLOXEN_CLASHES>\n")[1].split()[0])
    assert crossings > 0
    assert "laid out with %s: record 1 cubane" % batch.faults(
        crossings, clashes) in summary
    # run again on its own output: the items are replaced, not repeated
    again = tmp_path / "again.sdf"
    assert cli.main([str(out), "--sdf-out", str(again), "--quiet"]) == 0
    assert io.open(str(again)).read().count("PLOXEN_CLASHES") == 1


# --- folders and files made without races -------------------------------

def _make_at_barrier(barrier, folder, real_makedirs):
    # Both processes have passed any check of their own before either one
    # makes the folder: the loser of the race must not fail.
    def makedirs(*args, **kwargs):
        barrier.wait()
        return real_makedirs(*args, **kwargs)
    os.makedirs = makedirs
    paths.write_file(os.path.join(folder, "%d.png" % os.getpid()), b"x")


def test_two_processes_making_one_folder_both_succeed(tmp_path):
    ctx = multiprocessing.get_context("fork")
    barrier = ctx.Barrier(2)
    folder = str(tmp_path / "new" / "pics")
    procs = [ctx.Process(target=_make_at_barrier,
                         args=(barrier, folder, os.makedirs))
             for _ in range(2)]
    for p in procs:
        p.start()
    for p in procs:
        p.join(30)
    assert [p.exitcode for p in procs] == [0, 0]
    assert len(os.listdir(folder)) == 2


def test_a_picture_appears_whole(tmp_path, monkeypatch):
    # written under a name of its own, then moved into place: no reader
    # ever sees part of it, and a failed write leaves nothing behind
    target = tmp_path / "p.png"
    target.write_bytes(b"old")

    class Broken(Exception):
        pass

    def failing_replace(src, dst):
        raise Broken()
    monkeypatch.setattr(os, "replace", failing_replace)
    with pytest.raises(Broken):
        paths.write_file(str(target), b"new")
    assert target.read_bytes() == b"old"
    assert os.listdir(str(tmp_path)) == ["p.png"]


def test_a_picture_gets_the_mode_of_open_without_touching_the_umask(
        tmp_path, monkeypatch):
    # setting the umask to read it would change it for other threads (a
    # Dask client runs some) while they create files
    def no_umask(mask):
        raise AssertionError("the umask was set")
    monkeypatch.setattr(os, "umask", no_umask)
    plain = tmp_path / "plain"
    with open(str(plain), "wb"):
        pass
    paths.write_file(str(tmp_path / "p.png"), b"x")
    assert os.stat(str(tmp_path / "p.png")).st_mode == \
        os.stat(str(plain)).st_mode


# --- Ctrl-C and a real Dask cluster ---------------------------------------

def _library(tmp_path, copies):
    text = io.open(os.path.join(SET, "cyclosporin.mol")).read()
    path = tmp_path / "big.sdf"
    path.write_text(text * copies)
    return str(path)


def _as_from_a_terminal():
    # A shell starts a background job with SIGINT ignored, and Python then
    # leaves it so: give the command the disposition a terminal's foreground
    # job has, whatever started this test run.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def _alive(pgid):
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    return True


@pytest.mark.parametrize("jobs", ["2"])
def test_ctrl_c_during_jobs_is_one_line_status_130_and_no_worker_left(
        tmp_path, jobs):
    path = _library(tmp_path, 400)
    # a terminal's Ctrl-C: SIGINT to the whole foreground process group
    proc = subprocess.Popen([COMMAND, path, "-j", jobs, "--sdf-out",
                             str(tmp_path / "o.sdf")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True,
                            preexec_fn=_as_from_a_terminal)
    # the progress bar has begun (read unbuffered: communicate reads the
    # pipe itself)
    first = os.read(proc.stderr.fileno(), 1)
    assert first == b"["
    os.killpg(proc.pid, signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 130
    lines = [l for l in (first + err).decode().splitlines()
             if l and not l.startswith("[")]
    assert lines == ["ploxen-depict: interrupted"], err.decode()
    deadline = time.time() + 10
    while _alive(proc.pid) and time.time() < deadline:
        time.sleep(0.05)
    assert not _alive(proc.pid)         # no worker of the group is left
    assert not (tmp_path / "o.sdf").exists()


@pytest.fixture
def cluster(tmp_path):
    """A scheduler and a worker started as a user starts them, each in a
    folder of its own, with no path set by hand."""
    pytest.importorskip("distributed")
    dask = installed("dask")
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    started = []
    info = str(tmp_path / "scheduler.json")
    try:
        for name, args in (("sched", ["scheduler", "--scheduler-file", info,
                                      "--port", "0", "--dashboard-address",
                                      ":0", "--no-show"]),
                           ("work", ["worker", "--scheduler-file", info,
                                     "--nworkers", "2", "--nthreads", "1",
                                     "--no-dashboard"])):
            where = tmp_path / name
            where.mkdir()
            started.append(subprocess.Popen(
                [dask] + args, cwd=str(where), env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True))
            deadline = time.time() + 60
            while name == "sched" and not os.path.exists(info):
                assert time.time() < deadline, "the scheduler did not start"
                time.sleep(0.1)
        import json
        with open(info) as handle:
            address = json.load(handle)["address"]
        from distributed import Client
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        yield address, tmp_path
    finally:
        for proc in started[::-1]:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


def test_batch_on_a_dask_cluster_writes_everything_on_the_client(
        cluster, waters, tmp_path, monkeypatch, capsys):
    address, _ = cluster
    client_dir = tmp_path / "client"
    client_dir.mkdir()
    monkeypatch.chdir(client_dir)
    assert cli.main([waters, "--dask", address, "--out", "pics/",
                     "--sdf-out", "o.sdf", "--quiet"]) == 1
    captured = capsys.readouterr()
    assert "record 2 (broken):" in captured.err
    assert sorted(os.listdir("pics")) == ["0001_one.png", "0003_three.png"]
    for where in ("sched", "work"):
        assert os.listdir(str(tmp_path / where)) in ([], ["dask-scratch-space"])
    plain = str(tmp_path / "plain.sdf")
    assert cli.main([waters, "--sdf-out", plain, "--quiet"]) == 1
    assert io.open("o.sdf").read() == io.open(plain).read()


def test_ctrl_c_during_dask_is_one_line_and_status_130(cluster):
    address, tmp_path = cluster
    path = _library(tmp_path, 400)
    proc = subprocess.Popen([COMMAND, path, "--dask", address, "--sdf-out",
                             str(tmp_path / "o.sdf")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True,
                            preexec_fn=_as_from_a_terminal)
    assert os.read(proc.stderr.fileno(), 1) == b"["
    os.killpg(proc.pid, signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 130
    lines = [l for l in (b"[" + err).decode().splitlines()
             if l and not l.startswith("[")]
    assert lines == ["ploxen-depict: interrupted"], err.decode()


def test_a_task_the_dask_worker_cannot_run_is_a_failed_record(
        waters, tmp_path, monkeypatch, capsys):
    # e.g. a worker without the package: each record fails with the
    # worker's reason, and the command ends normally
    distributed = pytest.importorskip("distributed")

    def broken(job):
        raise ImportError("No module named 'ploxen_depict'")
    monkeypatch.setattr(batch, "work", broken)
    with distributed.LocalCluster(n_workers=1, processes=False,
                                  dashboard_address=None) as local:
        assert cli.main([waters, "--dask", local.scheduler_address,
                         "--quiet"]) == 1
    err = capsys.readouterr().err
    assert "record 3 (three): on the Dask worker: ImportError: No module " \
        "named 'ploxen_depict'" in err
    assert "Traceback" not in err

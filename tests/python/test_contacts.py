"""The five contact routines as a caller sees them: the described edge cases,
the capacity overflow with its lines on standard output, differential checks
against the plain loops (contacts_model), and the refusals of inputs the
search cannot take."""
from __future__ import absolute_import, division, print_function

import numpy as np
import pytest

import contacts_model as model
import ploxen

NAN = float("nan")
INF = float("inf")


def same(got, want):
    """Exact equality of two result tuples: counts, dtypes, and every bit."""
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if isinstance(w, np.ndarray):
            assert g.dtype == w.dtype and g.shape == w.shape
            assert g.tobytes() == w.tobytes()
        else:
            assert g == w


def rows(*r):
    return np.array(r, dtype=np.float64).reshape(len(r), 3)


# -- the edge cases ---------------------------------------------------------

LINE3 = rows((1, 0, 0), (2, 0, 0), (3, 0, 0))
ORIGIN = rows((0, 0, 0))

FCA_CASES = [
    ("nearest at rmin listed, at rmax not", ORIGIN, LINE3, 1.0, 2.0, 1, [0, -1, -1]),
    ("negative bounds act as their absolute values", ORIGIN, LINE3, -1.0, -2.0, 1, [0, -1, -1]),
    ("rmin 0 blocks nothing", ORIGIN, rows((0, 0, 0), (5, 0, 0), (0.5, 0, 0)), 0.0, 1.0, 2, [0, 2, -1]),
    ("|rmin| >= |rmax| lists nothing", ORIGIN, LINE3, 2.0, -2.0, 0, [-1, -1, -1]),
    ("one atom inside rmin blocks", rows((2.5, 0, 0), (1.2, 0, 0), (2.4, 0, 0)), rows((1, 0, 0)),
     1.0, 2.0, 0, [-1]),
    ("same coordinates, rmin != 0: each atom blocks itself", LINE3, LINE3, 0.5, 5.0, 0, [-1, -1, -1]),
    ("set 1 without rows: nothing reached", np.zeros((0, 3)), LINE3, 0.0, 10.0, 0, [-1, -1, -1]),
    ("NaN never reaches nor blocks", rows((NAN, 0, 0), (1.5, 0, 0)), rows((0, 0, 0)), 1.0, 2.0, 1, [0]),
]


@pytest.mark.parametrize("what,cc1,cc2,rmin,rmax,natm,iatm", FCA_CASES, ids=[c[0] for c in FCA_CASES])
def test_find_contact_atoms_edges(what, cc1, cc2, rmin, rmax, natm, iatm):
    same(ploxen.find_contact_atoms(cc1, cc2, rmin, rmax), (natm, np.array(iatm, np.int32)))


def padded(values, size, dtype, fill=0):
    out = np.full(size, fill, dtype)
    out[:len(values)] = values
    return out


S2 = rows((1, 0, 0), (2, 0, 0), (0, 1.5, 0))
TWO = rows((0, 0, 0), (0, 0, 1))
FCA0_CASES = [
    ("rmin included, rmax excluded, distances", ORIGIN, S2, 1.0, 2.0, 0, [0, 0], [0, 2], [1.0, 1.5]),
    ("iopt 1: squared distances", ORIGIN, S2, 1.0, 2.0, 1, [0, 0], [0, 2], [1.0, 2.25]),
    ("iopt -1, negative bounds", ORIGIN, S2, -1.0, -2.0, -1, [0, 0], [0, 2], [1.0, 2.25]),
    ("|rmin| >= |rmax|: nothing", ORIGIN, S2, 2.0, 2.0, 0, [], [], []),
    ("same set twice: (i,j), (j,i) and (i,i)", TWO, TWO, 0.0, 1.5, 0, [0, 0, 1, 1], [0, 1, 0, 1],
     [0.0, 1.0, 1.0, 0.0]),
    ("NaN forms no pair", rows((NAN, 0, 0), (0, 0, 0)), rows((0, 0, 1)), 0.0, 2.0, 1, [1], [0], [1.0]),
]


@pytest.mark.parametrize("what,cc1,cc2,rmin,rmax,iopt,iatm,jatm,rij", FCA0_CASES,
                         ids=[c[0] for c in FCA0_CASES])
def test_find_contact_atoms0_edges(what, cc1, cc2, rmin, rmax, iopt, iatm, jatm, rij):
    cap = len(cc1) * len(cc2)
    same(ploxen.find_contact_atoms0(cc1, cc2, rmin, rmax, iopt),
         (len(iatm), padded(iatm, cap, np.int32), padded(jatm, cap, np.int32),
          padded(rij, cap, np.float64)))


PAIR = rows((0, 0, 0), (1, 0, 0))
FOUR = rows((0, 0, 0), (0.1, 0, 0), (0, 0.1, 0), (0, 0, 0.1))
FCA1_CASES = [
    ("one atom", ORIGIN, [1.0], 1.0, [], []),
    ("exactly at the contact distance: no contact", PAIR, [0.5, 0.5], 1.0, [], []),
    ("just inside it", PAIR, [0.5, 0.5], 1.0000001, [0], [1]),
    ("margin 0", PAIR, [5.0, 5.0], 0.0, [], []),
    ("negative margin", PAIR, [5.0, 5.0], -1.0, [], []),
    ("NaN margin", PAIR, [5.0, 5.0], NAN, [], []),
    ("listed by higher atom, then lower", FOUR, [1, 1, 1, 1], 1.0, [0, 0, 1, 0, 1, 2], [1, 2, 2, 3, 3, 3]),
    ("NaN radius never in contact", FOUR, [1, NAN, 1, 1], 1.0, [0, 0, 2], [2, 3, 3]),
    ("NaN coordinate never in contact", rows((0, 0, 0), (NAN, 0, 0), (0.5, 0, 0)), [1, 1, 1], 1.0, [0], [2]),
]


@pytest.mark.parametrize("what,cc,rad,margin,iatm,jatm", FCA1_CASES, ids=[c[0] for c in FCA1_CASES])
def test_find_contact_atoms1_edges(what, cc, rad, margin, iatm, jatm):
    natm = len(cc)
    # -1 up to natm where no pair was stored, 0 beyond.
    want_i = padded(padded(iatm, max(natm, len(iatm)), np.int32, -1), 10 * natm, np.int32)
    want_j = padded(padded(jatm, max(natm, len(jatm)), np.int32, -1), 10 * natm, np.int32)
    same(ploxen.find_contact_atoms1(cc, np.array(rad, float), margin), (len(iatm), want_i, want_j))


THREE = rows((0, 0, 0), (1, 0, 0), (0, 2, 0))
FCA2_CASES = [
    ("one atom: ten zeros", ORIGIN, 0.0, 10.0, 0, [], [], []),
    ("rmin included, rmax excluded", THREE, 1.0, 2.0, 0, [0], [1], [1.0]),
    ("listed by lower atom, then higher", THREE, 0.5, 3.0, 1, [0, 0, 1], [1, 2, 2], [1.0, 4.0, 5.0]),
    ("iopt 0: distances", THREE, 0.5, 3.0, 0, [0, 0, 1], [1, 2, 2], [1.0, 2.0, np.sqrt(5.0)]),
    ("|rmin| >= |rmax|: nothing", THREE, -3.0, 3.0, 0, [], [], []),
    ("coincident atoms with rmin 0", rows((1, 1, 1), (1, 1, 1)), 0.0, 0.1, 0, [0], [1], [0.0]),
    ("NaN forms no pair", rows((0, 0, 0), (NAN, 0, 0), (0, 0, 1)), 0.0, 5.0, 1, [0], [2], [1.0]),
]


@pytest.mark.parametrize("what,cc,rmin,rmax,iopt,iatm,jatm,rij", FCA2_CASES, ids=[c[0] for c in FCA2_CASES])
def test_find_contact_atoms2_edges(what, cc, rmin, rmax, iopt, iatm, jatm, rij):
    cap = 10 * len(cc)
    same(ploxen.find_contact_atoms2(cc, rmin, rmax, iopt),
         (len(iatm), padded(iatm, cap, np.int32), padded(jatm, cap, np.int32),
          padded(rij, cap, np.float64)))


POINTS = rows((1, 0, 0), (0, 2, 0), (0, 0, 0), (NAN, 0, 0), (0, 0, -1.5))
FCA3_CASES = [
    ("rmin included, rmax excluded", (0, 0, 0), 1.0, 2.0, 0, [0, 4], [1.0, 1.5]),
    ("rmin -1 acts as 1", (0, 0, 0), -1.0, 2.0, 1, [0, 4], [1.0, 2.25]),
    ("the atom at the point, rmin 0", (0, 0, 0), 0.0, 1.0, 0, [2], [0.0]),
    ("|rmin| >= |rmax|: nothing", (0, 0, 0), 2.0, 1.0, 0, [], []),
    ("NaN in the point: nothing", (0, NAN, 0), 0.0, 100.0, 0, [], []),
    ("iopt -7: squared distances", (0, 0, 0), 0.0, 10.0, -7, [0, 1, 2, 4], [1.0, 4.0, 0.0, 2.25]),
]


@pytest.mark.parametrize("what,point,rmin,rmax,iopt,iatm,rij", FCA3_CASES, ids=[c[0] for c in FCA3_CASES])
def test_find_contact_atoms3_edges(what, point, rmin, rmax, iopt, iatm, rij):
    x, y, z = point
    same(ploxen.find_contact_atoms3(x, y, z, POINTS, rmin, rmax, iopt),
         (len(iatm), padded(iatm, 5, np.int32), padded(rij, 5, np.float64)))


def test_extra_columns_change_nothing():
    rng = np.random.RandomState(5)
    cc = rng.uniform(0, 5, (200, 3))
    wide = np.hstack([cc, rng.uniform(-1e9, 1e9, (200, 2))])
    wide[::3, 3] = NAN
    rad = rng.uniform(0.5, 0.9, 200)
    for f, args in ((ploxen.find_contact_atoms2, (0.0, 1.5, 0)), (ploxen.find_contact_atoms1, (rad, 1.0))):
        same(f(wide, *args), f(cc, *args))
    same(ploxen.find_contact_atoms0(wide, wide, 0.5, 1.5, 1), ploxen.find_contact_atoms0(cc, cc, 0.5, 1.5, 1))
    same(ploxen.find_contact_atoms(wide, wide[::-1], 0.0, 1.0), ploxen.find_contact_atoms(cc, cc[::-1], 0.0, 1.0))
    same(ploxen.find_contact_atoms3(2, 2, 2, wide, 0.0, 2.0, 0), ploxen.find_contact_atoms3(2, 2, 2, cc, 0.0, 2.0, 0))


# -- capacity overflow -------------------------------------------------------

def cluster22():
    i = np.arange(22)
    return np.column_stack([0.004 * i, 0.01 * (i % 3), 0.02 * (i % 2)])


def test_overflow_22_atoms_find_contact_atoms1(capfd):
    n, iatm, jatm = ploxen.find_contact_atoms1(cluster22(), np.ones(22), 1.0)
    assert capfd.readouterr().out == model.LINE1
    assert n == 221
    want = [(k, j) for j in range(1, 22) for k in range(j)][:220]
    assert list(zip(iatm.tolist(), jatm.tolist())) == want


@pytest.mark.parametrize("iopt", [0, 1])
def test_overflow_22_atoms_find_contact_atoms2(capfd, iopt):
    cc = cluster22()
    npair, iatm, jatm, rij = ploxen.find_contact_atoms2(cc, 0.0, 10.0, iopt)
    # One line for each of the outer atoms 16, 17, 18, 19 and 20.
    assert capfd.readouterr().out == model.LINE2 * 5
    assert npair == 225
    want = [(i, j) for i in range(21) for j in range(i + 1, 22)][:220]
    assert list(zip(iatm.tolist(), jatm.tolist())) == want
    d = cc[iatm] - cc[jatm]
    d2 = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]
    assert rij.tobytes() == (np.sqrt(d2) if iopt == 0 else d2).tobytes()


# -- differential checks against the plain loops -----------------------------

def inputs():
    """(name, coordinates, typical neighbour distance): random and clustered
    sets of many sizes, lattices with pairs exactly on integer bounds, lines,
    planes, one point, NaN/inf and duplicated atoms, huge and tiny scales."""
    rng = np.random.RandomState(2026)
    out = []
    for n in (1, 2, 21, 22, 23, 64, 250):
        out.append(("uniform%d" % n, rng.uniform(0, 6, (n, 3)), 1.5))
    out.append(("dense", rng.uniform(0, 3, (200, 3)), 1.5))  # the lists overflow
    centres = rng.uniform(0, 10, (5, 3))
    out.append(("clustered", centres[rng.randint(0, 5, 300)] + rng.normal(0, 0.5, (300, 3)), 1.0))
    out.append(("lattice", rng.randint(0, 6, (250, 3)).astype(float), 1.0))
    out.append(("lattice_far", rng.randint(0, 5, (200, 3)) + 1048576.0, 2.0))
    line = np.zeros((90, 3))
    line[:, 0] = 0.5 * ((np.arange(90) * 7) % 90)
    out.append(("line", line, 1.0))
    plane = rng.uniform(0, 5, (200, 3))
    plane[:, 2] = 1.25
    out.append(("plane", plane, 1.0))
    out.append(("one_point", np.tile([0.1, -3.0, 7.0], (40, 1)), 1.0))
    awk = rng.uniform(0, 5, (220, 3))
    awk[rng.randint(0, 220, 30), rng.randint(0, 3, 30)] = rng.choice([NAN, INF, -INF], 30)
    awk[rng.randint(0, 220, 40)] = awk[rng.randint(0, 220, 40)]
    out.append(("awkward", awk, 1.5))
    out.append(("huge", rng.uniform(0, 6, (200, 3)) * 1e150, 1.5e150))
    out.append(("tiny", rng.uniform(0, 6, (200, 3)) * 1e-150, 1.5e-150))
    out.append(("near_1e300", rng.uniform(0, 6, (100, 3)) * 1.5e299, 1.5e299))
    outl = rng.uniform(0, 5, (200, 3))
    outl[3, 0], outl[9, 1] = 1e300, -1e300
    out.append(("outliers", outl, 1.5))
    return out


def windows(r):
    return [(0.0, r), (0.5 * r, r), (-0.5 * r, -r), (r, 0.5 * r), (0.0, 0.0), (0.0, INF),
            (NAN, r), (0.0, 2.5 * r)]


INPUTS = inputs()


@pytest.mark.parametrize("name,cc,r", INPUTS, ids=[c[0] for c in INPUTS])
def test_single_set_routines_match_the_plain_loops(capfd, name, cc, r):
    rad = np.random.RandomState(len(cc)).uniform(0.3, 0.6, len(cc)) * r
    odd = np.array([NAN, -0.7 * r, 0.0, INF, -INF])
    rad[::7] = odd[np.arange(len(rad[::7])) % len(odd)]
    for margin in (1.0, 1.21, 4.0, 0.0, -1.0, NAN, 1e300):
        got = ploxen.find_contact_atoms1(cc, rad, margin)
        want, lines = model.find_contact_atoms1(cc, rad, margin)
        same(got, want)
        assert capfd.readouterr().out == "".join(lines), (name, margin)
    for rmin, rmax in windows(r):
        for iopt in (0, 1):
            got = ploxen.find_contact_atoms2(cc, rmin, rmax, iopt)
            want, lines = model.find_contact_atoms2(cc, rmin, rmax, iopt)
            same(got, want)
            assert capfd.readouterr().out == "".join(lines), (name, rmin, rmax)


@pytest.mark.parametrize("name,cc,r", INPUTS, ids=[c[0] for c in INPUTS])
def test_two_set_routines_match_the_plain_loops(name, cc, r):
    rng = np.random.RandomState(len(cc) + 1)
    shifted = cc + [0.5 * r, 0.0, 0.0]
    other = cc[rng.randint(0, len(cc), 100)] + rng.randint(-2, 3, (100, 3)) * 0.5 * r
    for cc2 in (cc, shifted, other):
        for rmin, rmax in windows(r):
            same(ploxen.find_contact_atoms0(cc, cc2, rmin, rmax, 0),
                 model.find_contact_atoms0(cc, cc2, rmin, rmax, 0)[0])
            same(ploxen.find_contact_atoms(cc, cc2, rmin, rmax),
                 model.find_contact_atoms(cc, cc2, rmin, rmax)[0])
            same(ploxen.find_contact_atoms(cc2, cc, rmin, rmax),
                 model.find_contact_atoms(cc2, cc, rmin, rmax)[0])


@pytest.mark.parametrize("name,cc,r", INPUTS, ids=[c[0] for c in INPUTS])
def test_point_query_matches_the_plain_loop(name, cc, r):
    for point in (cc[0], cc[-1] + [0.3 * r, 0, 0], (0.0, 0.0, 0.0), (NAN, 0.0, 0.0)):
        for rmin, rmax in windows(r):
            for iopt in (0, 2):
                same(ploxen.find_contact_atoms3(point[0], point[1], point[2], cc, rmin, rmax, iopt),
                     model.find_contact_atoms3(point[0], point[1], point[2], cc, rmin, rmax, iopt)[0])


def test_plain_loop_kernel_gives_the_same_results(monkeypatch, capfd):
    """PLOXEN_KERNEL=reference, read on every call, sends the routines to their
    plain loops: the results must not change."""
    rng = np.random.RandomState(3)
    cc = rng.uniform(0, 8, (1500, 3))
    cc2 = rng.uniform(2, 10, (800, 3))
    rad = rng.uniform(0.75, 0.95, 1500)
    calls = [lambda: ploxen.find_contact_atoms2(cc, 0.0, 3.5, 0),
             lambda: ploxen.find_contact_atoms1(cc, rad, 1.0),
             lambda: ploxen.find_contact_atoms0(cc, cc2, 1.0, 2.5, 1),
             lambda: ploxen.find_contact_atoms(cc, cc2, 0.5, 1.5),
             lambda: ploxen.find_contact_atoms3(4.0, 4.0, 4.0, cc, 0.0, 2.0, 0)]
    outs = []
    for call in calls:
        fast = call()
        fast_out = capfd.readouterr().out
        monkeypatch.setenv("PLOXEN_KERNEL", "reference")
        plain = call()
        plain_out = capfd.readouterr().out
        monkeypatch.delenv("PLOXEN_KERNEL")
        same(fast, plain)
        assert fast_out == plain_out
        outs.append(fast_out)
    # The dense single-set calls overflow their lists, many times over.
    assert outs[0].count(model.LINE2) > 100 and outs[1].count(model.LINE1) > 100


def test_thread_counts_and_atom_order_change_nothing(monkeypatch, capfd):
    """PLOXEN_NUM_THREADS, read on every call: sets large enough to be split
    over threads, in random order, with a far atom, give the one-thread
    results and overflow lines (the plain loops' by the tests above) on
    every thread count."""
    rng = np.random.RandomState(12)
    n = 24000
    cc = rng.uniform(0, (n / 0.1) ** (1.0 / 3.0), (n, 3))
    cc[n // 2] = (1e300, 0.0, -1e300)
    cc2 = cc[:n // 2] + 0.7
    rad = 1.5 + 0.1 * (np.arange(n) % 5)
    calls = [lambda: ploxen.find_contact_atoms2(cc, 0.0, 4.5, 0),
             lambda: ploxen.find_contact_atoms1(cc, rad, 1.5),
             lambda: ploxen.find_contact_atoms0(cc[:4000], cc2, 1.0, 3.5, 0),
             lambda: ploxen.find_contact_atoms(cc, cc2, 0.5, 2.5),
             lambda: ploxen.find_contact_atoms(cc, cc2, 0.9, INF)]
    for k, call in enumerate(calls):
        monkeypatch.setenv("PLOXEN_NUM_THREADS", "1")
        want = call()
        want_out = capfd.readouterr().out
        if k < 2:
            assert len(want_out) > 1000  # the lists overflow
        for threads in ("2", "3", "8"):
            monkeypatch.setenv("PLOXEN_NUM_THREADS", threads)
            got = call()
            assert capfd.readouterr().out == want_out, (k, threads)
            same(got, want)


# -- refusals ----------------------------------------------------------------

def two_columns(n=4):
    return np.zeros((n, 2))


REFUSALS = [
    (lambda: ploxen.find_contact_atoms(two_columns(), two_columns(), 0.0, 1.0),
     "find_contact_atoms: cc1 has 2 columns, 3 are needed"),
    (lambda: ploxen.find_contact_atoms0(two_columns(), two_columns(), 0.0, 1.0, 0),
     "find_contact_atoms0: cc1 has 2 columns, 3 are needed"),
    (lambda: ploxen.find_contact_atoms1(two_columns(), np.ones(4), 1.0),
     "find_contact_atoms1: cc has 2 columns, 3 are needed"),
    (lambda: ploxen.find_contact_atoms2(two_columns(), 0.0, 1.0, 0),
     "find_contact_atoms2: cc has 2 columns, 3 are needed"),
    (lambda: ploxen.find_contact_atoms3(0.0, 0.0, 0.0, np.zeros((4, 1)), 0.0, 1.0, 0),
     "find_contact_atoms3: cc has 1 columns, 3 are needed"),
    (lambda: ploxen.find_contact_atoms0(np.zeros((50000, 3)), np.zeros((50000, 3)), 0.0, 1.0, 0),
     "find_contact_atoms0: natm1*natm2 (50000*50000) exceeds 2147483647"),
]


@pytest.mark.parametrize("call,message", REFUSALS, ids=[m for _, m in REFUSALS])
def test_refusals(error_class, call, message):
    with pytest.raises(error_class) as err:
        call()
    assert str(err.value) == message


@pytest.mark.parametrize("name", ["find_contact_atoms1", "find_contact_atoms2"])
def test_refusal_of_lists_beyond_32_bits(error_class, name):
    # 214748365 rows need 10 * natm > 2^31 - 1 entries.  Zero-filled,
    # column-major arrays are taken as they are and their pages stay
    # untouched, so this costs address space, not memory.
    natm = 214748365
    try:
        cc = np.zeros((natm, 3), order="F")
        rad = np.zeros(natm)
    except MemoryError:
        pytest.skip("no address space for the arrays")
    with pytest.raises(error_class) as err:
        if name == "find_contact_atoms1":
            ploxen.find_contact_atoms1(cc, rad, 1.0)
        else:
            ploxen.find_contact_atoms2(cc, 0.0, 1.0, 0)
    assert str(err.value) == "%s: 10 * natm (10*%d) exceeds 2147483647" % (name, natm)


WRAPPER_MESSAGES = [
    (lambda: ploxen.find_contact_atoms(np.zeros((3, 3)), np.zeros((3, 4)), 0.0, 1.0),
     "failed in converting 2nd argument `cc2' of ploxen.find_contact_atoms to C/Fortran array"),
    (lambda: ploxen.find_contact_atoms1(np.zeros((3, 3)), np.zeros(4), 1.0),
     "failed in converting 2nd argument `rad' of ploxen.find_contact_atoms1 to C/Fortran array"),
    (lambda: ploxen.find_contact_atoms0(np.zeros((3, 3)), np.zeros((2, 3)), 0.0, 1.0, 0, natm2=3),
     "(shape(cc2,0)==natm2) failed for 3rd keyword natm2: find_contact_atoms0:natm2=3"),
    (lambda: ploxen.find_contact_atoms2(np.zeros((3, 3)), 0.0, 1.0, 0, ndim=4),
     "(shape(cc,1)==ndim) failed for 2nd keyword ndim: find_contact_atoms2:ndim=4"),
    (lambda: ploxen.find_contact_atoms3(0, 0, 0, np.zeros((3, 3)), 0.0, 1.0, 0, natm=2),
     "(shape(cc,0)==natm) failed for 1st keyword natm: find_contact_atoms3:natm=2"),
]


@pytest.mark.parametrize("call,message", WRAPPER_MESSAGES, ids=[m for _, m in WRAPPER_MESSAGES])
def test_wrapper_messages(capfd, error_class, call, message):
    with pytest.raises(error_class) as err:
        call()
    assert str(err.value) == message
    capfd.readouterr()


@pytest.mark.parametrize("call", [
    lambda: ploxen.find_contact_atoms(np.zeros((2, 3)), np.zeros((0, 3)), 0.0, 1.0),
    lambda: ploxen.find_contact_atoms0(np.zeros((0, 3)), np.zeros((2, 3)), 0.0, 1.0, 0),
    lambda: ploxen.find_contact_atoms2(np.zeros((0, 3)), 0.0, 1.0, 0),
    lambda: ploxen.find_contact_atoms3(0, 0, 0, np.zeros((0, 3)), 0.0, 1.0, 0),
])
def test_no_atoms_is_a_hidden_output_below_one(call):
    with pytest.raises(ValueError):
        call()

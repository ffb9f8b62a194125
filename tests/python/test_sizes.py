"""The largest inputs: counts and bounds that do not fit the compute layer's
32-bit integers are refused before anything is allocated for them, the
largest ones that fit are taken, and accepted big calls cost no more memory
than their outputs need.

The huge arrays here are NumPy zeros in the layout the routine takes: they
are used without a copy and their pages are never touched, so they cost
address space, not memory."""
from __future__ import absolute_import, division, print_function

import os

import numpy as np
import pytest

import ploxen
from sanitizer import SANITIZED

INT_MAX = 2 ** 31 - 1

# The sanitizer's allocator writes shadow memory and quarantines freed blocks
# for arrays of gigabytes: seconds per array, and resident memory that is
# not the module's.
huge = pytest.mark.skipif(SANITIZED, reason="gigabyte arrays under the sanitizer")


def zeros(shape, dtype=np.float64):
    try:
        return np.zeros(shape, dtype, order="F")
    except MemoryError:
        pytest.skip("no address space for an array of %r" % (shape,))


def status(field):
    """A field of /proc/self/status in bytes (Linux)."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except IOError:
        pass
    pytest.skip("no /proc/self/status")


def reset_peak():
    """Restarts the peak resident size where the kernel allows it."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except (IOError, OSError):
        return False


@pytest.mark.parametrize("shape1,shape2,message", [
    ((65536, 1), (32768, 1), "find_contact_atoms0: natm1*natm2 (65536*32768) exceeds 2147483647"),
    ((46341, 3), (46341, 3), "find_contact_atoms0: natm1*natm2 (46341*46341) exceeds 2147483647"),
    ((50000, 3), (50000, 3), "find_contact_atoms0: natm1*natm2 (50000*50000) exceeds 2147483647"),
])
def test_pair_lists_beyond_32_bits_are_refused(error_class, shape1, shape2, message):
    rss = status("VmRSS")
    with pytest.raises(error_class) as err:
        ploxen.find_contact_atoms0(zeros(shape1), zeros(shape2), 0.0, 1.0, 0)
    assert str(err.value) == message
    assert SANITIZED or status("VmRSS") - rss < 64 << 20


@pytest.mark.parametrize("natm,message", [
    (214748365, "%s: 10 * natm (10*214748365) exceeds 2147483647"),
    (INT_MAX, "%s: 10 * natm (10*2147483647) exceeds 2147483647"),
    # 10 * natm fits: the lists are made, then the columns are refused.
    (214748364, "%s: cc has 0 columns, 3 are needed"),
])
@pytest.mark.parametrize("name", ["find_contact_atoms1", "find_contact_atoms2"])
def test_single_set_lists_beyond_32_bits(error_class, name, natm, message):
    # A cc with no columns holds no elements, so it costs nothing at any
    # row count; the list bound is checked before the column count.
    if SANITIZED and natm != 214748365:
        pytest.skip("gigabyte arrays under the sanitizer")
    cc = zeros((natm, 0))
    rss = status("VmRSS")
    with pytest.raises(error_class) as err:
        if name == "find_contact_atoms1":
            ploxen.find_contact_atoms1(cc, zeros(natm), 1.0)
        else:
            ploxen.find_contact_atoms2(cc, 0.0, 1.0, 0)
    assert str(err.value) == message % name
    assert SANITIZED or status("VmRSS") - rss < 64 << 20


def test_columns_are_checked_after_the_list_bound(error_class):
    with pytest.raises(error_class) as err:
        ploxen.find_contact_atoms2(zeros((214748365, 2)), 0.0, 1.0, 0)
    assert str(err.value) == "find_contact_atoms2: 10 * natm (10*214748365) exceeds 2147483647"
    with pytest.raises(error_class) as err:
        ploxen.find_contact_atoms2(zeros((5, 2)), 0.0, 1.0, 0)
    assert str(err.value) == "find_contact_atoms2: cc has 2 columns, 3 are needed"


# Counts that default to an array's length or rows: an array longer than
# 2^31 - 1 used to wrap into a small or negative count, so that a call
# silently read a few entries (or none) of it.
@huge
@pytest.mark.parametrize("call,message", [
    (lambda n: ploxen.get_atom_at_raspos(0.0, 0.0, zeros(n, np.int32), [0.0], [0.0]),
     "get_atom_at_raspos: len(atmseq) (%d) exceeds 2147483647"),
    (lambda n: ploxen.find_contact_atoms3(0.0, 0.0, 0.0, zeros((n, 0)), 0.0, 1.0, 0),
     "find_contact_atoms3: shape(cc,0) (%d) exceeds 2147483647"),
    (lambda n: ploxen.hb_func(np.zeros((2, 3)), [0.0, 0.0], zeros(n, np.int32), [1], [1.0], [-1],
                              np.zeros((1, 3)), 1.0, 1.0),
     "hb_func: len(ibnd) (%d) exceeds 2147483647"),
], ids=["len(atmseq)", "shape(cc,0)", "len(ibnd)"])
@pytest.mark.parametrize("n", [2 ** 31, 2 ** 32 + 1])
def test_counts_beyond_32_bits_are_refused(error_class, call, message, n):
    with pytest.raises(error_class) as err:
        call(n)
    assert str(err.value) == message % n


@huge
def test_a_given_count_below_a_huge_length_is_taken():
    atmseq = zeros(2 ** 31, np.int32)
    atmseq[0] = 42
    assert ploxen.get_atom_at_raspos(0.0, 0.0, atmseq, [1.0], [1.0], nsiz=1) == 42


def test_far_apart_sets_cost_no_memory_for_empty_pair_lists():
    # 10^8 pairs need 1.6 GB of lists, all of them zero; none is found, so
    # the pages of the lists are never written.
    rng = np.random.RandomState(0)
    a = np.asfortranarray(rng.uniform(0.0, 50.0, (10000, 3)))
    b = np.asfortranarray(rng.uniform(0.0, 50.0, (10000, 3)) + 1000.0)
    ploxen.find_contact_atoms0(a[:10], b[:10], 0.0, 4.0, 0)
    peak_known = reset_peak()
    rss = status("VmRSS")
    npair, iatm, jatm, rij = ploxen.find_contact_atoms0(a, b, 0.0, 4.0, 0)
    grown = (status("VmHWM") if peak_known else status("VmRSS")) - rss
    assert npair == 0 and iatm.shape == jatm.shape == rij.shape == (10 ** 8,)
    assert SANITIZED or grown < 64 << 20, "resident memory grew by %d MB" % (grown >> 20)
    del iatm, jatm, rij


def test_big_single_set_costs_only_its_lists():
    # 200,000 atoms on a line 10 apart: no pairs, lists of 2 million entries.
    natm = 200000
    cc = np.zeros((natm, 3), order="F")
    cc[:, 0] = np.arange(natm) * 10.0
    rss = status("VmRSS")
    npair, iatm, jatm, rij = ploxen.find_contact_atoms2(cc, 0.0, 4.0, 0)
    n, iatm1, jatm1 = ploxen.find_contact_atoms1(cc, np.ones(natm), 1.0)
    assert npair == 0 and rij.shape == (10 * natm,)
    # find_contact_atoms1 marks the first natm entries (-1 where no pair is):
    # those pages are the only list memory written.
    assert n == 0 and (iatm1[:natm] == -1).all() and not iatm1[natm:].any()
    written = 2 * natm * 4
    assert SANITIZED or status("VmRSS") - rss < written + (64 << 20)


@huge
@pytest.mark.skipif(os.environ.get("PLOXEN_KERNEL") == "reference",
                    reason="the plain loop of 2^31 pairs takes minutes")
def test_largest_two_set_search_that_fits_is_computed():
    # 46340^2 = 2147395600 pairs fit the lists (34 GB of address space, none
    # of it written); two sets far apart.
    n = 46340
    a = np.zeros((n, 3), order="F")
    b = np.full((n, 3), 1e6, order="F")
    b[:, 0] += np.arange(n)
    rss = status("VmRSS")
    try:
        npair, iatm, jatm, rij = ploxen.find_contact_atoms0(a, b, 0.0, 1.0, 0)
    except MemoryError:
        pytest.skip("no address space for the pair lists")
    assert npair == 0 and iatm.shape == (n * n,)
    assert SANITIZED or status("VmRSS") - rss < 64 << 20

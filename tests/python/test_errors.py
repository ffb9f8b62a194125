"""The module's exceptions as they travel: ploxen.error through pickle (and so
through multiprocessing), and a caller's own exception from a number
conversion that cannot take the routine's message."""
from __future__ import absolute_import, division, print_function

import multiprocessing
import pickle
import subprocess
import sys

import numpy as np
import pytest

import ploxen


def failing_call():
    """Raises ploxen.error (a dimension check fails)."""
    ploxen.chisq_cc(np.zeros((2, 3)), np.zeros((2, 3)), 7)


MESSAGE = "(shape(cc0,0)==natm) failed for 1st keyword natm: chisq_cc:natm=7"


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_error_survives_pickling(error_class, protocol):
    with pytest.raises(error_class) as info:
        failing_call()
    info.value.note = "added by the caller"
    back = pickle.loads(pickle.dumps(info.value, protocol))
    assert type(back) is error_class
    assert back.args == (MESSAGE,) and back.note == "added by the caller"


def test_error_unpickles_in_a_process_that_never_imported_ploxen(error_class):
    with pytest.raises(error_class) as info:
        failing_call()
    code = ("import pickle, sys\n"
            "stdin = getattr(sys.stdin, 'buffer', sys.stdin)\n"
            "e = pickle.loads(stdin.read())\n"
            "sys.stdout.write('%s.%s %s' % (type(e).__module__, type(e).__name__, e))\n")
    proc = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate(pickle.dumps(info.value, 2))
    assert (out.decode("ascii"), err) == ("ploxen.error " + MESSAGE, b"")


def test_error_crosses_a_multiprocessing_pool(error_class):
    pool = multiprocessing.Pool(1)
    try:
        with pytest.raises(error_class) as info:
            pool.apply(failing_call)
    finally:
        pool.terminate()
        pool.join()
    assert str(info.value) == MESSAGE


def test_error_crosses_a_process_pool_executor(error_class):
    futures = pytest.importorskip("concurrent.futures")  # Python 3
    with futures.ProcessPoolExecutor(1) as pool:
        with pytest.raises(error_class) as info:
            pool.submit(failing_call).result()
    assert str(info.value) == MESSAGE


def test_error_is_still_no_name_of_the_module():
    assert "error" not in vars(ploxen)


class NeedsTwo(Exception):
    """An exception class that the routine's message alone cannot make."""

    def __init__(self, what, why):
        Exception.__init__(self, what, why)


class Refuses(object):
    """A number whose conversions raise NeedsTwo."""

    def __init__(self):
        self.raised = NeedsTwo("the caller's", "own reason")

    def fail(self):
        raise self.raised

    __float__ = __int__ = __index__ = __long__ = fail


CONVERSIONS = [
    ("float argument", "dist_cc", lambda bad: [np.zeros((2, 3)), np.ones((2, 3)), bad, 3.0], {}),
    ("int argument", "find_contact_atoms2", lambda bad: [np.zeros((2, 3)), 0.0, 1.0, bad], {}),
    ("dimension keyword", "chisq_cc", lambda bad: [np.zeros((2, 3)), np.ones((2, 3))],
     {"natm": True}),
]


@pytest.mark.parametrize("what,name,args,kw", CONVERSIONS, ids=[c[0] for c in CONVERSIONS])
def test_a_callers_exception_that_cannot_take_the_message_reaches_the_caller_as_itself(
        what, name, args, kw):
    bad = Refuses()
    kw = dict((k, bad) for k in kw)
    with pytest.raises(NeedsTwo) as info:
        getattr(ploxen, name)(*args(bad), **kw)
    assert info.value is bad.raised


class TakesTheMessage(Exception):
    pass


def test_a_callers_exception_that_can_take_the_message_gets_it():
    class Raises(object):
        def __float__(self):
            raise TakesTheMessage("own text")

    with pytest.raises(TakesTheMessage) as info:
        ploxen.dist_cc(np.zeros((2, 3)), np.ones((2, 3)), Raises(), 3.0)
    assert str(info.value) == "ploxen.dist_cc() 3rd argument (rmin) can't be converted to double"

"""The five contact routines as the plain loops that define them, in NumPy:
the same IEEE operations in the same order, vectorised over the inner loop
only, so results compare bit for bit.  Each returns what the routine returns
plus the lines it writes to standard output."""
from __future__ import absolute_import, division, print_function

import numpy as np

LINE1 = " Program error(find_contact_atoms):    insufficient dimension\n"
LINE2 = " napir exceeded maxpair!\n"


def _d2(ax, ay, az, bx, by, bz):
    dx = ax - bx
    dy = ay - by
    dz = az - bz
    return (dx * dx + dy * dy) + dz * dz


def _squares(rmin, rmax):
    with np.errstate(all="ignore"):
        return np.float64(rmin) * np.float64(rmin), np.float64(rmax) * np.float64(rmax)


def _cols(cc):
    cc = np.asarray(cc, dtype=np.float64)
    return cc[:, 0], cc[:, 1], cc[:, 2]


def find_contact_atoms(cc1, cc2, rmin, rmax):
    a, b = _squares(rmin, rmax)
    x1, y1, z1 = _cols(cc1)
    x2, y2, z2 = _cols(cc2)
    iatm = np.full(len(x2), -1, np.int32)
    n = 0
    with np.errstate(all="ignore"):
        for i in range(len(x2)):
            d2 = _d2(x1, y1, z1, x2[i], y2[i], z2[i])
            if (d2 < b).any() and not (d2 < a).any():
                iatm[n] = i
                n += 1
    return (n, iatm), []


def find_contact_atoms0(cc1, cc2, rmin, rmax, iopt):
    a, b = _squares(rmin, rmax)
    x1, y1, z1 = _cols(cc1)
    x2, y2, z2 = _cols(cc2)
    cap = len(x1) * len(x2)
    iatm = np.zeros(cap, np.int32)
    jatm = np.zeros(cap, np.int32)
    rij = np.zeros(cap, np.float64)
    n = 0
    with np.errstate(all="ignore"):
        for i in range(len(x1)):
            d2 = _d2(x1[i], y1[i], z1[i], x2, y2, z2)
            js = np.nonzero((d2 < b) & (d2 >= a))[0]
            iatm[n:n + len(js)] = i
            jatm[n:n + len(js)] = js
            rij[n:n + len(js)] = d2[js]
            n += len(js)
        if iopt == 0:
            rij[:n] = np.sqrt(rij[:n])
    return (n, iatm, jatm, rij), []


def find_contact_atoms1(cc, rad, margin):
    x, y, z = _cols(cc)
    rad = np.asarray(rad, dtype=np.float64)
    natm = len(x)
    maxpair = 10 * natm
    iatm = np.zeros(maxpair, np.int32)
    jatm = np.zeros(maxpair, np.int32)
    iatm[:natm] = -1
    jatm[:natm] = -1
    n = 0
    lines = []
    with np.errstate(all="ignore"):
        for j in range(natm):
            d2 = _d2(x[:j], y[:j], z[:j], x[j], y[j], z[j])
            s = rad[j] + rad[:j]
            for k in np.nonzero((s * s) * np.float64(margin) > d2)[0]:
                n += 1
                if n > maxpair:
                    lines.append(LINE1)
                    break
                iatm[n - 1] = k
                jatm[n - 1] = j
    return (n, iatm, jatm), lines


def find_contact_atoms2(cc, rmin, rmax, iopt):
    a, b = _squares(rmin, rmax)
    x, y, z = _cols(cc)
    natm = len(x)
    maxpair = 10 * natm
    iatm = np.zeros(maxpair, np.int32)
    jatm = np.zeros(maxpair, np.int32)
    rij = np.zeros(maxpair, np.float64)
    n = 0
    lines = []
    with np.errstate(all="ignore"):
        for i in range(natm - 1):
            d2 = _d2(x[i], y[i], z[i], x[i + 1:], y[i + 1:], z[i + 1:])
            for j in np.nonzero((d2 < b) & (d2 >= a))[0]:
                n += 1
                if n > maxpair:
                    lines.append(LINE2)
                    break
                iatm[n - 1] = i
                jatm[n - 1] = i + 1 + j
                rij[n - 1] = d2[j]
        if iopt == 0:
            stored = min(n, maxpair)
            rij[:stored] = np.sqrt(rij[:stored])
    return (n, iatm, jatm, rij), lines


def find_contact_atoms3(px, py, pz, cc, rmin, rmax, iopt):
    a, b = _squares(rmin, rmax)
    x, y, z = _cols(cc)
    iatm = np.zeros(len(x), np.int32)
    rij = np.zeros(len(x), np.float64)
    with np.errstate(all="ignore"):
        d2 = _d2(np.float64(px), np.float64(py), np.float64(pz), x, y, z)
        hit = np.nonzero((d2 < b) & (d2 >= a))[0]
        iatm[:len(hit)] = hit
        rij[:len(hit)] = d2[hit] if iopt != 0 else np.sqrt(d2[hit])
    return (len(hit), iatm, rij), []

#!/usr/bin/env python3
"""Lay a 3-D molecule flat with ploxen and draw it as a 2-D depiction.

    depict.py [MOLFILE] [--out PNG] [--maxiter N] [--pick X,Y] [--quiet]

MOLFILE is an MDL molfile (V2000) or the first record of an SD file; by
default the molecule shipped beside this script, examples/molecule.mol.

The molecule is first turned so that its flattest axis is the third one, then
laid flat by minimising the flattening energy (ploxen.flatten_func_grad) with
SciPy's L-BFGS-B: every bond is held at its length in the input, all atoms
push each other apart, and the plane force on the third coordinate is raised
in stages until the molecule lies in the plane.  The script then reports
clashes before and after (ploxen.find_contact_atoms1), how far the atoms
moved (ploxen.dist_cc, ploxen.chisq_cc), the worst bond-length deviation and
the hb energy (ploxen.hb_func) with the file's partial charges, draws the
depiction to a PNG (Pillow) and picks the atom under a raster position of the
drawing (ploxen.get_atom_at_raspos).

Partial charges come from an SD data item PARTIAL_CHARGES (or
PUBCHEM_MMFF94_PARTIAL_CHARGES) after 'M  END', in PubChem's layout; see
molfile.py.  Without one the hb energy uses zeros, and the script says so.

The helpers are importable (the tests use them); only main() prints.
"""

from __future__ import absolute_import, division, print_function

import argparse
import os
import sys
import time

# The arrays here are tiny: BLAS threads (SciPy's minimiser uses BLAS) would
# only spin and multiply the CPU time.  Must be set before NumPy loads.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import molfile  # noqa: E402  (beside this script)

try:
    import ploxen
except ImportError:  # reported by main(); the helpers stay importable
    ploxen = None

DEFAULT_MOLFILE = os.path.join(HERE, "molecule.mol")
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "build", "depict.png")

# Flattening energy.  Bonds are stiff (fb).  The pair repulsion fnb1/r^4 +
# fnb2/r^2 is weak against them, so no bond stretches by more than a few per
# cent, and mostly the long-ranged 1/r^2: it weighs distant pairs more than
# the steep 1/r^4 would, so atoms several bonds apart are kept clear instead
# of the geminal neighbours merely being spread.  The plane force fz grows
# stage by stage, so the molecule can unfold before it is pressed flat.
FB = 100.0
FNB1 = 0.5
FNB2 = 1.0
FZ_STAGES = (0.05, 0.5, 5.0, 50.0, 500.0)
MAXITER = 300           # L-BFGS-B iterations per stage

# Clash test: two atoms more than three bonds apart clash when closer than
# CLASH_FACTOR times the sum of their van der Waals radii (Bondi's, in
# angstrom): 1.44 A for two hydrogens, 2.04 A for two carbons.
CLASH_FACTOR = 0.6
VDW = {"H": 1.20, "C": 1.70, "N": 1.55, "O": 1.52, "F": 1.47, "P": 1.80,
       "S": 1.80, "Cl": 1.75, "Br": 1.85, "I": 1.98, "B": 1.92, "Si": 2.10}
VDW_DEFAULT = 1.80

# Drawing.
PIXELS_PER_A = 56.0
MARGIN = 60             # pixels around the molecule
SUPERSAMPLE = 2         # drawn this much larger, then scaled down smoothly
FILL = {"C": (200, 200, 200), "H": (255, 255, 255), "N": (143, 168, 255),
        "O": (255, 140, 140), "S": (255, 220, 90), "P": (255, 170, 60),
        "F": (150, 230, 140), "Cl": (120, 220, 120), "Br": (200, 120, 90),
        "I": (190, 120, 220)}
FILL_DEFAULT = (230, 200, 255)
PICK_TOLERANCE = 5.0    # raster units, get_atom_at_raspos's own constant


def require_ploxen():
    if ploxen is None:
        raise SystemExit(
            "depict.py: cannot import ploxen.  Build it first (make build) "
            "and put the build on PYTHONPATH, e.g.\n"
            "  PYTHONPATH=build/lib.py3 .venv/py3/bin/python examples/depict.py"
            "\nor run: make demo")


# --- molecule geometry ------------------------------------------------------

def neighbours(natm, bonds):
    """Bonded neighbours of each atom, 0-based, from 1-based bond pairs."""
    nb = [set() for _ in range(natm)]
    for a, b in bonds:
        nb[a - 1].add(b - 1)
        nb[b - 1].add(a - 1)
    return nb


def excluded_pairs(natm, bonds, depth=3):
    """0-based pairs (i < j) at most ``depth`` bonds apart.

    With the default 3 these are the 1-2, 1-3 and 1-4 pairs, which the clash
    test leaves out: their distances follow from the bond lengths and angles,
    and in a flat drawing every torsion is 0 or 180 degrees, so a 1-4 pair on
    the same side of its middle bond is close by construction.
    """
    nb = neighbours(natm, bonds)
    pairs = set()
    for i in range(natm):
        reached = {i}
        frontier = [i]
        for _ in range(depth):
            frontier = [k for j in frontier for k in nb[j] if k not in reached]
            reached.update(frontier)
        pairs.update((i, j) for j in reached if j > i)
    return pairs


def bond_lengths(coords, bonds):
    idx = np.asarray(bonds, dtype=np.intp).reshape(-1, 2) - 1
    return np.linalg.norm(coords[idx[:, 0]] - coords[idx[:, 1]], axis=1)


def orient(coords):
    """Centre the molecule and turn it (a proper rotation) so that its axes
    of largest, middle and smallest spread become the first, second and
    third coordinate."""
    centred = coords - coords.mean(axis=0)
    _, _, vt = np.linalg.svd(centred)      # vt is 3 x 3 for any natm
    if np.linalg.det(vt) < 0:
        vt[2] = -vt[2]
    return centred.dot(vt.T)


def align_in_plane(moving, target):
    """Turn and shift ``moving`` in the plane of the first two coordinates
    (third coordinate untouched) onto ``target``, least squares (Kabsch)."""
    m = moving[:, :2] - moving[:, :2].mean(axis=0)
    t = target[:, :2].mean(axis=0)
    u, _, vt = np.linalg.svd(m.T.dot(target[:, :2] - t))
    rot = u.dot(vt)
    if np.linalg.det(rot) < 0:           # a rotation, never a mirror image
        u[:, 1] = -u[:, 1]
        rot = u.dot(vt)
    out = moving.copy()
    out[:, :2] = m.dot(rot) + t
    return out


def coincident_atoms(coords, tol=1e-4):
    """Atom numbers (from 1) of the first two atoms closer than ``tol``
    (angstrom), or None."""
    for i in range(1, len(coords)):
        d = np.linalg.norm(coords[:i] - coords[i], axis=1)
        j = int(np.argmin(d))
        if d[j] < tol:
            return j + 1, i + 1
    return None


def vdw_radii(symbols):
    return np.array([VDW.get(s, VDW_DEFAULT) for s in symbols],
                    dtype=np.float64)


# --- the ploxen calls ---------------------------------------------------------

def bond_arrays(bonds, rbnd, base):
    """ibnd, jbnd, rbnd and nbnd for ploxen, atom numbers counted from
    ``base``.  With no bonds, jbnd and rbnd must still hold one entry (a
    bound of 0 counts as 1), so all three get one unused entry and nbnd = 0.
    """
    pairs = np.asarray(bonds, dtype=np.int32).reshape(-1, 2) - (1 - base)
    nbnd = len(pairs)
    if nbnd == 0:
        return (np.zeros(1, np.int32), np.zeros(1, np.int32), np.zeros(1),
                0)
    return (np.ascontiguousarray(pairs[:, 0]),
            np.ascontiguousarray(pairs[:, 1]),
            np.asarray(rbnd, dtype=np.float64), nbnd)


class FlattenProblem(object):
    """The flattening energy of one molecule as a SciPy objective.

    ploxen's flattening routines take 1-based atom numbers; an empty
    restraint list is one entry 0 (it ends the list) with one ccfix row.
    """

    def __init__(self, bonds, rbnd, fb=FB, fnb1=FNB1, fnb2=FNB2):
        self.ibnd, self.jbnd, self.rbnd, self.nbnd = bond_arrays(bonds, rbnd,
                                                                 1)
        self.ifix = np.zeros(1, dtype=np.int32)
        self.ccfix = np.zeros((1, 3), dtype=np.float64)
        self.fb, self.fnb1, self.fnb2 = fb, fnb1, fnb2
        self.fz = 0.0
        self.calls = 0
        self._last = None

    def energy_grad(self, x):
        cc = x.reshape(-1, 3)
        e, de = ploxen.flatten_func_grad(
            cc, self.ibnd, self.jbnd, self.rbnd, self.ifix, self.ccfix,
            self.fb, self.fnb1, self.fnb2, self.fz, 0.0, nbnd=self.nbnd)
        grad = np.ravel(de)          # (natm, 3) back to x's row-major order
        self.calls += 1
        self._last = (x.copy(), e, grad)
        return e, grad

    def at(self, x):
        """Energy and gradient at x, reusing the last evaluation if there."""
        if self._last is not None and np.array_equal(self._last[0], x):
            return self._last[1], self._last[2]
        return self.energy_grad(x)


def flatten(coords, bonds, stages=FZ_STAGES, maxiter=MAXITER, log=print,
            every=25):
    """Lay ``coords`` (natm, 3) flat; returns the new coordinates.

    Bonds keep the lengths they have in ``coords``.  One L-BFGS-B run per
    entry of ``stages`` (the plane force constant), at most ``maxiter``
    iterations each; progress goes to ``log`` every ``every`` iterations.
    """
    from scipy.optimize import minimize

    problem = FlattenProblem(bonds, bond_lengths(coords, bonds))
    x = np.ascontiguousarray(coords, dtype=np.float64).ravel()
    for number, fz in enumerate(stages, 1):
        problem.fz = fz
        log("stage %d/%d: plane force fz = %g" % (number, len(stages), fz))
        log("   iter        energy     |gradient|    max |z|")
        state = {"iter": 0}

        def show(xk, force=False):
            if force or state["iter"] % every == 0:
                e, g = problem.at(xk)
                log("  %5d  %12.5f  %12.5g  %9.2e" % (
                    state["iter"], e, np.linalg.norm(g),
                    np.max(np.abs(xk[2::3]))))

        def callback(xk):
            state["iter"] += 1
            show(xk)

        show(x, force=True)
        result = minimize(problem.energy_grad, x, jac=True, method="L-BFGS-B",
                          callback=callback,
                          options={"maxiter": maxiter, "gtol": 1e-7,
                                   "ftol": 1e-13})
        x = result.x
        if state["iter"] % every:
            show(x, force=True)
        if result.success:
            log("  stage %d: converged after %d iterations" % (number,
                                                             result.nit))
        else:   # the early stages only unfold; they need not converge
            log("  stage %d: iteration budget (%d) used" % (number,
                                                           result.nit))
    return x.reshape(-1, 3).copy(), problem.calls


def find_clashes(coords, radii, excluded, factor=CLASH_FACTOR):
    """Clashing pairs (i, j, distance), 0-based, from find_contact_atoms1,
    leaving out the ``excluded`` pairs.  ``overflow`` is True when ploxen's
    pair list (10 per atom) was full, so more contacts may exist."""
    cc = np.ascontiguousarray(coords, dtype=np.float64)
    n, iatm, jatm = ploxen.find_contact_atoms1(cc, radii, factor * factor)
    stored = min(n, len(iatm))
    clashes = []
    for i, j in zip(iatm[:stored], jatm[:stored]):
        i, j = int(i), int(j)
        if (i, j) not in excluded:
            clashes.append((i, j, float(np.linalg.norm(cc[i] - cc[j]))))
    return clashes, n > len(iatm)


def displacements(before, after):
    """(atom number from 1, displacement) of every atom that moved, largest
    first (dist_cc), and the RMSD over all atoms (chisq_cc)."""
    na, iatm, r = ploxen.dist_cc(before, after, 0.0, np.inf)
    moved = sorted(zip(iatm[:na].tolist(), r[:na].tolist()),
                   key=lambda item: -item[1])
    rmsd = np.sqrt(ploxen.chisq_cc(before, after) / len(before))
    return moved, rmsd


def hb_energy(coords, charges, bonds, rbnd, fb=FB):
    """hb energy with ``charges`` (0-based atom numbers; an empty restraint
    list is one entry -1 with one ccfix row)."""
    ibnd, jbnd, rbnd, nbnd = bond_arrays(bonds, rbnd, 0)
    return ploxen.hb_func(
        np.ascontiguousarray(coords, dtype=np.float64),
        np.asarray(charges, dtype=np.float64), ibnd, jbnd, rbnd,
        np.array([-1], dtype=np.int32), np.zeros((1, 3)), fb, 0.0,
        nbnd=nbnd)


def pick(x, y, raster, order):
    """The atom number (from 1) drawn at raster position (x, y), or -1.

    ``raster`` holds the pixel position of every atom; ``order`` lists the
    0-based atoms in drawing order.  get_atom_at_raspos takes the first hit
    in list order, so the candidates go in reverse drawing order: the atom
    drawn on top wins.
    """
    top_first = np.asarray(order, dtype=np.intp)[::-1]
    return ploxen.get_atom_at_raspos(
        float(x), float(y), (top_first + 1).astype(np.int32),
        np.ascontiguousarray(raster[top_first, 0], dtype=np.float64),
        np.ascontiguousarray(raster[top_first, 1], dtype=np.float64))


# --- drawing -----------------------------------------------------------------

def raster_layout(xy, scale=PIXELS_PER_A, margin=MARGIN, max_side=1600):
    """Pixel positions (x right, y down) of plane coordinates ``xy`` and the
    picture size (width, height)."""
    lo, hi = xy.min(axis=0), xy.max(axis=0)
    span = np.maximum(hi - lo, 1e-6)
    scale = min(scale, (max_side - 2 * margin) / span.max())
    width = int(np.ceil(span[0] * scale)) + 2 * margin
    height = int(np.ceil(span[1] * scale)) + 2 * margin + 40  # room for text
    raster = np.empty((len(xy), 2))
    raster[:, 0] = margin + (xy[:, 0] - lo[0]) * scale
    raster[:, 1] = margin + 30 + (hi[1] - xy[:, 1]) * scale
    return raster, (width, height)


def drawing_order(symbols):
    """Hydrogens first, so that heavier atoms are drawn over them."""
    return sorted(range(len(symbols)), key=lambda i: (symbols[i] != "H", i))


def atom_radius(symbol):
    return 9.0 if symbol == "H" else 14.0


def default_pick(raster, symbols):
    """A raster position beside an atom near the middle of the picture: the
    hetero atom nearest the centre (any atom if there is none), 3 pixels
    right and 2 up of its centre, well inside the pick tolerance."""
    centre = raster.mean(axis=0)
    candidates = [i for i, s in enumerate(symbols) if s not in ("C", "H")]
    if not candidates:
        candidates = list(range(len(symbols)))
    best = min(candidates, key=lambda i: np.sum((raster[i] - centre) ** 2))
    return raster[best, 0] + 3.0, raster[best, 1] - 2.0


def free_direction(raster, i, partners):
    """Unit vector from atom i into the widest gap between its bonds (down
    and to the right when it has none), where its number label goes."""
    if not partners:
        return np.array([0.7071, 0.7071])
    angles = sorted(np.arctan2(raster[j, 1] - raster[i, 1],
                               raster[j, 0] - raster[i, 0]) for j in partners)
    gaps = [(angles[(k + 1) % len(angles)] - angles[k]) % (2 * np.pi)
            or 2 * np.pi for k in range(len(angles))]
    k = int(np.argmax(gaps))
    mid = angles[k] + gaps[k] / 2.0
    return np.array([np.cos(mid), np.sin(mid)])


def _font(size):
    from PIL import ImageFont
    try:
        return ImageFont.load_default(size=size)
    except TypeError:    # Pillow before 10.1: one small bitmap font
        return ImageFont.load_default()


def draw(path, mol, raster, size, order, picked=None, pick_at=None,
         title="", caption=""):
    """Draw atoms as labelled circles and bonds as lines to a PNG."""
    from PIL import Image, ImageDraw

    k = SUPERSAMPLE
    img = Image.new("RGB", (size[0] * k, size[1] * k), (255, 255, 255))
    pen = ImageDraw.Draw(img)
    pos = raster * k
    grey = (60, 60, 60)
    for (a, b), bond_order in zip(mol.bonds, mol.orders):
        p, q = pos[a - 1], pos[b - 1]
        direction = q - p
        length = np.hypot(direction[0], direction[1])
        normal = (np.array([-direction[1], direction[0]]) / length
                  if length > 0 else np.zeros(2))
        lines = {2: (-1, 1), 3: (-2, 0, 2)}.get(int(bond_order), (0,))
        for off in lines:
            shift = normal * off * 3.5 * k
            pen.line([tuple(p + shift), tuple(q + shift)], fill=grey,
                     width=int(2.5 * k))
    font_heavy, font_h = _font(15 * k), _font(11 * k)
    font_num = _font(10 * k)
    partners = neighbours(mol.natm, mol.bonds)
    for i in order:
        symbol = mol.symbols[i]
        r = atom_radius(symbol) * k
        x, y = pos[i]
        pen.ellipse([x - r, y - r, x + r, y + r],
                    fill=FILL.get(symbol, FILL_DEFAULT), outline=grey,
                    width=int(1.5 * k))
        font = font_h if symbol == "H" else font_heavy
        pen.text((x, y), symbol, fill=(0, 0, 0), font=font, anchor="mm")
        if symbol != "H":
            at = pos[i] + free_direction(raster, i, partners[i]) * (r + 7 * k)
            pen.text(tuple(at), str(i + 1), fill=(90, 90, 90), font=font_num,
                     anchor="mm")
    red = (220, 30, 30)
    if picked is not None and picked > 0:
        x, y = pos[picked - 1]
        r = (atom_radius(mol.symbols[picked - 1]) + 5) * k
        pen.ellipse([x - r, y - r, x + r, y + r], outline=red,
                    width=int(3 * k))
    if pick_at is not None:
        # The pick square (hits lie strictly inside it), a dot on the exact
        # position, and ticks outside the square that lead the eye to it.
        x, y = pick_at[0] * k, pick_at[1] * k
        t = PICK_TOLERANCE * k
        pen.rectangle([x - t, y - t, x + t, y + t], outline=red, width=k)
        pen.ellipse([x - k, y - k, x + k, y + k], fill=red)
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            pen.line([(x + dx * 1.6 * t, y + dy * 1.6 * t),
                      (x + dx * 3.2 * t, y + dy * 3.2 * t)], fill=red,
                     width=2 * k)
    pen.text((12 * k, 10 * k), title, fill=(0, 0, 0), font=_font(14 * k))
    pen.text((12 * k, (size[1] - 26) * k), caption, fill=red,
             font=_font(13 * k))
    img = img.resize(size, Image.LANCZOS)
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        os.makedirs(directory)
    img.save(path)


# --- the whole job -----------------------------------------------------------

def run(path=DEFAULT_MOLFILE, out=DEFAULT_OUT, maxiter=MAXITER, pick_at=None,
        log=print, progress=None, every=25):
    """Read, flatten, report, draw and pick; returns a dict of the results.

    Report lines go to ``log``, the minimiser's progress to ``progress``
    (default: ``log``; pass ``lambda line: None`` to leave it out)."""
    if progress is None:
        progress = log
    require_ploxen()
    started = time.time()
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

    same = coincident_atoms(mol.coords)
    if same:
        raise molfile.MolfileError(
            "%s: atoms %d and %d are at the same position; the flattening "
            "energy is infinite there" % (os.path.basename(path), same[0],
                                          same[1]))
    start = orient(mol.coords)        # a rigid turn: the shape is the input's
    rbnd = bond_lengths(start, mol.bonds)
    log("input thickness: rms third coordinate %.3f A after turning the "
        "flattest axis to it" % np.sqrt(np.mean(start[:, 2] ** 2)))
    radii = vdw_radii(mol.symbols)
    excluded = excluded_pairs(mol.natm, mol.bonds)
    projected = start.copy()
    projected[:, 2] = 0.0
    clashes_in, _ = find_clashes(start, radii, excluded)
    clashes_proj, _ = find_clashes(projected, radii, excluded)

    progress("")
    flat, calls = flatten(start, mol.bonds, maxiter=maxiter, log=progress,
                          every=every)
    flat = align_in_plane(flat, start)
    clashes_out, overflow = find_clashes(flat, radii, excluded)
    moved, rmsd = displacements(start, flat)
    dev = (bond_lengths(flat, mol.bonds) - rbnd) / rbnd
    worst = int(np.argmax(np.abs(dev))) if len(dev) else None
    hb_in = hb_energy(start, charges, mol.bonds, rbnd)
    hb_out = hb_energy(flat, charges, mol.bonds, rbnd)
    max_z = float(np.max(np.abs(flat[:, 2])))

    def name(i):
        return "%s%d" % (mol.symbols[i], i + 1)

    def clash_text(clashes):
        if not clashes:
            return "none"
        return ", ".join("%s-%s %.2f A" % (name(i), name(j), d)
                         for i, j, d in clashes[:6]) + (
            " ..." if len(clashes) > 6 else "")

    log("")
    log("clashes (closer than %.1f x the sum of van der Waals radii, "
        "atoms more than 3 bonds apart):" % CLASH_FACTOR)
    log("  3-D input:          %2d  %s" % (len(clashes_in),
                                           clash_text(clashes_in)))
    log("  input projected:    %2d  %s" % (len(clashes_proj),
                                           clash_text(clashes_proj)))
    log("  flattened:          %2d  %s" % (len(clashes_out),
                                           clash_text(clashes_out)))
    if overflow:
        log("  (the contact list was full; there may be more)")
    log("atoms moved (dist_cc): %d of %d; RMSD %.3f A (chisq_cc)"
        % (len(moved), mol.natm, rmsd))
    log("  most: " + ", ".join("%s %.2f A" % (name(a - 1), r)
                               for a, r in moved[:5]))
    far = sum(1 for _, r in moved if r > 1.0)
    log("  more than 1 A: %d atoms, 0.5 to 1 A: %d, below 0.5 A: %d"
        % (far, sum(1 for _, r in moved if 0.5 < r <= 1.0),
           mol.natm - far - sum(1 for _, r in moved if 0.5 < r <= 1.0)))
    if worst is not None:
        a, b = mol.bonds[worst]
        log("worst bond: %s-%s %.3f A against %.3f A (%+.2f%%)"
            % (name(a - 1), name(b - 1), rbnd[worst] * (1 + dev[worst]),
               rbnd[worst], 100 * dev[worst]))
    log("max |third coordinate|: %.2e A" % max_z)
    log("hb energy (hb_func, fb = %g): input %.4f, flattened %.4f"
        % (FB, hb_in, hb_out))

    raster, size = raster_layout(flat[:, :2])
    order = drawing_order(mol.symbols)
    if pick_at is None:
        pick_at = default_pick(raster, mol.symbols)
    picked = pick(pick_at[0], pick_at[1], raster, order)
    if picked > 0:
        what = "atom %d (%s)" % (picked, mol.symbols[picked - 1])
        log("picked at raster (%.1f, %.1f): %s, drawn at (%.1f, %.1f)"
            % (pick_at[0], pick_at[1], what, raster[picked - 1, 0],
               raster[picked - 1, 1]))
    else:
        what = "no atom"
        log("picked at raster (%.1f, %.1f): no atom within %g pixels"
            % (pick_at[0], pick_at[1], PICK_TOLERANCE))
    title = "%s: %d atoms, %d bonds, laid flat by ploxen" % (
        mol.name or os.path.basename(path), mol.natm, mol.nbnd)
    caption = "pick at (%.0f, %.0f): %s" % (pick_at[0], pick_at[1], what)
    draw(out, mol, raster, size, order, picked, pick_at, title, caption)
    elapsed = time.time() - started
    log("")
    log("wrote %s (%d x %d pixels)" % (out, size[0], size[1]))
    log("summary: %d atoms laid flat in %d energy evaluations, %.1f s; "
        "worst bond %+.2f%%, max |z| %.1e A, clashes %d -> %d, picked %s"
        % (mol.natm, calls, elapsed,
           100 * dev[worst] if worst is not None else 0.0, max_z,
           len(clashes_proj), len(clashes_out), what))
    return {"molecule": mol, "start": start, "flat": flat, "rbnd": rbnd,
            "bond_deviation": dev, "max_abs_z": max_z,
            "clashes_input": clashes_in, "clashes_projected": clashes_proj,
            "clashes": clashes_out, "moved": moved, "rmsd": rmsd,
            "hb_input": hb_in, "hb_flat": hb_out, "raster": raster,
            "pick_at": pick_at, "picked": picked, "png": out,
            "seconds": elapsed}


def parse_pick(text):
    try:
        x, y = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("expected X,Y in pixels, got %r"
                                         % text)
    return x, y


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Lay a 3-D molecule flat with ploxen and draw it.")
    parser.add_argument("molfile", nargs="?", default=DEFAULT_MOLFILE,
                        help="V2000 molfile or SD file (default: the shipped "
                             "molecule.mol)")
    parser.add_argument("--out", default=DEFAULT_OUT,
                        help="PNG to write (default: build/depict.png)")
    parser.add_argument("--maxiter", type=int, default=MAXITER,
                        help="L-BFGS-B iterations per stage (default: "
                             "%(default)s)")
    parser.add_argument("--pick", type=parse_pick, default=None,
                        metavar="X,Y",
                        help="raster position to pick, in pixels of the PNG "
                             "(default: beside an atom near the middle)")
    parser.add_argument("--quiet", action="store_true",
                        help="leave out the minimiser's progress lines")
    args = parser.parse_args(argv)
    progress = (lambda line: None) if args.quiet else print
    try:
        run(args.molfile, args.out, args.maxiter, args.pick, print, progress)
    except molfile.MolfileError as exc:
        print("depict.py: %s" % exc, file=sys.stderr)
        return 2
    except (IOError, OSError) as exc:
        print("depict.py: %s" % exc, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""One record: lay it out, report what ploxen's routines say about the
drawing (how far atoms moved, the hb energy, the atom at a raster
position), draw and write the picture."""

import copy
import os
import time

import numpy as np
import ploxen

from . import drawing, molfile, stereo
from .checks import CLASH, clashes
from .layout import MAXITER, STAGES, LayoutError, layout, orient
from .paths import check_out_name
from .rings import components, neighbours


class RecordError(molfile.MolfileError):
    """A record that cannot be laid out or drawn; names it."""

    def __init__(self, number, name, message):
        molfile.MolfileError.__init__(self, message)
        self.number, self.name = number, name


FB_HB = 100.0           # bond force constant of the reported hb energy
PICK_TOLERANCE = 5.0    # raster units, get_atom_at_raspos's own constant


def displacements(before, after):
    """(atom number from 1, displacement) of every atom that moved, largest
    first (dist_cc), and the RMSD over all atoms (chisq_cc)."""
    before = np.ascontiguousarray(before, dtype=np.float64)
    after = np.ascontiguousarray(after, dtype=np.float64)
    na, iatm, r = ploxen.dist_cc(before, after, 0.0, np.inf)
    moved = sorted(zip(iatm[:na].tolist(), r[:na].tolist()),
                   key=lambda item: -item[1])
    rmsd = np.sqrt(ploxen.chisq_cc(before, after) / len(before))
    return moved, rmsd


def hb_energy(coords, charges, bonds, rbnd, fb=FB_HB):
    """hb energy with ``charges`` (0-based atom numbers; an empty restraint
    list is one entry -1 with one ccfix row; no bonds, one unused entry)."""
    pairs = np.asarray(bonds, dtype=np.int32).reshape(-1, 2) - 1
    nbnd = len(pairs)
    if nbnd == 0:
        ib, jb, rb = np.zeros(1, np.int32), np.zeros(1, np.int32), \
            np.zeros(1)
    else:
        ib, jb = (np.ascontiguousarray(pairs[:, 0]),
                  np.ascontiguousarray(pairs[:, 1]))
        rb = np.asarray(rbnd, dtype=np.float64)
    return ploxen.hb_func(
        np.ascontiguousarray(coords, dtype=np.float64),
        np.asarray(charges, dtype=np.float64), ib, jb, rb,
        np.array([-1], dtype=np.int32), np.zeros((1, 3)), fb, 0.0,
        nbnd=nbnd)


def pick(x, y, raster, order):
    """The atom number (from 1) drawn at raster position (x, y), or -1.

    ``order`` lists the 0-based atoms in drawing order; get_atom_at_raspos
    takes the first hit in list order, so the candidates go in reverse
    drawing order: the atom drawn on top wins."""
    top_first = np.asarray(order, dtype=np.intp)[::-1]
    return ploxen.get_atom_at_raspos(
        float(x), float(y), (top_first + 1).astype(np.int32),
        np.ascontiguousarray(raster[top_first, 0], dtype=np.float64),
        np.ascontiguousarray(raster[top_first, 1], dtype=np.float64))


def drawing_order(symbols):
    """Hydrogens first, so that heavier atoms are drawn over them."""
    return sorted(range(len(symbols)), key=lambda i: (symbols[i] != "H", i))


def default_pick(raster, symbols):
    """A raster position beside the hetero atom nearest the picture's
    centre (any atom if there is none): 3 pixels right, 2 up."""
    centre = raster.mean(axis=0)
    candidates = [i for i, s in enumerate(symbols) if s not in ("C", "H")]
    if not candidates:
        candidates = list(range(len(symbols)))
    best = min(candidates, key=lambda i: np.sum((raster[i] - centre) ** 2))
    return raster[best, 0] + 3.0, raster[best, 1] - 2.0


def apart(mol):
    """``mol`` with each fragment that comes closer than two bonds to the
    others in 3-D moved beside them (a copy; ``mol`` itself when none
    does).

    Toolkits embed every fragment about the origin, so a salt's counter-ion
    or the rings of a sandwich complex written without their metal bonds
    share points with one another; each fragment keeps its own shape (and
    so its stereo), only its place changes."""
    parts = components(mol.natm, neighbours(mol.natm, mol.bonds))
    if len(parts) < 2:
        return mol
    cc = np.array(mol.coords, dtype=np.float64)
    with np.errstate(over="ignore", invalid="ignore"):
        lengths = (np.linalg.norm(cc[mol.bonds[:, 0] - 1] -
                                  cc[mol.bonds[:, 1] - 1], axis=1)
                   if mol.nbnd else np.zeros(0))
    unit = float(np.mean(lengths)) if mol.nbnd else 1.5
    if not np.isfinite(unit) or unit <= 0.0:
        return mol      # the layout refuses such coordinates itself
    parts.sort(key=lambda p: -len(p))
    placed = list(parts[0])
    moved = False
    for part in parts[1:]:
        mine, theirs = cc[part], cc[placed]
        near = min(float(np.min(np.linalg.norm(
            mine[k:k + 64, None] - theirs[None], axis=2)))
            for k in range(0, len(mine), 64))
        if near < 2.0 * unit:
            cc[part, 0] += theirs[:, 0].max() - mine[:, 0].min() + 1.5 * unit
            moved = True
        placed.extend(part)
    if not moved:
        return mol
    out = copy.copy(mol)
    out.coords = cc
    return out


def lay_out(mol, maxiter=MAXITER):
    """The layout of ``mol`` and its seconds."""
    started = time.perf_counter()
    result = layout(apart(mol), maxiter=maxiter)
    return result, time.perf_counter() - started


def title_of(mol, fallback):
    name = mol.name or fallback
    return "%s: %d atoms, %d bonds" % (name, mol.natm, mol.nbnd)


def run(path, out, maxiter=MAXITER,
        pick_at=None, log=print, progress=None):
    """Lay out the first record of ``path``, report, draw and pick; returns
    a dict of the results.  Report lines go to ``log``, the stages to
    ``progress`` (default ``log``)."""
    if progress is None:
        progress = log
    check_out_name(out)
    records = molfile.sd_records(path)
    if not records:
        raise molfile.MolfileError("%s: no records" % path)
    number, first_line, lines = records[0]
    name = lines[0].strip() if lines else ""
    try:
        mol = molfile.parse_molfile(lines, os.path.basename(path), first_line)
    except molfile.MolfileError as exc:
        raise RecordError(number, name, str(exc))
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
    try:
        result, seconds = lay_out(mol, maxiter)
    except LayoutError as exc:
        raise RecordError(number, name, "%s: %s"
                          % (os.path.basename(path), exc))
    for number, ((fz, budget), (nit, done)) in enumerate(
            zip(STAGES, result.stages), 1):
        progress("stage %d/%d: plane force fz = %g, %d iterations%s"
                 % (number, len(STAGES), fz, nit,
                    "" if done else " (iteration budget used)"))
    log("rings: %d (%d drawn as regular polygons); %d distance restraints; "
        "%d energy evaluations; %.1f ms"
        % (len(result.rings), len(result.polygons), result.restraints,
           result.calls, 1e3 * seconds))
    flat = np.zeros((mol.natm, 3))
    flat[:, :2] = result.xy
    start = orient(mol.coords)
    start[:, :2] -= start[:, :2].mean(axis=0)
    projected = start.copy()
    projected[:, 2] = 0.0
    moved, rmsd = displacements(projected, flat)
    lengths = (np.linalg.norm(flat[mol.bonds[:, 0] - 1] -
                              flat[mol.bonds[:, 1] - 1], axis=1)
               if mol.nbnd else np.zeros(0))
    rbnd = (np.linalg.norm(mol.coords[mol.bonds[:, 0] - 1] -
                           mol.coords[mol.bonds[:, 1] - 1], axis=1)
            if mol.nbnd else np.zeros(0))
    excluded = set((int(min(a, b)) - 1, int(max(a, b)) - 1)
                   for a, b in mol.bonds)
    clashes_proj = clashes(projected[:, :2] / result.unit, excluded)
    log("clashes (atoms not bonded closer than %.1f bond): input projected "
        "%d, drawn %d; crossing bonds drawn: %d"
        % (CLASH, len(clashes_proj), len(result.clashes),
           len(result.crossings)))
    log("atoms moved from the projected conformer (dist_cc): %d of %d; "
        "RMSD %.3f A (chisq_cc)" % (len(moved), mol.natm, rmsd))
    if len(lengths):
        log("drawn bond length %.3f A, spread %.1f%%"
            % (lengths.mean(), 100 * lengths.std() / lengths.mean()))
    hb_in = hb_energy(mol.coords, charges, mol.bonds, rbnd)
    hb_out = hb_energy(flat, charges, mol.bonds, rbnd)
    log("hb energy (hb_func, fb = %g): input %.4f, drawn %.4f"
        % (FB_HB, hb_in, hb_out))

    graph = stereo.Graph.of(mol)
    centres = stereo.find_centres(graph, coords=mol.coords)
    marks, missed = stereo.wedges(graph, mol.coords, result.xy, centres,
                                  mol.bond_stereo)
    hashed = sum(1 for _, flag in marks.values() if flag == stereo.DOWN)
    log("stereo: %d centres drawn (%d wedges, %d hashed)%s; %d stereo double "
        "bonds, %s" % (
            len(marks), len(marks) - hashed, hashed,
            (", %d without a mark (atoms %s)" % (len(missed), ", ".join(
                str(c.atom + 1) for c in missed))) if missed else "",
            len(stereo.stereo_double_bonds(graph)),
            "all drawn cis/trans as in 3-D" if not result.ez_flipped else
            "drawn with the other cis/trans: bonds %s" % ", ".join(
                str(k + 1) for k in result.ez_flipped)))

    title = title_of(mol, os.path.basename(path))
    pic = drawing.Picture(mol, result.xy, title, marks=marks)
    order = drawing_order(mol.symbols)
    if pick_at is None:
        pick_at = default_pick(pic.raster, mol.symbols)
    width, height = pic.size
    inside = 0 <= pick_at[0] < width and 0 <= pick_at[1] < height
    picked = pick(pick_at[0], pick_at[1], pic.raster, order)
    if picked > 0:
        what = "atom %d (%s)" % (picked, mol.symbols[picked - 1])
        log("picked at raster (%.1f, %.1f): %s, drawn at (%.1f, %.1f)"
            % (pick_at[0], pick_at[1], what, pic.raster[picked - 1, 0],
               pic.raster[picked - 1, 1]))
    else:
        what = "no atom"
        log("picked at raster (%.1f, %.1f): no atom within %g pixels%s"
            % (pick_at[0], pick_at[1], PICK_TOLERANCE,
               "" if inside else "; the position is outside the %d x %d "
               "picture" % (width, height)))
    pic.set_caption("pick at (%.0f, %.0f): %s" % (pick_at[0], pick_at[1],
                                                   what), picked, pick_at)
    try:
        drawing.write(out, pic)
    except (IOError, OSError) as exc:
        raise RecordError(number, name, "cannot write the picture: %s" % exc)
    log("wrote %s (%d x %d pixels)" % (out, pic.size[0], pic.size[1]))
    return {"molecule": mol, "layout": result, "xy": result.xy,
            "moved": moved, "rmsd": rmsd, "hb_input": hb_in,
            "hb_flat": hb_out, "raster": pic.raster, "size": pic.size,
            "pick_at": pick_at, "picked": picked, "out": out,
            "seconds": seconds}

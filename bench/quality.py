"""How a chemist would judge a 2-D depiction, as numbers.

Computed from the coordinates alone, the same way for any layout method
(bench/depiction.py compares the demo with RDKit's depictions):

- ring regularity: the standard deviation of the internal angles of each
  5- and 6-membered ring (and of the aromatic ones apart);
- straight chain atoms: heavy atoms with exactly two heavy neighbours, not
  sp, drawn with an angle above 170 degrees;
- crossings of heavy-atom bonds, and clashes (two atoms not bonded to each
  other closer than 0.4 x the mean heavy bond);
- the coefficient of variation of the heavy-atom bond lengths;
- fragments: the distance from each smaller fragment to the nearest atom
  of another one, in mean bonds;
- faithfulness to the 3-D conformer: the Procrustes RMS of the heavy atoms
  (both scaled to a mean heavy bond of 1, then the drawing turned, shifted
  and scaled onto the conformer; a flat drawing turned over is a rotation
  in 3-D), the same without the scale ("rigid"), and Spearman's rho of all
  heavy-atom pair distances, 2-D against 3-D;
- E/Z: double bonds outside small rings whose substituents changed side.
"""

from __future__ import absolute_import, division, print_function

import math

import numpy as np

from ploxen_depict import restraints, rings

CLASH_FACTOR = 0.4
STRAIGHT = 170.0


def _angle(a, b, c):
    u, v = a - b, c - b
    nu, nv = np.linalg.norm(u), np.linalg.norm(v)
    if nu == 0 or nv == 0:
        return 0.0
    return math.degrees(math.acos(max(-1.0, min(1.0, u.dot(v) / nu / nv))))


def ring_angle_std(xy, ring):
    n = len(ring)
    return float(np.std([_angle(xy[ring[k - 1]], xy[ring[k]],
                                xy[ring[(k + 1) % n]]) for k in range(n)]))


def kekule_aromatic(mol, ring_list):
    """Six-rings with three double bonds inside the ring (no toolkit)."""
    double = set()
    for (a, b), o in zip(mol.bonds, mol.orders):
        if o == 2:
            double.add((min(a, b) - 1, max(a, b) - 1))
    out = []
    for ring in ring_list:
        if len(ring) != 6:
            continue
        inner = sum(1 for k in range(6)
                    if (min(ring[k - 1], ring[k]),
                        max(ring[k - 1], ring[k])) in double)
        if inner == 3:
            out.append(set(ring))
    return out


def _segments_cross(p, q, r, s):
    def o(a, b, c):
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    return o(r, s, p) * o(r, s, q) < 0 and o(p, q, r) * o(p, q, s) < 0


def _spearman(a, b):
    from scipy.stats import spearmanr
    if np.all(a == a[0]):
        # every drawn distance alike (cyclopropane's triangle): no drawing
        # orders them better
        return 1.0
    return float(spearmanr(a, b).correlation)


def statistics(mol, xy, aromatic=None):
    """A dict of the statistics of one layout ``xy`` (natm x 2) of ``mol``."""
    xy = np.asarray(xy, dtype=np.float64)[:, :2]
    nb = rings.neighbours(mol.natm, mol.bonds)
    heavy = np.array([s != "H" for s in mol.symbols])
    ring_list = rings.rings(mol.natm, nb)
    if aromatic is None:
        aromatic = kekule_aromatic(mol, ring_list)
    order_of = {}
    for (a, b), o in zip(mol.bonds, mol.orders):
        order_of[(int(min(a, b)) - 1, int(max(a, b)) - 1)] = int(o)
    hb = [(i, j) for i, j in order_of if heavy[i] and heavy[j]]
    lengths = np.array([np.linalg.norm(xy[i] - xy[j]) for i, j in hb])
    mean_bond = float(lengths.mean()) if len(hb) else 1.0
    out = {}
    stds = [ring_angle_std(xy, r) for r in ring_list if len(r) in (5, 6)]
    arom = [ring_angle_std(xy, r) for r in ring_list
            if set(r) in aromatic]
    out["ring_stds"] = stds
    out["aromatic_stds"] = arom
    out["ring_std_median"] = float(np.median(stds)) if stds else 0.0
    # straight chain atoms
    straight = chain = 0
    for i in range(mol.natm):
        if not heavy[i]:
            continue
        hn = [j for j in nb[i] if heavy[j]]
        if len(hn) != 2 or restraints._sp_atom(i, [hn if k == i else nb[k]
                                               for k in range(mol.natm)],
                                           order_of):
            continue
        chain += 1
        if _angle(xy[hn[0]], xy[i], xy[hn[1]]) > STRAIGHT:
            straight += 1
    out["straight"], out["chain_atoms"] = straight, chain
    # crossings of heavy bonds
    cross = 0
    for u in range(len(hb)):
        a, b = hb[u]
        for v in range(u + 1, len(hb)):
            c, d = hb[v]
            if len({a, b, c, d}) == 4 and _segments_cross(xy[a], xy[b],
                                                          xy[c], xy[d]):
                cross += 1
    out["crossings"] = cross
    # clashes: any two atoms not bonded to each other
    clash = 0
    dist = np.linalg.norm(xy[:, None] - xy[None], axis=2)
    for i in range(mol.natm):
        for j in range(i + 1, mol.natm):
            if (i, j) not in order_of and dist[i, j] < CLASH_FACTOR * \
                    mean_bond:
                clash += 1
    out["clashes"] = clash
    out["bond_cv"] = (float(lengths.std() / lengths.mean())
                      if len(hb) > 1 else 0.0)
    # fragments
    parts = rings.components(mol.natm, nb)
    far = 0.0
    if len(parts) > 1:
        biggest = max(range(len(parts)), key=lambda k: len(parts[k]))
        for k, part in enumerate(parts):
            if k == biggest:
                continue
            others = [i for i in range(mol.natm) if i not in set(part)]
            far = max(far, float(dist[np.ix_(part, others)].min())
                      / mean_bond)
    out["fragment_distance"] = far
    out["fragments"] = len(parts)
    # faithfulness (heavy atoms)
    h = np.nonzero(heavy)[0]
    p3 = mol.coords[h]
    l3 = np.array([np.linalg.norm(mol.coords[i] - mol.coords[j])
                   for i, j in hb])
    if len(h) >= 3 and len(hb):
        a = p3 / l3.mean()
        b = np.zeros((len(h), 3))
        b[:, :2] = xy[h] / mean_bond
        a = a - a.mean(axis=0)
        b = b - b.mean(axis=0)
        u, _, vt = np.linalg.svd(b.T.dot(a))
        d = np.sign(np.linalg.det(u.dot(vt))) or 1.0
        rot = u.dot(np.diag([1.0, 1.0, d])).dot(vt)
        turned = b.dot(rot)
        out["rigid_rms"] = float(np.sqrt(np.mean(np.sum(
            (turned - a) ** 2, axis=1))))
        # Procrustes proper: also the best uniform scale of the drawing.
        scale = float(np.sum(turned * a) / np.sum(turned * turned))
        out["procrustes"] = float(np.sqrt(np.mean(np.sum(
            (scale * turned - a) ** 2, axis=1))))
        iu = np.triu_indices(len(h), 1)
        d3 = np.linalg.norm(p3[:, None] - p3[None], axis=2)[iu]
        # distances equal but for rounding (a regular polygon's) rank as
        # ties, not in the order the last bits give them
        d2 = np.round(dist[np.ix_(h, h)][iu] / mean_bond, 9)
        out["spearman"] = _spearman(d2, d3)
    else:
        out["procrustes"] = out["rigid_rms"] = 0.0
        out["spearman"] = 1.0
    # E/Z
    small = set()
    for ring in ring_list:
        if len(ring) < 8:
            for k in range(len(ring)):
                small.add((min(ring[k - 1], ring[k]),
                           max(ring[k - 1], ring[k])))
    inverted = 0
    for (b, c), o in order_of.items():
        if o != 2 or (b, c) in small:
            continue
        for a in nb[b]:
            for d in nb[c]:
                if a in (b, c) or d in (b, c) or a == d:
                    continue
                phi = restraints.dihedral(mol.coords[a], mol.coords[b],
                                      mol.coords[c], mol.coords[d])
                cis3 = abs(phi) < math.pi / 2
                e = xy[c] - xy[b]

                def side(p):
                    v = p - xy[b]
                    return e[0] * v[1] - e[1] * v[0]
                cis2 = side(xy[a]) * side(xy[d]) > 0
                inverted += int(cis3 != cis2)
    out["ez_inverted"] = inverted
    return out


def table(stats, methods):
    """The comparison table (Markdown) of per-molecule statistics."""
    def med(m, key):
        return float(np.median([s[key] for s in stats[m]]))

    def allof(m, key):
        return [v for s in stats[m] for v in s[key]]

    rows = []
    chain = sum(s["chain_atoms"] for s in stats[methods[0]])
    frag = [s for s in stats[methods[0]] if s["fragments"] > 1]
    rows.append(("median internal-angle std of 5/6-rings",
                 lambda m: "%.1f°" % float(np.median(allof(m, "ring_stds")
                                                     or [0]))))
    rows.append(("median internal-angle std of aromatic rings",
                 lambda m: "%.1f°" % float(np.median(allof(m, "aromatic_stds")
                                                     or [0]))))
    rows.append(("straight chain atoms (two heavy neighbours, not sp, "
                 "drawn > 170°), of %d" % chain,
                 lambda m: "%d" % sum(s["straight"] for s in stats[m])))
    rows.append(("molecules with a crossing of heavy-atom bonds",
                 lambda m: "%d" % sum(1 for s in stats[m]
                                      if s["crossings"])))
    rows.append(("molecules with a clash (non-bonded pair < 0.4 × mean "
                 "bond)", lambda m: "%d" % sum(1 for s in stats[m]
                                               if s["clashes"])))
    rows.append(("median heavy-bond length CV",
                 lambda m: "%.3f" % med(m, "bond_cv")))
    rows.append(("fragments (%d salts/hydrates): worst distance to the "
                 "nearest other atom / mean bond" % len(frag),
                 lambda m: "%.1f" % max([s["fragment_distance"]
                                         for s in stats[m]] or [0])))
    rows.append(("double bonds with E/Z inverted",
                 lambda m: "%d" % sum(s["ez_inverted"] for s in stats[m])))
    rows.append(("faithfulness: Procrustes RMS to the 3-D heavy atoms / "
                 "mean bond (median)", lambda m: "%.2f" % med(m, "procrustes")))
    rows.append(("the same, rigid (no scale fitted)",
                 lambda m: "%.2f" % med(m, "rigid_rms")))
    rows.append(("Spearman ρ of 2-D vs 3-D pair distances (median)",
                 lambda m: "%.3f" % med(m, "spearman")))
    rows.append(("median layout time",
                 lambda m: "%.1f ms" % (1e3 * med(m, "seconds"))))
    out = ["| statistic | " + " | ".join(methods) + " |",
           "|---|" + "---|" * len(methods)]
    for label, fn in rows:
        out.append("| %s | %s |" % (label, " | ".join(fn(m)
                                                      for m in methods)))
    return "\n".join(out)

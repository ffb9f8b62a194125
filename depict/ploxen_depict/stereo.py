"""Stereo of a depiction, taken from the 3-D conformer and the bond graph.

A drawing made flat from a conformer loses the configuration of its
stereocentres unless some bonds are drawn as wedges.  This module works that
out without any chemistry toolkit:

* :func:`symmetry_classes` ranks the atoms by an iterated refinement of
  neighbour invariants (element, degree, hydrogens, charge, ring membership,
  then the ranks of the neighbours with their bond orders) until the
  partition is stable, the Morgan-style extended connectivity; where a
  centre has two tied neighbours, :func:`equivalent` breaks the tie one way
  and the other (one atom set apart, the rest refined again) and tells them
  apart when the two refine differently (ring systems that refinement alone
  cannot separate).
* :func:`find_centres` lists the tetrahedral centres: carbon (and Si, Ge, Sn)
  with four single bonds, quaternary N+ (not an amine, which inverts; a
  bridgehead one is fixed by the other centres of its rings), B- with four,
  P and As with four neighbours (phosphates, phosphonium; not phosphines,
  which a reader of the conformer does not count), S and Se with three
  (sulfoxides, sulfonium) or four (sulfoximines); a centre is stereogenic
  when its neighbours (an implicit hydrogen or the lone pair counted) have pairwise
  different ranks.  Ring atoms whose two equal neighbours are the two ways
  round a ring that holds another such atom (cis/trans-1,4-disubstituted
  cyclohexanes) and atoms whose two equal branches hold stereocentres
  (pseudo-asymmetric ones) are kept too: a reader that judges them not
  stereogenic just ignores their wedge, while a centre left out loses its
  configuration.
* :func:`parity` is the handedness of a centre in 3-D: the sign of the
  volume spanned by its neighbour directions, in the centre's own neighbour
  order.
* :func:`wedges` picks in the final 2-D coordinates one single bond per
  centre, narrow end at the centre, preferably to a hydrogen or another
  non-ring, non-stereo neighbour, never a double bond and never the bond of
  another centre, and marks it up (1, a wedge) or down (6, a hashed wedge)
  so that the drawn parity (the same volume, with the wedged neighbour lifted
  out of the plane) is the 3-D one.
* :func:`stereo_double_bonds` and :func:`ez_mismatches` check that every
  stereo double bond is drawn cis or trans as in 3-D.

Atom numbers here count from 0; a molecule's ``bonds`` hold the file's
numbers from 1, as :class:`molfile.Molecule` has them.
"""

from __future__ import absolute_import, division, print_function

import math

import numpy as np

# Up and down, the molfile's bond stereo codes of a single bond, and
# either (cis or trans left open) of a double bond.
UP, DOWN, EITHER = 1, 6, 3

# An implicit hydrogen or a lone pair in a centre's neighbour list.
IMPLICIT = -1

_NUMBERS = {s: z for z, s in enumerate(
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co "
    "Ni Cu Zn Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb "
    "Te I Xe".split(), 1)}
_NUMBERS.update(D=1, T=1)

# Usual valences, for the implicit hydrogens of a heavy-atom file (the
# lowest one that fits is taken).
VALENCES = {"B": (3,), "C": (4,), "N": (3,), "O": (2,), "F": (1,),
            "Si": (4,), "P": (3, 5), "S": (2, 4, 6), "Cl": (1,),
            "Br": (1,), "I": (1,), "Se": (2,), "As": (3,), "Ge": (4,),
            "Sn": (4,)}

# A drawn parity weaker than this (the area the other neighbour directions
# span, 1 for a right angle) is too close to flat to be read reliably.
CLEAR = 0.25

# A double bond's neighbour whose direction is off the bond's line by less
# than this sine (2.5 degrees) is in line with it.
IN_LINE = 0.044


class Graph(object):
    """The bond graph of a molecule, 0-based: per atom its (neighbour, bond
    order, bond index) triples, its implicit hydrogens and ring bonds."""

    def __init__(self, symbols, bonds, orders, charges=None, hydrogens=None,
                 isotopes=None):
        self.symbols = list(symbols)
        n = len(self.symbols)
        self.natm = n
        self.isotopes = (np.zeros(n, dtype=np.int64) if isotopes is None
                         else np.asarray(isotopes, dtype=np.int64))
        self.bonds = np.asarray(bonds, dtype=np.int64).reshape(-1, 2) - 1
        self.orders = np.asarray(orders, dtype=np.int64).reshape(-1)
        self.charges = (np.zeros(n, dtype=np.int64) if charges is None
                        else np.asarray(charges, dtype=np.int64))
        self.adj = [[] for _ in range(n)]
        for k, ((a, b), o) in enumerate(zip(self.bonds.tolist(),
                                            self.orders.tolist())):
            self.adj[a].append((int(b), int(o), k))
            self.adj[b].append((int(a), int(o), k))
        self.hydrogens = (implicit_hydrogens(self) if hydrogens is None
                          else np.asarray(hydrogens, dtype=np.int64))
        self.ring_bond = _ring_bonds(n, self.adj, len(self.bonds))
        self.ring_atom = np.zeros(n, dtype=bool)
        for k in np.nonzero(self.ring_bond)[0]:
            self.ring_atom[self.bonds[k]] = True

    @classmethod
    def of(cls, mol, hydrogens=None):
        """The graph of a :class:`molfile.Molecule`-like object."""
        return cls(mol.symbols, mol.bonds, mol.orders,
                   getattr(mol, "formal_charges", None), hydrogens,
                   getattr(mol, "isotopes", None))

    def neighbours(self, i):
        return [j for j, _, _ in self.adj[i]]

    def total_hydrogens(self, i):
        return int(self.hydrogens[i]) + sum(
            1 for j, _, _ in self.adj[i] if self.symbols[j] in ("H", "D", "T"))


def usual_hydrogens(symbol, charge, used):
    """Hydrogens an atom of this element and formal charge takes at its
    lowest usual valence that its bonds (`used`, aromatic as 1.5) fit; None
    for an element without usual valences."""
    if symbol not in VALENCES:
        return None
    q = int(charge)
    if symbol in ("C", "Si", "Ge", "Sn"):
        shift = -abs(q)
    elif symbol == "B":
        # B- has carbon's four bonds (a borohydride), B+ two
        shift = -q
    elif symbol in ("N", "P", "As", "O", "S", "Se"):
        shift = q
    else:
        shift = -abs(q)
    for v in VALENCES[symbol]:
        if v + shift >= used - 1e-9:
            return max(int(round(v + shift - used)), 0)
    return 0


def bond_valence(order):
    """A bond's share of an atom's valence: aromatic 1.5, any other code 1."""
    return 1.5 if order == 4 else (order if order <= 3 else 1)


def implicit_hydrogens(graph):
    """Implicit hydrogens per atom from the usual valences, beside any
    explicit ones (a file may list only some, as the polar ones)."""
    count = np.zeros(graph.natm, dtype=np.int64)
    for i, s in enumerate(graph.symbols):
        used = sum(bond_valence(o) for _, o, _ in graph.adj[i])
        h = usual_hydrogens(s, graph.charges[i], used)
        if h is not None:
            count[i] = h
    return count


def _ring_bonds(natm, adj, nbnd):
    """Bonds that lie in a ring: every bond that is not a bridge (Tarjan's
    low-link, iterative so that long chains do not exhaust the stack)."""
    ring = np.ones(nbnd, dtype=bool)
    order = [-1] * natm
    low = [0] * natm
    counter = 0
    for root in range(natm):
        if order[root] >= 0:
            continue
        order[root] = low[root] = counter
        counter += 1
        stack = [(root, -1, iter(adj[root]))]
        while stack:
            v, via, it = stack[-1]
            advanced = False
            for w, _, k in it:
                if k == via:
                    continue
                if order[w] < 0:
                    order[w] = low[w] = counter
                    counter += 1
                    stack.append((w, k, iter(adj[w])))
                    advanced = True
                    break
                low[v] = min(low[v], order[w])
            if advanced:
                continue
            stack.pop()
            if stack:
                u = stack[-1][0]
                low[u] = min(low[u], low[v])
                if low[v] > order[u]:
                    ring[via] = False
    return ring


# --- ranking --------------------------------------------------------------------

def _dense(keys):
    """Ranks 0.. of ``keys`` in sorted order (equal keys, equal ranks)."""
    table = {key: r for r, key in enumerate(sorted(set(keys)))}
    return np.array([table[key] for key in keys], dtype=np.int64)


def _invariants(graph):
    keys = []
    # (Python numbers: NumPy's scalars cost more)
    isotopes, hydrogens = graph.isotopes.tolist(), graph.hydrogens.tolist()
    charges, ring_atom = graph.charges.tolist(), graph.ring_atom.tolist()
    for i, s in enumerate(graph.symbols):
        # the symbol and mass too: D, T and 13C differ from H and C
        keys.append((_NUMBERS.get(s, 200), s, isotopes[i],
                     len(graph.adj[i]),
                     hydrogens[i], graph.total_hydrogens(i),
                     charges[i], ring_atom[i]))
    return _dense(keys)


def refine(graph, ranks):
    """Refine ``ranks`` until stable: each round an atom's key is its rank
    and the sorted ranks of its neighbours with their bond orders.  Equal
    atoms stay equal, so the result depends on the graph, not on the atom
    order, as long as the start does not."""
    # (the rounds on Python lists: NumPy's scalars cost more)
    r = np.asarray(ranks, dtype=np.int64).tolist()
    count = len(set(r))
    adj = [[(j, o) for j, o, _ in nbrs] for nbrs in graph.adj]
    while True:
        keys = [(r[i],) + tuple(sorted((r[j], o) for j, o in nbrs))
                for i, nbrs in enumerate(adj)]
        table = {key: k for k, key in enumerate(sorted(set(keys)))}
        new = [table[key] for key in keys]
        if len(table) == count:
            return np.array(new, dtype=np.int64)
        r, count = new, len(table)


def symmetry_classes(graph):
    """The stable partition of the atoms: atoms of equal rank are
    constitutionally alike (as far as neighbour refinement can see)."""
    return refine(graph, _invariants(graph))


def _individualised(graph, ranks, atom):
    """``ranks`` refined again after ``atom`` was set apart from its class."""
    start = 2 * np.asarray(ranks, dtype=np.int64)
    start[atom] -= 1
    return refine(graph, start)


def _signature(ranks):
    return tuple(np.bincount(np.asarray(ranks)).tolist())


def equivalent(graph, ranks, a, b):
    """Whether the tied atoms ``a`` and ``b`` are alike: setting either one
    apart must refine the rest into the same classes."""
    if ranks[a] != ranks[b]:
        return False
    return (_signature(_individualised(graph, ranks, a)) ==
            _signature(_individualised(graph, ranks, b)))


# --- centres ----------------------------------------------------------------------

class Centre(object):
    """A tetrahedral centre: its atom, its neighbours in a fixed order
    (IMPLICIT for an implicit hydrogen or a lone pair, always last) and why
    it is kept: 'centre' (neighbours pairwise different), 'ring' (cis/trans
    in a ring), 'spiro' (two alike rings of two unlike sides each) or
    'pseudo' (equal branches that hold stereocentres)."""

    def __init__(self, atom, neighbours, kind):
        self.atom, self.neighbours, self.kind = atom, list(neighbours), kind

    def __repr__(self):
        return "Centre(%d, %r, %r)" % (self.atom, self.neighbours, self.kind)


def _shape(graph, i):
    """The neighbour list of atom ``i`` if it can be a tetrahedral centre,
    else None."""
    s = graph.symbols[i]
    q = int(graph.charges[i])
    h = int(graph.hydrogens[i])
    nbrs = graph.neighbours(i)
    orders = [o for _, o, _ in graph.adj[i]]
    total = len(nbrs) + h
    single = all(o == 1 for o in orders)
    doubles = sum(1 for o in orders if o == 2)
    if h > 1 or any(o not in (1, 2) for o in orders):
        return None
    if s in ("C", "Si", "Ge", "Sn"):
        ok = total == 4 and single
    elif s == "N":
        # an amine inverts; a bridgehead one is fixed by its rings' centres
        ok = total == 4 and single and q == 1
    elif s in ("P", "As"):
        # a phosphine (three neighbours) is not taken for a centre: read
        # from a conformer it is none
        ok = total == 4 and doubles <= 1
    elif s == "B":
        ok = total == 4 and single and q == -1
    elif s in ("S", "Se"):
        ok = (total == 3 and (doubles == 1 or (single and q == 1))) or \
            (total == 4 and doubles == 2)
    else:
        ok = False
    if not ok:
        return None
    return nbrs + [IMPLICIT] * (h + (1 if total == 3 else 0))


def _neighbour_ranks(ranks, nbrs):
    # an implicit hydrogen or lone pair ranks below every atom
    return [int(ranks[j]) if j != IMPLICIT else -1 for j in nbrs]


def _ties(graph, ranks, nbrs):
    """Pairs of neighbours that are alike."""
    out = []
    r = _neighbour_ranks(ranks, nbrs)
    for x in range(len(nbrs)):
        for y in range(x + 1, len(nbrs)):
            if r[x] != r[y]:
                continue
            a, b = nbrs[x], nbrs[y]
            # equal terminal atoms on one centre are alike without a check
            if a == IMPLICIT or (len(graph.adj[a]) == 1 and
                                 len(graph.adj[b]) == 1) or \
                    equivalent(graph, ranks, a, b):
                out.append((a, b))
    return out


def _branch(graph, start, avoid):
    """The atoms reached from ``start`` without passing ``avoid``."""
    seen = {avoid, start}
    todo = [start]
    while todo:
        v = todo.pop()
        for w in graph.neighbours(v):
            if w not in seen:
                seen.add(w)
                todo.append(w)
    seen.discard(avoid)
    return seen


def _same_ring_system(graph, i, a, b):
    """Whether ``a`` and ``b`` are ring neighbours of ``i`` that stay
    connected to each other without ``i``."""
    bond_of = {j: k for j, _, k in graph.adj[i]}
    if not (graph.ring_bond[bond_of[a]] and graph.ring_bond[bond_of[b]]):
        return False
    return b in _branch(graph, a, i)


def find_centres(graph, ranks=None, coords=None):
    """The tetrahedral stereocentres of ``graph`` (a list of Centre).  With
    the conformer's ``coords``, an atom whose two equal branches hold
    stereocentres of the same configuration is left out when the branches
    are apart (not round a ring): they are alike in space too, as the middle
    carbon of (2R,4R)-pentane-2,3,4-triol."""
    if ranks is None:
        ranks = symmetry_classes(graph)
    plain, tied, found_spiro, paired = [], [], [], []
    for i in range(graph.natm):
        nbrs = _shape(graph, i)
        if nbrs is None:
            continue
        ties = _ties(graph, ranks, nbrs)
        if not ties:
            plain.append(Centre(i, nbrs, "centre"))
        elif len(ties) == 1 and IMPLICIT not in ties[0]:
            tied.append((i, nbrs, ties[0]))
        elif all(IMPLICIT not in t and _same_ring_system(graph, i, *t)
                 for t in ties):
            # three equal ways round a cage (the bridgeheads of
            # adamantane, cubane): toolkits count such an atom as a ring
            # centre, so it is drawn as the conformer has it
            tied.append((i, nbrs, ties[0]))
        elif _spiro(graph, i, ties):
            found_spiro.append(Centre(i, nbrs, "spiro"))
        elif len(ties) == 2 and IMPLICIT not in ties[0] + ties[1] and \
                len(set(ties[0] + ties[1])) == 4:
            # two pairs of equal branches: stereo when each pair's two
            # branches differ in their centres' configurations
            paired.append((i, nbrs, ties))
    found = plain + found_spiro
    stereo = set(c.atom for c in found)
    # ring cis/trans: an atom whose equal neighbours are the two ways round
    # a ring counts when the same ring system has another such atom
    ring_like = [(i, nbrs) for i, nbrs, (a, b) in tied
                 if _same_ring_system(graph, i, a, b)]
    # so does one whose other two neighbours are equal branches of unlike
    # centres (a ring carbon bearing an R and an S 1-hydroxyethyl)
    by_atom = dict((c.atom, c) for c in plain)
    for i, nbrs, ties in paired:
        inner = [t for t in ties if _same_ring_system(graph, i, *t)]
        outer = [t for t in ties if t not in inner]
        if len(inner) == 1 and len(outer) == 1 and _unlike_branches(
                graph, coords, ranks, by_atom, stereo, i, *outer[0]):
            ring_like.append((i, nbrs))
    system = {}
    for i, _ in ring_like:
        system[i] = frozenset(_ring_system(graph, i))
    for i, nbrs in ring_like:
        others = [j for j, _ in ring_like if j != i and j in system[i]]
        if others:
            found.append(Centre(i, nbrs, "ring"))
            stereo.add(i)
    # pseudo-asymmetric: both equal branches hold a stereocentre (of each
    # of the two pairs, when the neighbours tie in two pairs)
    for i, nbrs, ties in [(i, nbrs, [t]) for i, nbrs, t in tied] + paired:
        if i in stereo:
            continue
        if all(_unlike_branches(graph, coords, ranks, by_atom, stereo, i,
                                a, b) for a, b in ties):
            found.append(Centre(i, nbrs, "pseudo"))
    found.sort(key=lambda c: c.atom)
    return found


def _unlike_branches(graph, coords, ranks, by_atom, stereo, i, a, b):
    """Whether the equal branches of ``i`` at ``a`` and ``b`` both hold
    stereocentres, and (with the conformer's ``coords``, when the branches
    are apart) not alike in space."""
    left = _branch(graph, a, i) & stereo
    right = _branch(graph, b, i) & stereo
    if not (left and right):
        return False
    # branches round a ring (the 3-position of a tropane) share their
    # centres: only apart can they be compared
    if coords is not None and not _branch(graph, a, i) & \
            _branch(graph, b, i):
        hand = [sorted((int(ranks[j]), _handedness(coords, by_atom[j],
                                                   ranks))
                       for j in side if j in by_atom)
                for side in (left, right)]
        if hand[0] == hand[1] and all(h for _, h in hand[0]):
            return False
    return True


def _spiro(graph, i, ties):
    """Whether ``i`` joins two alike rings, each with two unlike ring
    neighbours of ``i`` (1,4-dimethylspiropentane, the spiro carbon of a
    bis-tetrahydropyran ketal): which of the other ring's neighbours lies
    on the side of a ring's substituents is then its configuration, as at
    an allene's ends, so it is drawn as the conformer has it."""
    if len(ties) != 2 or IMPLICIT in ties[0] + ties[1] or \
            len(set(ties[0] + ties[1])) != 4:
        return False
    (a, d), (b, c) = ties
    side = _branch(graph, a, i)
    if c in side:
        b, c = c, b
    # each tie crosses from one ring to the other, the rings apart
    return b in side and d not in side and c not in side and \
        _same_ring_system(graph, i, a, b) and \
        _same_ring_system(graph, i, d, c)


def _handedness(coords, centre, ranks):
    """The parity of a centre with its neighbours in rank order: the same
    for two centres alike in the graph and in space."""
    real = sorted((j for j in centre.neighbours if j != IMPLICIT),
                  key=lambda j: int(ranks[j]))
    rest = [j for j in centre.neighbours if j == IMPLICIT]
    return parity(coords, Centre(centre.atom, real + rest, centre.kind))


def _ring_system(graph, i):
    """The atoms joined to ``i`` by ring bonds."""
    seen = {i}
    todo = [i]
    while todo:
        v = todo.pop()
        for w, _, k in graph.adj[v]:
            if graph.ring_bond[k] and w not in seen:
                seen.add(w)
                todo.append(w)
    return seen


# --- parity -----------------------------------------------------------------------

def _units(vectors):
    v = np.asarray(vectors, dtype=np.float64)
    norm = np.linalg.norm(v, axis=1)
    norm[norm == 0.0] = 1.0
    return v / norm[:, None]


def _volume(units):
    """Signed volume of three directions (from the centre) or of the
    tetrahedron of four direction tips."""
    u = np.asarray(units, dtype=np.float64)
    if len(u) == 3:
        return float(np.linalg.det(u))
    return float(np.linalg.det(u[1:] - u[0]))


def parity(coords, centre):
    """+1 or -1, the handedness of ``centre`` in the 3-D ``coords`` (0 when
    its neighbours lie flat around it, as in a 2-D input)."""
    c = np.asarray(coords, dtype=np.float64)
    real = [j for j in centre.neighbours if j != IMPLICIT]
    u = _units(c[real] - c[centre.atom])
    vol = _volume(u)
    if abs(vol) < 1e-3:
        return 0
    return 1 if vol > 0 else -1


def drawn_volume(xy, centre, wedged, flag):
    """The volume of ``centre`` as drawn at the 2-D ``xy`` when the bond to
    neighbour ``wedged`` is marked ``flag`` (UP lifts that neighbour towards
    the viewer, DOWN pushes it away); the sign is the drawn parity, the size
    how clearly it reads."""
    p = np.asarray(xy, dtype=np.float64)[:, :2]
    real = [j for j in centre.neighbours if j != IMPLICIT]
    u = np.zeros((len(real), 3))
    u[:, :2] = _units(p[real] - p[centre.atom])
    k = real.index(wedged)
    lift = 1.0 if flag == UP else -1.0
    u[k] = (0.6 * u[k, 0], 0.6 * u[k, 1], 0.8 * lift)
    return _volume(u)


def _volume_with_hydrogen(xy, centre, wedged, flag):
    """:func:`drawn_volume` of a centre with an implicit hydrogen, that
    hydrogen drawn opposite the sum of the drawn bonds: how a reader takes a
    T-shaped centre with its stem wedged (a cage drawn by a toolkit), whose
    three drawn bonds alone span no volume.  Signed as drawn_volume."""
    p = np.asarray(xy, dtype=np.float64)[:, :2]
    real = [j for j in centre.neighbours if j != IMPLICIT]
    if len(real) != 3:
        return 0.0
    u = np.zeros((4, 3))
    u[:3, :2] = _units(p[real] - p[centre.atom])
    h = -u[:3, :2].sum(axis=0)
    if np.linalg.norm(h) < 1e-6:
        return 0.0
    u[3, :2] = h / np.linalg.norm(h)
    k = real.index(wedged)
    lift = 1.0 if flag == UP else -1.0
    u[k] = (0.6 * u[k, 0], 0.6 * u[k, 1], 0.8 * lift)
    # the four tips with the hydrogen last turn the other way round than
    # the three bond directions
    return -_volume(u)


# --- wedges -----------------------------------------------------------------------

def _preference(graph, centre_atom, j, k, stereo):
    """Lower is better: a hydrogen, then a terminal atom, then other
    non-ring non-stereo neighbours, then ring bonds, stereo neighbours last."""
    if graph.symbols[j] in ("H", "D", "T"):
        return 0
    score = 1 if len(graph.adj[j]) == 1 else 2
    if graph.ring_bond[k]:
        score += 2
    if j in stereo:
        score += 4
    return score


def flat_parity(graph, coords, centre, bond_stereo):
    """The parity of ``centre`` in a flat record, from the wedges drawn
    there (``bond_stereo`` per bond, narrow end the bond's first atom); 0
    if none reads clearly."""
    if bond_stereo is None:
        return 0
    for j, o, k in graph.adj[centre.atom]:
        flag = int(bond_stereo[k])
        if o != 1 or flag not in (UP, DOWN) or graph.bonds[k][0] != \
                centre.atom:
            continue
        vol = drawn_volume(np.asarray(coords)[:, :2], centre, j, flag)
        if abs(vol) < 0.1 * CLEAR and IMPLICIT in centre.neighbours:
            vol = _volume_with_hydrogen(np.asarray(coords)[:, :2], centre, j,
                                        flag)
        if abs(vol) >= 0.1 * CLEAR:
            return 1 if vol > 0 else -1
    return 0


def wedges(graph, coords, xy, centres=None, bond_stereo=None):
    """Bond stereo marks for the 2-D ``xy``: a dict bond index ->
    (centre atom, UP or DOWN), the centre being the narrow end, and the list
    of centres that got no mark (no single bond left, or no parity: flat in
    the input and no wedge there, ``bond_stereo`` holding the input's
    flags)."""
    coords = np.asarray(coords, dtype=np.float64)
    if centres is None:
        centres = find_centres(graph, coords=coords)
    stereo = set(c.atom for c in centres)
    # only a flat record's wedges tell its stereo
    flat = len(coords) == 0 or np.ptp(coords[:, 2]) < 1e-6
    options = []
    for c in centres:
        want = parity(coords, c)
        if want == 0 and flat:
            want = flat_parity(graph, coords, c, bond_stereo)
        if want == 0:
            options.append((c, want, []))
            continue
        choices = []
        for j, o, k in graph.adj[c.atom]:
            if o != 1:
                continue
            vol = drawn_volume(xy, c, j, UP)
            flag = UP if (vol > 0) == (want > 0) else DOWN
            clear = abs(vol)
            choices.append(((0 if clear >= CLEAR else 1,
                             _preference(graph, c.atom, j, k, stereo),
                             -clear, j), k, flag))
        choices.sort()
        options.append((c, want, choices))
    marks, missed = {}, []
    # the centres with the fewest clear choices go first
    order = sorted(options, key=lambda item: (
        sum(1 for ch in item[2] if ch[0][0] == 0), item[0].atom))
    for c, want, choices in order:
        free = [ch for ch in choices if ch[1] not in marks]
        if not free:
            missed.append(c)
            continue
        _, k, flag = free[0]
        marks[k] = (c.atom, flag)
    missed.sort(key=lambda c: c.atom)
    return marks, missed


# --- double bonds -----------------------------------------------------------------

def stereo_double_bonds(graph, ranks=None):
    """Double bonds with two different sides at each end (not those of
    :func:`open_double_bonds`): a list of (bond index, a, b, reference
    neighbour of a, reference neighbour of b)."""
    if not any(o == 2 for o in graph.orders):
        return []
    out = []
    left_open = set(open_double_bonds(graph))
    for k, ((a, b), o) in enumerate(zip(graph.bonds.tolist(),
                                        graph.orders.tolist())):
        if o != 2 or k in left_open:
            continue
        refs = []
        for x, y in ((a, b), (b, a)):
            others = [(j, oo) for j, oo, _ in graph.adj[x] if j != y]
            if any(oo != 1 for _, oo in others) or not others:
                refs = None     # a cumulene, an end with no substituent
                break
            if len(others) + int(graph.hydrogens[x]) > 2:
                refs = None
                break
            if ranks is None:       # only a bond that may be stereo needs them
                ranks = symmetry_classes(graph)
            if len(others) == 2 and ranks[others[0][0]] == ranks[others[1][0]]:
                refs = None
                break
            refs.append(max((j for j, _ in others),
                            key=lambda j: (int(ranks[j]), -j)))
        if refs:
            out.append((k, int(a), int(b), refs[0], refs[1]))
    return out


def _cis(p, a, b, ra, rb):
    """+1 cis, -1 trans, 0 undecided: the references on the same side of the
    a=b axis or not (undecided: a reference in line with the axis, or the
    two sides at right angles).  (Plain Python on the four points: NumPy's
    calls on three numbers cost more than the sums.)"""
    if isinstance(p, list):     # rows of Python numbers, x, y, z first
        (ax, ay, az), (bx, by, bz), (ux, uy, uz), (vx, vy, vz) = (
            p[i][:3] for i in (a, b, ra, rb))
    else:
        (ax, ay, az), (bx, by, bz), (ux, uy, uz), (vx, vy, vz) = (
            np.asarray(p[i], dtype=np.float64)[:3].tolist()
            for i in (a, b, ra, rb))
    ex, ey, ez = bx - ax, by - ay, bz - az
    norm = math.sqrt(ex * ex + ey * ey + ez * ez)
    if norm == 0:
        return 0
    ex, ey, ez = ex / norm, ey / norm, ez / norm
    ux, uy, uz = ux - ax, uy - ay, uz - az
    vx, vy, vz = vx - bx, vy - by, vz - bz
    lu = math.sqrt(ux * ux + uy * uy + uz * uz)
    lv = math.sqrt(vx * vx + vy * vy + vz * vz)
    du = ux * ex + uy * ey + uz * ez
    dv = vx * ex + vy * ey + vz * ez
    ux, uy, uz = ux - ex * du, uy - ey * du, uz - ez * du
    vx, vy, vz = vx - ex * dv, vy - ey * dv, vz - ez * dv
    nu = math.sqrt(ux * ux + uy * uy + uz * uz)
    nv = math.sqrt(vx * vx + vy * vy + vz * vz)
    # a reference in line with the double bond (less than 2.5 degrees off
    # it, as readers take it) lies on neither side: no cis, no trans
    if nu <= IN_LINE * lu or nv <= IN_LINE * lv:
        return 0
    cosine = (ux * vx + uy * vy + uz * vz) / (nu * nv)
    if abs(cosine) < 0.2:
        return 0
    return 1 if cosine > 0 else -1


def ez_mismatches(graph, coords, xy, double_bonds=None):
    """The stereo double bonds (bond indices) drawn cis where the conformer
    has them trans or the other way round."""
    if double_bonds is None:
        double_bonds = stereo_double_bonds(graph)
    if not double_bonds:
        return []
    c3 = np.asarray(coords, dtype=np.float64)
    c2 = np.zeros((len(c3), 3))
    c2[:, :2] = np.asarray(xy, dtype=np.float64)[:, :2]
    # (as Python numbers: _cis reads a few of them at a time)
    c3, c2 = c3.tolist(), c2.tolist()
    bad = []
    for k, a, b, ra, rb in double_bonds:
        want = _cis(c3, a, b, ra, rb)
        if want and _cis(c2, a, b, ra, rb) != want:
            bad.append(k)
    return bad


# --- one call for a depiction ---------------------------------------------------

def open_double_bonds(graph):
    """Double bonds whose cis/trans hangs on the hydrogen of an imine
    (C=N-H, written with its hydrogen): that hydrogen moves (tautomers,
    inversion at N), and a reader that is given the molecule in 3-D does not
    count it as a stereo bond, while from 2-D coordinates alone it would.
    They are written as either (cis or trans left open)."""
    out = []
    for k, ((a, b), o) in enumerate(zip(graph.bonds.tolist(),
                                        graph.orders.tolist())):
        if o != 2:
            continue
        for x, y in ((a, b), (b, a)):
            others = [j for j in graph.neighbours(x) if j != y]
            if graph.symbols[x] == "N" and not graph.hydrogens[x] and \
                    len(others) == 1 and \
                    graph.symbols[others[0]] in ("H", "D", "T"):
                out.append(k)
                break
    return out


def marks_for(mol, xy, hydrogens=None):
    """The bond stereo marks of ``mol`` (its 3-D coordinates) drawn at
    ``xy``: a dict bond index -> (atom from 0 written first, code): UP or
    DOWN on a single bond from its centre, EITHER on a double bond of
    :func:`open_double_bonds`."""
    graph = Graph.of(mol, hydrogens)
    marks, _ = wedges(graph, mol.coords, xy,
                      bond_stereo=getattr(mol, "bond_stereo", None))
    for k in open_double_bonds(graph):
        marks[k] = (int(graph.bonds[k][0]), EITHER)
    return marks

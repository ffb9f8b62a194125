"""Ring perception: the smallest set of smallest rings, and which rings a
drawing shows as regular polygons (bridged pairs merged into their outer
cycle with the bridge inside)."""

RING_MAX = 8          # larger rings are drawn as chains (120-degree angles)


def neighbours(natm, bonds):
    nb = [[] for _ in range(natm)]
    # (an array's rows as Python numbers: NumPy's scalars cost more)
    for a, b in (bonds.tolist() if hasattr(bonds, "tolist") else bonds):
        a, b = int(a) - 1, int(b) - 1
        nb[a].append(b)
        nb[b].append(a)
    return nb


def components(natm, nb):
    """Connected fragments, each a sorted list of 0-based atoms."""
    seen = [False] * natm
    out = []
    for start in range(natm):
        if seen[start]:
            continue
        stack, part = [start], []
        seen[start] = True
        while stack:
            i = stack.pop()
            part.append(i)
            for j in nb[i]:
                if not seen[j]:
                    seen[j] = True
                    stack.append(j)
        out.append(sorted(part))
    return out


def rings(natm, nb):
    """Smallest set of smallest rings (a minimum cycle basis in the usual
    cases), each ring as an ordered list of 0-based atoms.

    Candidates are the shortest cycle through every ring bond; taken
    shortest first, a candidate joins when it is independent of those taken
    (Gaussian elimination over GF(2) on bond sets), until there are as many
    as the graph has independent cycles.  A fundamental cycle of a spanning
    tree fills in should the candidates not span the cycle space."""
    # Only atoms on a cycle matter: peel off the tree parts first.
    degree = [len(n) for n in nb]
    alive = [True] * natm
    stack = [i for i in range(natm) if degree[i] <= 1]
    while stack:
        i = stack.pop()
        if not alive[i]:
            continue
        alive[i] = False
        for j in nb[i]:
            if alive[j]:
                degree[j] -= 1
                if degree[j] == 1:
                    stack.append(j)
    core = [[j for j in nb[i] if alive[j]] if alive[i] else []
            for i in range(natm)]
    edges = sorted((i, j) for i in range(natm) for j in core[i] if i < j)
    if not edges:
        return []
    bit = dict((e, 1 << k) for k, e in enumerate(edges))
    nodes = [i for i in range(natm) if alive[i]]
    parts = components(natm, core)
    need = len(edges) - len(nodes) + sum(1 for p in parts if alive[p[0]])

    def shortest_path(u, v):
        """Shortest path u ... v not using the bond u-v (BFS)."""
        prev = {u: None}
        frontier = [u]
        while frontier and v not in prev:
            nxt = []
            for a in frontier:
                for b in core[a]:
                    if b not in prev and not (a == u and b == v):
                        prev[b] = a
                        nxt.append(b)
            frontier = nxt
        if v not in prev:
            return None
        path = [v]
        while prev[path[-1]] is not None:
            path.append(prev[path[-1]])
        return path[::-1]

    def mask(cycle):
        m = 0
        for k in range(len(cycle)):
            a, b = cycle[k - 1], cycle[k]
            m |= bit[(min(a, b), max(a, b))]
        return m

    candidates = {}
    for u, v in edges:
        path = shortest_path(u, v)
        if path is not None:
            m = mask(path)
            candidates.setdefault(m, path)
    chosen, basis = [], {}     # basis: leading bit -> reduced mask

    def take(m, cycle):
        r = m
        while r:
            top = r.bit_length() - 1
            if top not in basis:
                basis[top] = r
                chosen.append(cycle)
                return True
            r ^= basis[top]
        return False

    for m, cycle in sorted(candidates.items(), key=lambda t: (len(t[1]),
                                                               t[1])):
        if len(chosen) == need:
            break
        take(m, cycle)
    if len(chosen) < need:     # fundamental cycles of a BFS tree
        parent = {}
        for root in nodes:
            if root in parent:
                continue
            parent[root] = None
            queue = [root]
            for a in queue:
                for b in core[a]:
                    if b not in parent:
                        parent[b] = a
                        queue.append(b)
        for u, v in edges:
            if parent.get(v) == u or parent.get(u) == v:
                continue
            pu, pv = [u], [v]
            while parent[pu[-1]] is not None:
                pu.append(parent[pu[-1]])
            while parent[pv[-1]] is not None:
                pv.append(parent[pv[-1]])
            common = set(pu) & set(pv)
            cu = next(k for k, a in enumerate(pu) if a in common)
            cv = pv.index(pu[cu])
            cycle = pu[:cu + 1] + pv[:cv][::-1]
            if len(chosen) == need:
                break
            take(mask(cycle), cycle)
    chosen.sort(key=lambda r: (len(r), min(r)))
    return chosen


def _envelope(r1, r2, nb):
    """The cycle around two rings that share a path of two bonds or more
    (a bridged pair), in walking order, and the inner atoms of the shared
    path (the bridge); None if the shared atoms form no single path."""
    def edges(r):
        return set(frozenset((r[k - 1], r[k])) for k in range(len(r)))
    e1, e2 = edges(r1), edges(r2)
    shared = e1 & e2
    outer = e1 ^ e2
    common = set(r1) & set(r2)
    if not shared or len(shared) != len(common) - 1:
        return None
    ends = [a for a in common
            if sum(1 for e in shared if a in e) == 1]
    if len(ends) != 2:
        return None
    around = {}
    for e in outer:
        a, b = tuple(e)
        around.setdefault(a, []).append(b)
        around.setdefault(b, []).append(a)
    if any(len(v) != 2 for v in around.values()):
        return None
    cycle = [ends[0]]
    prev = None
    while True:
        nxt = [b for b in around[cycle[-1]] if b != prev]
        prev = cycle[-1]
        if nxt[0] == cycle[0]:
            break
        cycle.append(nxt[0])
        if len(cycle) > len(around):
            return None
    if len(cycle) != len(around):
        return None
    return cycle, common - set(ends)


def _bare_bridge(cycle, inner, nb):
    """Of the three paths between the bridgeheads of a bridged pair, the one
    drawn inside (the bridge) should carry no substituents: a substituent
    of an atom inside the polygon must cross it to get out.  Returns the
    outer cycle and the bridge's atoms, the bridge being the path with the
    fewest substituents (the given one on a tie)."""
    u = cycle[0]
    ends = [a for a in cycle if a != u and any(
        b in inner for b in nb[a])] if inner else []
    if len(ends) != 1:
        return cycle, inner
    v = ends[0]
    m = cycle.index(v)
    # the bridge's atoms in order from u to v
    path = []
    while True:
        nxt = [b for b in nb[path[-1] if path else u]
               if b in inner and b not in path]
        if not nxt:
            break
        path.append(nxt[0])
    if set(path) != set(inner):
        return cycle, inner
    paths = [path, cycle[1:m], cycle[m + 1:][::-1]]
    if not all(paths):
        return cycle, inner
    members = set(cycle) | set(inner)

    def substituents(p):
        return sum(1 for a in p for b in nb[a] if b not in members)
    k = min(range(3), key=lambda q: (substituents(paths[q]), q))
    if k == 0:
        return cycle, inner
    a, b = [paths[q] for q in range(3) if q != k]
    return [u] + a + [v] + b[::-1], set(paths[k])


def polygon_rings(ring_list, nb=None):
    """The rings drawn as regular polygons, and the bridge atoms.

    Small rings that share at most one bond with any other small ring are
    drawn as they are.  Two rings sharing a longer path (bridged, as in
    norbornane or quinuclidine) are drawn as a chemist does: their outer
    cycle as the polygon, the bridge (the path of the three between the
    bridgeheads with the fewest substituents) inside it, free of angle
    terms, on the line between its bridgeheads.  What
    remains overlapping (cages) keeps only the angle terms."""
    rings = [list(r) for r in ring_list if len(r) <= RING_MAX]
    bridge = set()
    if nb is not None:
        for _ in range(len(rings)):
            merged = False
            for k in range(len(rings)):
                for m in range(k + 1, len(rings)):
                    if len(set(rings[k]) & set(rings[m])) <= 2:
                        continue
                    env = _envelope(rings[k], rings[m], nb)
                    if env is None or len(env[0]) > RING_MAX + 2:
                        continue
                    cycle, inner = _bare_bridge(env[0], env[1], nb)
                    if len(cycle) > RING_MAX + 2:
                        continue
                    if inner & bridge:
                        continue
                    bridge |= inner
                    rings = [r for q, r in enumerate(rings)
                             if q not in (k, m)] + [cycle]
                    merged = True
                    break
                if merged:
                    break
            if not merged:
                break
    sets = [set(r) for r in rings]
    keep = []
    for k, r in enumerate(rings):
        if all(len(sets[k] & sets[m]) <= 2 for m in range(len(rings))
               if m != k) and not (sets[k] & bridge):
            keep.append(r)
    return keep, bridge

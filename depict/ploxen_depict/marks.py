"""Stereo marks of a drawing: the bonds drawn as wedges or hashes.

A mark is a tuple (bond index from 0, atom at the narrow end from 0, UP or
DOWN).  The molfile writer writes it as that bond's stereo field (1 or 6,
the narrow atom first on the bond line) and the picture draws it as a
filled or a hashed wedge.  :func:`stereo_marks` is the one place where a
record's marks are made; none are made until stereo centres are perceived.
"""

UP, DOWN = 1, 6


def stereo_marks(mol, xy):
    """The stereo marks of ``mol`` drawn at ``xy``: none yet."""
    return []

"""Draw a 2-D layout as a chemist's structure picture, PNG (Pillow) or SVG.

Bonds are lines (double and triple bonds two and three; the second line of
a ring double bond lies inside the ring), carbon atoms are bare vertices,
and every other atom is its symbol with its implicit hydrogens and charge:
NH, OH, O-, NH3+.  Implicit hydrogens are worked out from the usual
valences only for files without explicit hydrogens.  A picked atom is ringed
in red under its label, so the label stays readable.

Stereocentres are drawn as chemists draw them: on one bond from the centre
a filled wedge (the neighbour towards the viewer) or a hashed wedge (away
from the viewer), narrow at the centre; the bond and its sense come from
the conformer (stereo.py), the same marks that the SD output carries.
"""

from __future__ import absolute_import, division, print_function

import numpy as np

from . import stereo
from .rings import neighbours, rings

COLOURS = {"N": (48, 80, 248), "O": (230, 20, 20), "S": (190, 160, 0),
           "P": (230, 120, 0), "F": (40, 160, 40), "Cl": (30, 160, 30),
           "Br": (150, 40, 40), "I": (140, 0, 160)}
INK = (30, 30, 30)
RED = (220, 30, 30)
BOND_PX = 36.0          # drawn bond length in pixels
MARGIN = 30
TITLE_PX = 28           # band above the molecule for the title
TITLE_MAX_PX = 600      # a long title widens a small picture up to this
CHAR_PX = 8.5           # width of a title character
WEDGE_HALF = 0.1        # half the wide end of a wedge, in drawn bonds
HASH_PX = 3.2           # spacing of the strokes of a hashed wedge


def implicit_hydrogens(mol):
    """Implicit hydrogens per atom: none in a file with explicit ones."""
    count = np.zeros(mol.natm, dtype=int)
    if "H" in mol.symbols:
        return count
    used = np.zeros(mol.natm)
    for (a, b), o in zip(mol.bonds, mol.orders):
        v = stereo.bond_valence(o)
        used[a - 1] += v
        used[b - 1] += v
    # a radical's unpaired electrons take the place of hydrogens (M  RAD:
    # 1 singlet and 3 triplet two, 2 doublet one)
    radicals = getattr(mol, "radicals", None)
    if radicals is not None:
        used = used + np.asarray([0, 2, 1, 2])[np.clip(radicals, 0, 3)]
    for i, s in enumerate(mol.symbols):
        h = stereo.usual_hydrogens(s, mol.formal_charges[i], used[i])
        if h is not None:
            count[i] = h
    return count


def label_parts(symbol, hydrogens, charge, left):
    """A label as pieces (text, kind) with kind 'main', 'sub' or 'sup':
    symbol, hydrogens (count as subscript), charge as superscript.  With
    ``left`` the hydrogens go before the symbol (bonds point right)."""
    parts = [(symbol, "main")]
    if hydrogens:
        h = [("H", "main")] + ([("%d" % hydrogens, "sub")]
                               if hydrogens > 1 else [])
        parts = h + parts if left else parts + h
    if charge:
        sign = "+" if charge > 0 else "-"
        text = sign if abs(charge) == 1 else "%d%s" % (abs(charge), sign)
        parts.append((text, "sup"))
    return parts


class Picture(object):
    """Everything drawn, in pixels: bond lines, labels, marks and texts."""

    def __init__(self, mol, xy, title="", caption="", picked=None,
                 pick_at=None, scale=None, marks=None):
        """``marks`` are the bond stereo marks (bond index -> (centre atom
        from 0, stereo.UP or stereo.DOWN)); by default those of the
        conformer ``mol.coords`` drawn at ``xy``."""
        self.mol = mol
        self.marks = (stereo.marks_for(mol, xy) if marks is None
                      else dict(marks))
        self.title, self.caption = title, caption
        xy = np.asarray(xy, dtype=np.float64)[:, :2]
        if mol.nbnd:
            mean = float(np.mean(np.linalg.norm(
                xy[mol.bonds[:, 0] - 1] - xy[mol.bonds[:, 1] - 1], axis=1)))
        else:
            mean = 1.5
        self.scale = scale or BOND_PX / (mean or 1.5)
        lo, hi = xy.min(axis=0), xy.max(axis=0)
        span = (hi - lo) * self.scale
        title_w = CHAR_PX * len(title)
        width = int(max(span[0] + 2 * MARGIN, min(title_w + 24, TITLE_MAX_PX),
                        120))
        self.title = fit(title, width - 24)
        # the caption band is always there, so that a caption added later
        # (set_caption) leaves every atom where it was
        height = int(span[1] + 2 * MARGIN + TITLE_PX + 24)
        off_x = (width - span[0]) / 2.0
        self.size = (width, height)
        self.raster = np.empty_like(xy)
        self.raster[:, 0] = off_x + (xy[:, 0] - lo[0]) * self.scale
        self.raster[:, 1] = TITLE_PX + MARGIN + (hi[1] - xy[:, 1]) * \
            self.scale
        self.picked, self.pick_at = picked, pick_at
        self.hydrogens = implicit_hydrogens(mol)
        self._build()
        self.set_caption(caption, picked, pick_at)

    def set_caption(self, caption, picked=None, pick_at=None):
        """The red line under the molecule and the pick marks; the picture
        only grows to the right for a long caption."""
        self.caption, self.picked, self.pick_at = caption, picked, pick_at
        need = int(8 * len(caption) + 24)
        if need > self.size[0]:
            self.size = (need, self.size[1])

    def _build(self):
        mol, pos = self.mol, self.raster
        nb = [[] for _ in range(mol.natm)]
        for a, b in mol.bonds:
            nb[a - 1].append(b - 1)
            nb[b - 1].append(a - 1)
        straight = _straight_atoms(mol, nb)
        self.labelled = [s != "C" or mol.formal_charges[i] != 0 or not nb[i]
                         or i in straight for i, s in enumerate(mol.symbols)]
        self.labels = []
        for i, s in enumerate(mol.symbols):
            if not self.labelled[i]:
                continue
            mean = (np.mean([pos[j] - pos[i] for j in nb[i]], axis=0)
                    if nb[i] else np.zeros(2))
            left = mean[0] > 0.3 * BOND_PX
            self.labels.append((i, label_parts(
                s, int(self.hydrogens[i]), int(mol.formal_charges[i]),
                left)))
        ring_side = self._ring_sides()
        self.lines = []
        # (flag, narrow end, the two corners of the wide end)
        self.wedges = []
        for k, ((a, b), order) in enumerate(zip(mol.bonds, mol.orders)):
            a, b = a - 1, b - 1
            if self.marks.get(k, (0, 0))[1] in (stereo.UP, stereo.DOWN):
                centre, flag = self.marks[k]
                far = b if centre == a else a
                p, q = self._trim(centre, far), self._trim(far, centre)
                d = q - p
                n = np.array([-d[1], d[0]]) / (np.hypot(d[0], d[1]) or 1.0)
                half = n * WEDGE_HALF * BOND_PX
                self.wedges.append((flag, p, q + half, q - half))
                continue
            p, q = self._trim(a, b), self._trim(b, a)
            d = pos[b] - pos[a]
            n = np.array([-d[1], d[0]]) / (np.hypot(d[0], d[1]) or 1.0)
            if order in (2, 4) and k in ring_side:
                # inner line shortened, towards the ring centre; dashed
                # for an aromatic bond
                side = ring_side[k]
                self.lines.append((p, q))
                shrink = 0.15 * (q - p)
                off = n * side * 0.18 * BOND_PX
                inner = (p + shrink + off, q - shrink + off)
                self.lines += _dashes(*inner) if order == 4 else [inner]
            elif order == 4:
                off = n * 0.09 * BOND_PX
                self.lines.append((p + off, q + off))
                self.lines += _dashes(p - off, q - off)
            elif order == 2:
                off = n * 0.09 * BOND_PX
                self.lines += [(p + off, q + off), (p - off, q - off)]
            elif order == 3:
                off = n * 0.14 * BOND_PX
                self.lines += [(p, q), (p + off, q + off), (p - off, q - off)]
            else:
                self.lines.append((p, q))

    def _ring_sides(self):
        """Bond index -> side (+1/-1 along the left normal) of the ring it
        lies in, for double bonds in small rings."""
        mol, pos = self.mol, self.raster
        nb = neighbours(mol.natm, mol.bonds)
        index = {}
        for k, (a, b) in enumerate(mol.bonds):
            index[(min(a, b) - 1, max(a, b) - 1)] = k
        out = {}
        for ring in rings(mol.natm, nb):
            if len(ring) > 8:
                continue
            centre = pos[ring].mean(axis=0)
            for m in range(len(ring)):
                a, b = ring[m - 1], ring[m]
                k = index.get((min(a, b), max(a, b)))
                if k is None or mol.orders[k] not in (2, 4) or k in out:
                    continue
                a, b = mol.bonds[k] - 1
                d = pos[b] - pos[a]
                n = np.array([-d[1], d[0]])
                out[k] = 1.0 if n.dot(centre - pos[a]) > 0 else -1.0
        return out

    def _trim(self, a, b):
        """Start of the bond line at atom a towards b: clear of a's label."""
        p, q = self.raster[a], self.raster[b]
        if not self.labelled[a]:
            return p.copy()
        d = q - p
        length = np.hypot(d[0], d[1]) or 1.0
        return p + d / length * min(0.3 * BOND_PX, 0.45 * length)

    def hash_strokes(self, p, left, right):
        """The strokes of a hashed wedge from ``p`` to the wide end
        ``left``-``right``: across the bond, longer towards the wide end."""
        wide = (left + right) / 2.0
        count = max(3, int(np.hypot(*(wide - p)) / HASH_PX))
        out = []
        for m in range(1, count + 1):
            t = m / float(count)
            out.append((p + t * (left - p), p + t * (right - p)))
        return out

    def pick_mark(self):
        if self.picked is None or self.picked <= 0:
            return None
        return self.raster[self.picked - 1], 0.42 * BOND_PX


def _pil_font(size):
    from PIL import ImageFont
    try:
        return ImageFont.load_default(size=size)
    except TypeError:    # Pillow before 10.1: no scalable default font
        pass
    try:
        return ImageFont.truetype("DejaVuSans.ttf", size)
    except (IOError, OSError):
        return ImageFont.load_default()     # one small bitmap font


def _length(font, text):
    """Width of ``text`` in pixels (older Pillows' bitmap fonts have only
    getsize)."""
    try:
        return font.getlength(text)
    except AttributeError:
        return font.getsize(text)[0]


def _text(pen, x, y, text, fill, font):
    """``text`` starting at x, centred on y."""
    try:
        pen.text((x, y), text, fill=fill, font=font, anchor="lm")
    except (TypeError, ValueError):   # a font or Pillow without anchors
        pen.text((x, y - font.getsize(text)[1] / 2.0), text, fill=fill,
                 font=font)


def _label_width(parts, fonts):
    return sum(_length(fonts[kind], text) for text, kind in parts)


def write_png(path, pic, supersample=2):
    """Write ``pic`` as PNG to ``path``, a file name or a binary stream."""
    from PIL import Image, ImageDraw

    k = supersample
    img = Image.new("RGB", (pic.size[0] * k, pic.size[1] * k),
                    (255, 255, 255))
    pen = ImageDraw.Draw(img)
    width = max(1, int(round(1.6 * k)))
    for p, q in pic.lines:
        pen.line([tuple(p * k), tuple(q * k)], fill=INK, width=width)
    for flag, p, left, right in pic.wedges:
        if flag == stereo.UP:
            pen.polygon([tuple(p * k), tuple(left * k), tuple(right * k)],
                        fill=INK, outline=INK)
        else:
            for u, v in pic.hash_strokes(p, left, right):
                pen.line([tuple(u * k), tuple(v * k)], fill=INK,
                         width=max(1, int(round(1.2 * k))))
    mark = pic.pick_mark()
    if mark is not None:
        (x, y), r = mark
        pen.ellipse([(x - r) * k, (y - r) * k, (x + r) * k, (y + r) * k],
                    outline=RED, width=2 * k)
    # the pick square and ring go under the labels, which stay readable
    if pic.pick_at is not None:
        x, y = pic.pick_at[0] * k, pic.pick_at[1] * k
        t = 5 * k
        pen.rectangle([x - t, y - t, x + t, y + t], outline=RED, width=k)
    fonts = {"main": _pil_font(15 * k), "sub": _pil_font(10 * k),
             "sup": _pil_font(10 * k)}
    for i, parts in pic.labels:
        x, y = pic.raster[i] * k
        colour = COLOURS.get(pic.mol.symbols[i], INK)
        main = fonts["main"]
        # centre the first symbol (or the atom's own symbol) on the atom
        sym_at = 0.0
        for text, kind in parts:
            if text == pic.mol.symbols[i] and kind == "main":
                break
            sym_at += _length(fonts[kind], text)
        sym_w = _length(main, pic.mol.symbols[i])
        cx = x - sym_at - sym_w / 2.0
        total = _label_width(parts, fonts)
        pen.rectangle([cx - 1 * k, y - 8 * k, cx + total + 1 * k, y + 8 * k],
                      fill=(255, 255, 255))
        for text, kind in parts:
            dy = {"main": 0, "sub": 5 * k, "sup": -6 * k}[kind]
            _text(pen, cx, y + dy, text, colour, fonts[kind])
            cx += _length(fonts[kind], text)
    pen.text((10 * k, 8 * k), pic.title, fill=(0, 0, 0),
             font=_pil_font(13 * k))
    if pic.caption:
        pen.text((10 * k, (pic.size[1] - 20) * k), pic.caption, fill=RED,
                 font=_pil_font(12 * k))
    img = img.resize(pic.size, Image.LANCZOS)
    img.save(path, format="PNG")


def _esc(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;")
            .replace(">", "&gt;").replace('"', "&quot;"))


def svg_text(pic):
    w, h = pic.size
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" font-family="sans-serif">' % (w, h, w, h),
           '<rect width="100%" height="100%" fill="white"/>']
    for p, q in pic.lines:
        out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" '
                   'stroke="rgb(30,30,30)" stroke-width="1.6" '
                   'stroke-linecap="round"/>' % (p[0], p[1], q[0], q[1]))
    for flag, p, left, right in pic.wedges:
        if flag == stereo.UP:
            out.append('<polygon class="wedge" points="%.1f,%.1f %.1f,%.1f '
                       '%.1f,%.1f" fill="rgb(30,30,30)" '
                       'stroke="rgb(30,30,30)" stroke-width="0.8" '
                       'stroke-linejoin="round"/>'
                       % (p[0], p[1], left[0], left[1], right[0], right[1]))
        else:
            strokes = "".join(
                "M%.1f,%.1fL%.1f,%.1f" % (u[0], u[1], v[0], v[1])
                for u, v in pic.hash_strokes(p, left, right))
            out.append('<path class="hash" d="%s" stroke="rgb(30,30,30)" '
                       'stroke-width="1.2" fill="none"/>' % strokes)
    mark = pic.pick_mark()
    if mark is not None:
        (x, y), r = mark
        out.append('<circle cx="%.1f" cy="%.1f" r="%.1f" fill="none" '
                   'stroke="rgb(220,30,30)" stroke-width="2"/>' % (x, y, r))
    for i, parts in pic.labels:
        x, y = pic.raster[i]
        colour = "rgb(%d,%d,%d)" % COLOURS.get(pic.mol.symbols[i], INK)
        spans = []
        for text, kind in parts:
            if kind == "main":
                spans.append('<tspan>%s</tspan>' % _esc(text))
            else:
                shift = "sub" if kind == "sub" else "super"
                spans.append('<tspan baseline-shift="%s" font-size="10">%s'
                             '</tspan>' % (shift, _esc(text)))
        out.append('<circle cx="%.1f" cy="%.1f" r="8" fill="white"/>'
                   % (x, y))
        # the label's own symbol sits on the atom
        anchor = "middle" if len(parts) == 1 else (
            "end" if parts[-1][0] == pic.mol.symbols[i] else "start")
        dx = {"middle": 0.0, "end": 5.0, "start": -5.0}[anchor]
        out.append('<text x="%.1f" y="%.1f" font-size="15" fill="%s" '
                   'text-anchor="%s" dominant-baseline="central">%s</text>'
                   % (x + dx, y, colour, anchor, "".join(spans)))
    if pic.pick_at is not None:
        x, y = pic.pick_at
        out.append('<rect x="%.1f" y="%.1f" width="10" height="10" '
                   'fill="none" stroke="rgb(220,30,30)"/>' % (x - 5, y - 5))
    out.append('<text x="10" y="20" font-size="13">%s</text>'
               % _esc(pic.title))
    if pic.caption:
        out.append('<text x="10" y="%d" font-size="12" fill="rgb(220,30,30)">'
                   '%s</text>' % (h - 8, _esc(pic.caption)))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def render(pic, fmt):
    """The picture as the bytes of a .png or .svg file."""
    if fmt == "svg":
        return svg_text(pic).encode("utf-8")
    if fmt == "png":
        import io
        stream = io.BytesIO()
        write_png(stream, pic)
        return stream.getvalue()
    raise ValueError("a picture is .png or .svg, not %r" % fmt)


def write(path, pic):
    """Write ``pic`` to ``path``; the extension (.png, .svg) decides.  The
    file appears whole or not at all."""
    from .paths import extension, write_file
    write_file(path, render(pic, extension(path)))


def fit(text, width):
    """``text`` cut to ``width`` pixels of title characters."""
    room = max(int(width // CHAR_PX), 4)
    return text if len(text) <= room else text[:room - 3] + "..."


def _dashes(p, q, count=4):
    """The line p-q as ``count`` dashes."""
    d = (q - p) / (2 * count - 1)
    return [(p + 2 * m * d, p + (2 * m + 1) * d) for m in range(count)]


def _straight_atoms(mol, nb):
    """Carbons whose two bonds are drawn in line (on a triple bond, or the
    centre of an allene): they get a label, or they would vanish into
    one straight line."""
    order = {}
    for (a, b), o in zip(mol.bonds, mol.orders):
        order[(a - 1, b - 1)] = order[(b - 1, a - 1)] = int(o)
    out = set()
    for i in range(mol.natm):
        if len(nb[i]) == 2:
            orders = sorted(order[(i, j)] for j in nb[i])
            if 3 in orders or orders == [2, 2]:
                out.add(i)
    return out

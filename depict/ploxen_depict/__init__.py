"""ploxen-depict: molecules laid flat with ploxen's flattening energy and
drawn as 2-D structure pictures (PNG, SVG) and V2000 molfiles.

The command is ``ploxen-depict`` (ploxen_depict.cli); the layout is
ploxen_depict.layout.layout(molecule), the molecule read with
ploxen_depict.molfile.read_molfile(path).
"""

__version__ = "0.1.0"

"""python -m ploxen_depict: the same as the ploxen-depict command."""

import sys

from .cli import main

sys.exit(main())

# The metadata is in setup.cfg; this file lets a pip too old for
# pyproject-only projects (Python 3.6's own) install the tool.
from setuptools import setup

setup()

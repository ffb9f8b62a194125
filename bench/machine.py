"""The machine a benchmark ran on, for the lines that print its figures."""

from __future__ import absolute_import, division, print_function


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except IOError:
        pass
    return "unknown CPU"

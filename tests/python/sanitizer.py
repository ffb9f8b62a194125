"""Whether the suite runs under make check-deep's instrumented build."""
from __future__ import absolute_import, division, print_function


def sanitized():
    """Whether AddressSanitizer's runtime is loaded (make check-deep): its
    allocator and its quarantine of freed blocks change what memory figures
    and large arrays cost."""
    try:
        with open("/proc/self/maps") as f:
            return "libasan" in f.read()
    except IOError:
        return False


SANITIZED = sanitized()

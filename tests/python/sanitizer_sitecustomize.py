"""Imported at the start of every interpreter that `make sanitize-python` runs (as
sitecustomize), the tests' own child processes included. AddressSanitizer reserves terabytes
of address space for its shadow memory, so a limit on the address space (which tests set on
the children that must not run away with memory) makes it fail to start: such a limit is
left out here, and the sanitizer's own limit on resident memory (hard_rss_limit_mb in
ASAN_OPTIONS) stands in for it."""

import resource

_setrlimit = resource.setrlimit


def _setrlimit_without_address_space(which, limits):
    if which == resource.RLIMIT_AS:
        return None
    return _setrlimit(which, limits)


resource.setrlimit = _setrlimit_without_address_space

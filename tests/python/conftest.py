"""Shared by every test: a HOME of its own, so that no load reads or writes the user's import
cache; the `slow` marker, whose tests run only with ZELK_SLOW_TESTS=1; and the `footprint`
marker, whose tests measure the process's memory or mapped code and are skipped where the
sanitizers change both (ZELK_SANITIZED=1, set by `make sanitize-python`)."""

import os

import pytest


@pytest.fixture(autouse=True, scope="session")
def private_home(tmp_path_factory):
    home = tmp_path_factory.mktemp("home")
    saved = os.environ.get("HOME")
    os.environ["HOME"] = str(home)
    yield home
    if saved is None:
        os.environ.pop("HOME", None)
    else:
        os.environ["HOME"] = saved


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes minutes; runs only with ZELK_SLOW_TESTS=1")
    config.addinivalue_line("markers", "footprint: measures memory or mapped code; skipped with ZELK_SANITIZED=1")


def pytest_collection_modifyitems(config, items):
    if os.environ.get("ZELK_SANITIZED") == "1":
        footprint = pytest.mark.skip(reason="measures memory or mapped code, which the sanitizers change")
        for item in items:
            if "footprint" in item.keywords:
                item.add_marker(footprint)
    if os.environ.get("ZELK_SLOW_TESTS") == "1":
        return
    skip = pytest.mark.skip(reason="slow; set ZELK_SLOW_TESTS=1 to run it")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)

"""Shared by every test: a HOME of its own, so that no load reads or writes the user's import
cache; and the `slow` marker, whose tests run only with ZELK_SLOW_TESTS=1."""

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


def pytest_collection_modifyitems(config, items):
    if os.environ.get("ZELK_SLOW_TESTS") == "1":
        return
    skip = pytest.mark.skip(reason="slow; set ZELK_SLOW_TESTS=1 to run it")
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(skip)

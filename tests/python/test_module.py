"""The module's surface: what importing it gives, and ZelkError."""

import subprocess
import sys

import pytest

import tallowcrest.zelk as zelk
from tallowcrest.zelk import _zelk


def test_exports_in_order():
    assert _zelk.__all__[0] == "ZelkError"
    assert _zelk.__all__[-1] == "__version__"
    assert _zelk.__version__ == "1.0.0"
    assert zelk.__version__ == "1.0.0"
    assert zelk.ZelkError is _zelk.ZelkError


def test_zelk_error_type():
    err = _zelk.ZelkError
    assert err.__mro__ == (err, Exception, BaseException, object)
    assert err.__module__ == "tallowcrest.zelk"
    assert err.__qualname__ == "ZelkError"
    assert err.__doc__ == "Raised when a QelScript operation fails.\nCatch this to handle any zelk error uniformly."
    with pytest.raises(_zelk.ZelkError) as info:
        raise _zelk.ZelkError("[zelk:load] boom")
    assert str(info.value) == "[zelk:load] boom"
    assert info.value.args == ("[zelk:load] boom",)


CLASSES = ["ZelkResult", "ZelkDatabase", "ZelkBuilder", "ZelkSchemaBuilder", "ZelkValidationError",
           "ZelkValidationReport", "ZelkWatcher", "ZelkQuery", "ZelkMerger"]


def test_all_lists_the_classes_in_order():
    assert _zelk.__all__ == ["ZelkError", *CLASSES, "__version__"]


def test_classes_are_final_and_named():
    for name in CLASSES:
        cls = getattr(_zelk, name)
        assert cls.__module__ == "tallowcrest.zelk" and cls.__qualname__ == name
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_constructors_and_docs():
    for name in ("ZelkResult", "ZelkDatabase", "ZelkValidationError", "ZelkValidationReport"):
        with pytest.raises(TypeError, match="^No constructor defined$"):
            getattr(_zelk, name)()
    assert _zelk.ZelkBuilder.__text_signature__ == "()"
    assert _zelk.ZelkWatcher.__text_signature__ == "(path)"
    assert _zelk.ZelkQuery.__text_signature__ == "(items)"
    assert _zelk.ZelkBuilder.__doc__.startswith("Programmatic builder for `.zelk` databases.")
    assert _zelk.ZelkSchemaBuilder.__doc__.startswith("Fluent schema definition + validation against an `ZelkDatabase`.")
    assert _zelk.ZelkMerger.__doc__.startswith("Programmatic AST-level merger for two or more `.zelk` sources.")
    assert _zelk.ZelkValidationError.__doc__ == "A single field-validation failure."
    assert _zelk.ZelkValidationReport.__doc__ == "The result of a schema validation pass. Never raises — always returned."
    assert _zelk.ZelkDatabase.__doc__ and _zelk.ZelkResult.__doc__


def test_a_second_initialisation_raises_import_error():
    # Run apart: the module leaves sys.modules, and importing it again must not hand out a
    # second module object sharing the process-wide classes.
    script = (
        "import importlib, sys\n"
        "import tallowcrest.zelk._zelk as first\n"
        "del sys.modules['tallowcrest.zelk._zelk']\n"
        "try:\n"
        "    importlib.import_module('tallowcrest.zelk._zelk')\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
        "else:\n"
        "    print('imported again')\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    assert done.stdout == "ImportError: tallowcrest.zelk._zelk can be initialised only once per process\n"

"""The module's surface: what importing it gives, and ZelkError."""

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

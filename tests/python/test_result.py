"""ZelkResult: successes and failures chained without raising."""

import pytest

from tallowcrest.zelk import ZelkError, ZelkResult

ok, err = ZelkResult.ok, ZelkResult.err


def test_states_and_properties():
    s, f = ok(None), err("bad")
    assert (s.is_success, s.is_failure, bool(s), s.value) == (True, False, True, None)
    assert (f.is_success, f.is_failure, bool(f), f.error) == (False, True, False, "bad")
    with pytest.raises(ValueError, match=r"^Cannot access \.value on a failed ZelkResult — check \.is_success first\.$"):
        f.value
    with pytest.raises(ValueError, match=r"^Cannot access \.error on a successful ZelkResult\.$"):
        s.error


def test_repr():
    assert repr(ok(None)) == "ZelkResult.ok(None)"
    assert repr(ok("x")) == "ZelkResult.ok('x')"
    # The message is shown as stored; quotes inside it are not escaped.
    assert repr(err("it's bad")) == "ZelkResult.err('it's bad')"

    class BadRepr:
        def __repr__(self):
            raise RuntimeError("no")

    assert repr(ok(BadRepr())) == "ZelkResult.ok()"


def test_unwrapping():
    assert ok(1).unwrap() == 1 and ok(1).or_raise() == 1
    for method in ("unwrap", "or_raise"):
        with pytest.raises(ZelkError) as info:
            getattr(err("x"), method)()
        assert str(info.value) == "x"
    assert err("x").unwrap_or(7) == 7 and ok(1).unwrap_or(7) == 1
    assert err("x").unwrap_or_else(lambda m: m + "!") == "x!"
    assert ok(1).unwrap_or_else(lambda m: pytest.fail("not called")) == 1


def test_chaining_calls_only_the_matching_side():
    assert ok(5).map(lambda v: v * 2).value == 10
    assert err("e").map(lambda v: pytest.fail("not called")).error == "e"
    assert ok(5).and_then(lambda v: err(f"no {v}")).error == "no 5"
    assert err("e").and_then(lambda v: pytest.fail("not called")).error == "e"
    assert ok(1).or_(object()).value == 1  # the fallback is not examined on a success
    assert err("e").or_(ok(2)).value == 2
    assert ok(3).fold(lambda v: v + 1, lambda m: pytest.fail("not called")) == 4
    assert err("m").fold(lambda v: pytest.fail("not called"), lambda m: m * 2) == "mm"
    assert ok(1).ensure(lambda v: True, "msg").value == 1
    assert ok(1).ensure(lambda v: False, "msg").error == "msg"
    assert err("e").ensure(lambda v: pytest.fail("not called"), "msg").error == "e"


def test_every_step_returns_a_new_object():
    value = object()
    r = ok(value)
    for step in (r.tap(lambda v: None), r.map(lambda v: v), r.or_(err("x")), r.tap_error(lambda m: None)):
        assert step is not r and step.value is value
    f = err("m")
    assert f.tap(lambda v: None) is not f and f.and_then(ok) is not f


def test_taps_see_their_side():
    seen = []
    ok(1).tap(seen.append).tap_error(seen.append)
    err("m").tap(seen.append).tap_error(seen.append)
    assert seen == [1, "m"]


def test_wrong_types_raise_type_error():
    cases = [
        lambda: ok(5).ensure(lambda v: 1, "m"),  # an int is not a bool
        lambda: ok(5).and_then(lambda v: 5),
        lambda: err("e").or_(5),
        lambda: err(5),
        lambda: ok(1).ensure(lambda v: True, 5),  # checked even on a success
        lambda: ok(1).map(5),
        lambda: ZelkResult(),
    ]
    for case in cases:
        with pytest.raises(TypeError):
            case()


def test_callable_exceptions_propagate():
    def boom(_):
        raise KeyError("k")

    for case in (lambda: ok(5).map(boom), lambda: ok(5).tap(boom), lambda: err("m").unwrap_or_else(boom)):
        with pytest.raises(KeyError):
            case()


def test_keywords_signatures_and_subscripting():
    assert ok(value=3).value == 3
    assert ok(1).ensure(predicate=lambda v: True, error_message="m").value == 1
    assert ZelkResult[int] is ZelkResult
    assert ZelkResult.ensure.__text_signature__ == "($self, predicate, error_message)"
    assert ZelkResult.ok.__text_signature__ == "($cls, value)"


def test_numpy_bool_is_accepted_by_ensure():
    np = pytest.importorskip("numpy")
    assert ok(1).ensure(lambda v: np.bool_(False), "m").error == "m"

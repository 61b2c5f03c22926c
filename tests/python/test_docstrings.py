"""help() explains every public name: each class, method, function and property of the
package has a docstring body beyond its text signature, and the package docstring lists
the type names the schema builder accepts."""
import inspect
import re

import pytest

import tallowcrest.zelk as zelk
from tallowcrest.zelk import ZelkSchemaBuilder

# Dunder methods a user calls through syntax (with, pickle, ZelkResult[T]) count as public.
PUBLIC_DUNDERS = {"__enter__", "__exit__", "__reduce__", "__class_getitem__"}


def public_names():
    for name in zelk.__all__:
        value = getattr(zelk, name)
        if not isinstance(value, type):
            continue
        yield name, value
        # The classes cannot be subclassed: what they define is in their own dictionary
        # (ZelkError adds nothing to what Exception gives it).
        for attribute in sorted(vars(value)):
            if attribute.startswith("_") and attribute not in PUBLIC_DUNDERS:
                continue
            yield f"{name}.{attribute}", inspect.getattr_static(value, attribute)


def body(obj):
    """The docstring without the text signature the binding puts in front."""
    doc = obj.__func__.__doc__ if isinstance(obj, (staticmethod, classmethod)) else obj.__doc__
    return (doc or "").strip()


SURFACE = list(public_names())


def test_the_surface_is_walked():
    names = {name for name, _ in SURFACE}
    assert {"ZelkDatabase.load", "ZelkDatabase.try_get_int", "ZelkResult.unwrap", "ZelkQuery.is_empty",
            "ZelkWatcher.path", "ZelkDatabase.__enter__"} <= names
    assert len(names) > 150


@pytest.mark.parametrize("name, obj", SURFACE, ids=[name for name, _ in SURFACE])
def test_every_public_name_has_a_docstring(name, obj):
    text = body(obj)
    assert text, f"{name} has no docstring"
    assert not text.startswith("staticmethod(function)"), name  # the wrapper's own text is no answer


def test_the_package_docstring_lists_the_schema_type_names():
    listed = set(re.findall(r'``"([a-z]+)"``', zelk.__doc__))
    accepted = set()
    for word in listed | {"string", "int", "long", "float", "double", "bool", "array", "object", "date",
                          "timestamp", "hexcolor", "blob", "regex", "enum", "any", "tuple", "hex"}:
        try:
            ZelkSchemaBuilder().require("x", word)
            accepted.add(word)
        except zelk.ZelkError:
            pass
    assert listed == accepted
    assert "See the module\ndocstring" in ZelkSchemaBuilder.require.__doc__

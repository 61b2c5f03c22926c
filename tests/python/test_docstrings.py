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


# What a docstring promises exists: every try_ method it names, the methods it says have try_
# twins (each twin too), and every method named in double backticks in the package docstring.
def promised_names(text):
    names = set(re.findall(r"\btry_[a-z_]+\b", text))
    # A listing in parentheses that mentions try_ twins promises one for each name it gives
    # them to: the names after a ";" when there is one, else all of them.
    for listing in re.findall(r"\(([^()]*\btry_(?:``)?\s+twins?\b[^()]*)\)", text):
        part = re.split(r"\bha(?:ve|s)\b", re.split(r"\btry_", listing)[0].split(";")[-1])[0]
        for word in re.findall(r"\b[a-z][a-z_]*[a-z]\b", part):
            if word not in ("and", "their", "twin", "twins", "of", "each", "a"):
                names |= {word, f"try_{word}"}
    return names


def defined_names():
    return {attribute for _, cls in public_names() if isinstance(cls, type) for attribute in vars(cls)}


@pytest.mark.parametrize("name, obj", [("package", zelk)] + SURFACE, ids=["package"] + [n for n, _ in SURFACE])
def test_every_name_a_docstring_promises_exists(name, obj):
    defined = defined_names()
    text = zelk.__doc__ if obj is zelk else body(obj)
    missing = promised_names(text) - defined
    if obj is zelk:
        missing |= {w for w in re.findall(r"``([a-z_]+)``", text) if w not in defined and w != "try_"}
    assert not missing, f"{name} promises {sorted(missing)}"


# The database's docstring says which loaders have try_ twins; each does, and no other.
def test_the_loaders_with_try_twins_are_the_ones_named():
    loaders = {"load", "load_str", "from_json", "from_toml", "from_table", "load_encrypted",
               "load_encrypted_password"}
    twins = {name for name in loaders if hasattr(zelk.ZelkDatabase, f"try_{name}")}
    assert promised_names(zelk.ZelkDatabase.__doc__) & loaders == twins
    assert promised_names(zelk.__doc__) & loaders == twins

"""QelScript for Python: load ``.zelk`` sources and read typed values by dotted path.

The language itself (sections, literals, CONFIG keys, QuickFunctions, and every built-in
object and method) is described in docs/language.md of the source; the same page is
installed beside this module as ``language.md``::

    import pathlib, tallowcrest.zelk
    print((pathlib.Path(tallowcrest.zelk.__file__).parent / "language.md").read_text())

Classes:

- ``ZelkDatabase``: a loaded database (``load``, ``load_str``, ``from_json``,
  ``from_toml``, ``from_table``, ``load_encrypted``, ``load_encrypted_password``;
  ``load``, ``load_str``, ``from_json`` and ``from_toml`` have a ``try_`` twin that
  returns a ``ZelkResult`` instead of raising); typed getters by dotted path, queries,
  conversions, schema validation and ``merge_with``.
- ``ZelkResult``: the value or error text of a ``try_`` call.
- ``ZelkBuilder``: writes a database from Python values.
- ``ZelkSchemaBuilder``, ``ZelkValidationReport``, ``ZelkValidationError``: schema checks.
- ``ZelkQuery``: chainable queries over arrays.
- ``ZelkWatcher``: reloads a file when it changes.
- ``ZelkMerger``: merges several sources into one database.
- ``ZelkError``: raised by every failed operation.

Type names that ``ZelkSchemaBuilder.require(path, expected_type)`` and ``optional``
accept, and the values each one matches:

- ``"string"``: a string, or a date, timestamp, hex colour, blob or regex
- ``"int"``: an Int, or an enum value (its number)
- ``"long"``: a Long or an Int
- ``"float"``: a Float
- ``"double"``: any number (Int, Long, Float or Double)
- ``"bool"``: a Bool
- ``"array"``: an array
- ``"object"``: an object (a table)
- ``"date"``, ``"timestamp"``, ``"hexcolor"``, ``"blob"``, ``"regex"``: a value of that kind
- ``"enum"``: an enum value
- ``"any"``: any value (the path must exist when required)
"""

from tallowcrest.zelk._zelk import *  # noqa: F401,F403
from tallowcrest.zelk._zelk import __all__, __version__  # noqa: F401

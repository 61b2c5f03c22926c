"""KeyboardInterrupt, SystemExit and MemoryError raised by Python code the binding calls back
(a dict's items(), a value's own conversions, a weight's __float__, a repr) reach the caller
unchanged: never a ZelkError, a failed result, or another conversion's attempt."""

import pytest

from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkMerger, ZelkResult

RAISED = [KeyboardInterrupt, SystemExit, MemoryError]


def raising(exception, *hooks):
    """An object whose given special methods raise `exception`."""
    def hook(self, *args):
        raise exception("from a hook")
    return type("Raising", (), {name: hook for name in hooks})()


class RaisingItems(dict):
    exception = KeyboardInterrupt

    def items(self):
        raise self.exception("from items()")


def table_raising(exception):
    table = RaisingItems(a=1)
    table.exception = exception
    return table


# Each door, given the exception: a call that must let it through.
DOORS = {
    "from_table": lambda e: ZelkDatabase.from_table(table_raising(e)),
    "from_table, nested": lambda e: ZelkDatabase.from_table({"outer": table_raising(e)}),
    "set_array, __index__": lambda e: ZelkBuilder().set_array("a", [raising(e, "__index__")]),
    "set_array, __float__": lambda e: ZelkBuilder().set_array("a", [raising(e, "__float__")]),
    "set_tuple": lambda e: ZelkBuilder().set_tuple("t", [raising(e, "__index__")]),
    "with_table_properties": lambda e: ZelkBuilder().with_table_properties("s", {"p": raising(e, "__index__")}),
    "with_table_properties, keyword": lambda e: ZelkBuilder().with_table_properties("s", p=raising(e, "__float__")),
    "with_group_array": lambda e: ZelkBuilder().with_group_array("g", [raising(e, "__index__")]),
    "with_group_array, in a table": lambda e: ZelkBuilder().with_group_array("g", [{"p": raising(e, "__index__")}]),
    "try_merge_files_weighted": lambda e: ZelkMerger().try_merge_files_weighted([("a.zelk", raising(e, "__float__"))]),
    "ZelkResult repr": lambda e: repr(ZelkResult.ok(raising(e, "__repr__"))),
}


@pytest.mark.parametrize("exception", RAISED, ids=lambda e: e.__name__)
@pytest.mark.parametrize("door", DOORS.values(), ids=DOORS.keys())
def test_exceptions_outside_exception_pass_through(door, exception):
    with pytest.raises(exception, match="from"):
        door(exception)


# Ordinary errors of the same hooks keep their handling: a value that is not a number is not
# formatted, a weight that does not convert is a failed result.
def test_ordinary_errors_of_the_same_hooks_keep_their_handling():
    with pytest.raises(Exception) as info:
        ZelkBuilder().set_array("a", [raising(ValueError, "__index__")])
    assert "Cannot format Python value as .zelk scalar" in str(info.value)
    result = ZelkMerger().try_merge_files_weighted([("a.zelk", raising(ValueError, "__float__"))])
    assert not result and "ValueError: from a hook" in str(result)
    assert repr(ZelkResult.ok(raising(ValueError, "__repr__"))) == "ZelkResult.ok()"

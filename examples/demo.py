"""What `make demo` shows: the package imports and reports itself."""

import tallowcrest.zelk as zelk

print(f"tallowcrest.zelk {zelk.__version__}")
print("exports:", ", ".join(zelk.__all__))
try:
    raise zelk.ZelkError("[zelk:demo] errors from the core arrive as ZelkError")
except zelk.ZelkError as err:
    print("caught:", err)

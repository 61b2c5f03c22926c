"""QelScript for Python: load ``.zelk`` sources and read typed values by dotted path."""

from tallowcrest.zelk._zelk import *  # noqa: F401,F403
from tallowcrest.zelk._zelk import __all__, __version__  # noqa: F401

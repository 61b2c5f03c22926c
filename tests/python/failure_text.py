"""The text of the ZelkError a call raises, for tests of what a failure says."""
import contextlib
import io

import pytest

from tallowcrest.zelk import ZelkError


def failure(call):
    """The exception's text; the reports the call writes to standard error are dropped."""
    with contextlib.redirect_stderr(io.StringIO()):
        with pytest.raises(ZelkError) as caught:
            call()
    return str(caught.value)

"""The package's tests run against sorvik-controller through sorvik.testing, as users' do."""

import pytest

import sorvik

pytest_plugins = ["sorvik.testing"]

PLC_PATH = "127.0.0.1\\PLC_1\\Tavix"


@pytest.fixture
def sim():
    """A simulator whose held polls end soon, with a controller lost at its first failed
    poll, so that outages are noticed within a second."""
    from sorvik.testing import Controller  # after pytest took the plugin in

    with Controller(args=["--long-poll-ms", "300"], settings={"ReconnectAttempt": 0}) as c:
        yield c


@pytest.fixture
def plc(sim):
    return sorvik.Plc()


@pytest.fixture
def conn(plc):
    with plc.connect(PLC_PATH) as connection:
        yield connection

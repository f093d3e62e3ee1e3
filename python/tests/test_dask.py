"""The Dask example: recordings tracked on a LocalCluster of two worker
processes give what a plain loop over them gives."""
import importlib.util

import pytest
from PIL import Image

import _velmora_testing as testing
from conftest import DATA, EXAMPLES

distributed = pytest.importorskip("dask.distributed")


def load_example():
    spec = importlib.util.spec_from_file_location("batch_dask", EXAMPLES / "batch_dask.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def recordings(tmp_path):
    """Two recordings of three frames of our sample video each, as PNG files."""
    folders = []
    for r, first in enumerate((0, 150)):
        folder = tmp_path / f"recording{r}"
        folder.mkdir()
        for n in range(first, first + 3):
            Image.fromarray(testing.sample_frame(str(DATA), n)[0]).save(folder / f"frame{n:03d}.png")
        folders.append(str(folder))
    return folders


def test_a_local_cluster_gives_what_a_plain_loop_gives(recordings, camera):
    batch = load_example()
    patterns = batch.load_patterns(sorted(str(p) for p in DATA.glob("*.patt")), 80.0)
    settings = {"threshold": "auto", "history": True, "continuous": True}
    plain = [batch.track_recording(r, camera, patterns, settings) for r in recordings]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None,
                                  host="127.0.0.1") as cluster, distributed.Client(cluster) as client:
        on_cluster = batch.track_recordings(client, recordings, camera, patterns, settings)
    assert on_cluster == plain
    assert [len(r) for r in plain] == [3, 3]
    assert all(any(m["pose"] is not None for m in frame["markers"]) for r in plain for frame in r)

"""The Dask example: recordings tracked on a LocalCluster of two worker
processes give what a plain loop over them gives."""
import importlib.util
import json

import pytest
from PIL import Image

import _velmora_testing as testing
from conftest import DATA, EXAMPLES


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


def test_a_local_cluster_gives_what_a_plain_loop_gives(recordings, camera, capsys):
    batch = load_example()
    assert batch.main(["--workers", "2", *recordings]) == 0
    on_cluster = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
    patterns = batch.load_patterns(sorted(str(p) for p in DATA.glob("*.patt")), 80.0)
    settings = {"threshold": "auto", "history": True, "continuous": True}
    plain = [frame for r in recordings for frame in batch.track_recording(r, camera, patterns, settings)]
    assert on_cluster == json.loads(json.dumps(plain))
    assert [f["frame"] for f in plain] == ["frame000.png", "frame001.png", "frame002.png",
                                           "frame150.png", "frame151.png", "frame152.png"]
    assert all(any(m["pose"] is not None for m in frame["markers"]) for frame in plain)


def test_the_webcam_example_compiles():
    source = (EXAMPLES / "webcam.py").read_text()
    compile(source, "webcam.py", "exec")

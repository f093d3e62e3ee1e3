"""cmake --install puts the package under <prefix>/lib/python3/dist-packages,
from where it imports and tracks without the build tree."""
import os
import subprocess
import sys

import pytest

from conftest import DATA

PROGRAM = """
import numpy, velmora
tracker = velmora.Tracker(velmora.Camera.load({camera!r}))
tracker.add_pattern({pattern!r}, width=80.0)
print(velmora.__file__)
print(len(tracker.detect(numpy.full((480, 640, 3), 255, numpy.uint8))))
"""


@pytest.mark.skipif("VELMORA_BUILD_DIR" not in os.environ, reason="needs the build tree to install")
def test_the_installed_package_imports_from_its_prefix(tmp_path):
    cmake = os.environ.get("VELMORA_CMAKE", "cmake")
    subprocess.run([cmake, "--install", os.environ["VELMORA_BUILD_DIR"], "--prefix", str(tmp_path)],
                   check=True, capture_output=True)
    site = tmp_path / "lib" / "python3" / "dist-packages"
    assert {p.name for p in (site / "velmora").iterdir()} >= {"__init__.py", "_draw.py", "_velmora.pyi", "py.typed"}
    program = PROGRAM.format(camera=str(DATA / "camera_para.dat"), pattern=str(DATA / "4x4_95.patt"))
    run = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=str(site)), check=True)
    assert run.stdout.splitlines() == [str(site / "velmora" / "__init__.py"), "0"]

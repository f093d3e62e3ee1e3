"""Shared fixtures: our cameras, pattern files and frames rendered with their truth."""
import os
from pathlib import Path

import numpy as np
import pytest

import _velmora_testing as testing
import velmora

SOURCE = Path(os.environ.get("VELMORA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
DATA = SOURCE / "Data"
EXAMPLES = SOURCE / "examples" / "python"
WIDTH = 80.0   # mm, our markers' side
# Our pattern files and the grid codes they were captured from.
CODES = {"4x4_95": 95, "4x4_6900": 6900, "4x4_7723": 7723, "4x4_11143": 11143, "4x4_13506": 13506}


def pattern_path(name: str) -> Path:
    return DATA / f"{name}.patt"


@pytest.fixture(scope="session")
def camera() -> velmora.Camera:
    """Data/camera_para.dat: 640 x 480, no lens distortion."""
    return velmora.Camera.load(DATA / "camera_para.dat")


@pytest.fixture(scope="session")
def lens_camera() -> velmora.Camera:
    """Our camera with a visible lens distortion, so observed and ideal corners differ."""
    return velmora.Camera(*testing.our_camera(30.0))


def make_tracker(camera: velmora.Camera, names=("4x4_95", "4x4_6900"), **settings) -> velmora.Tracker:
    tracker = velmora.Tracker(camera, **settings)
    for name in names:
        tracker.add_pattern(pattern_path(name), width=WIDTH)
    return tracker


def scene(camera, *placements, noise=2.0, seed=1):
    """(frame, truths) of markers placed as (pattern name, pose description keywords)."""
    markers = [(CODES[name], WIDTH, testing.build_pose(camera, **pose)) for name, pose in placements]
    return testing.render(camera, markers, noise_sigma=noise, seed=seed)


# Views of our markers: near and far, frontal and tilted, turned every way,
# two at once; rendered for a camera by the fixture below.
SCENES = {
    "frontal": [("4x4_95", dict(distance=450))],
    "tilted": [("4x4_95", dict(distance=650, tilt_deg=40, tilt_axis_deg=30, rotation_deg=25))],
    "upside_down": [("4x4_6900", dict(distance=550, tilt_deg=20, rotation_deg=180, offset_x=-60))],
    "two": [("4x4_95", dict(distance=700, rotation_deg=-80, offset_x=-150, offset_y=40)),
            ("4x4_6900", dict(distance=600, tilt_deg=35, tilt_axis_deg=100, rotation_deg=95, offset_x=140))],
}


@pytest.fixture(scope="session", params=sorted(SCENES))
def rendered(request, lens_camera):
    frame, truths = scene(lens_camera, *SCENES[request.param], seed=len(request.param))
    return request.param, frame, truths


@pytest.fixture(scope="session")
def sample_frames():
    """A few frames of our sample video: five markers over clutter, uneven light."""
    return [testing.sample_frame(str(DATA), n)[0] for n in (0, 40, 80, 120, 160, 200)]


def rodrigues(rvec) -> np.ndarray:
    """Rotation matrix of a rotation vector (axis times angle)."""
    rvec = np.asarray(rvec, dtype=float)
    angle = np.linalg.norm(rvec)
    if angle == 0.0:
        return np.eye(3)
    k = rvec / angle
    cross = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(angle) * cross + (1 - np.cos(angle)) * cross @ cross


def distort(dist_factor, points) -> np.ndarray:
    """Our lens model, ideal to observed pixels, written out from its definition."""
    cx, cy, f, s = dist_factor
    x = (points[:, 0] - cx) * s
    y = (points[:, 1] - cy) * s
    d = 1.0 - f * 1e-8 * (x * x + y * y)
    return np.stack([cx + x * d, cy + y * d], axis=1)

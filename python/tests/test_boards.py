"""Boards through the module: loaded from their file, posed from the markers
of a rendered frame, their markers named, malformed files refused."""
import json
import shutil

import numpy as np
import pytest

import _velmora_testing as testing
import velmora
from conftest import CODES, DATA, rodrigues

SIDE = 60.0   # mm
# (pattern name, centre in the board, angle): a 2 x 2 board, one marker turned.
LAYOUT = [("4x4_95", (-40, 40), 0), ("4x4_6900", (40, 40), 0), ("4x4_7723", (-40, -40), 0),
          ("4x4_11143", (40, -40), 90)]
BOARD_POSE = dict(distance=600, tilt_deg=35, tilt_axis_deg=40, rotation_deg=20, offset_x=20)
ROTATION_DEG = 1.0
TRANSLATION_SHARE = 0.01


def write_board(directory, markers, name="desk"):
    for pattern in {m["pattern"] for m in markers if isinstance(m.get("pattern"), str)}:
        if (DATA / pattern).exists():
            shutil.copy(DATA / pattern, directory / pattern)
    path = directory / f"{name}.json"
    path.write_text(json.dumps({"name": name, "markers": markers}))
    return path


def board_markers():
    return [{"pattern": f"{n}.patt", "width": SIDE, "center": list(c), "angle": a} for n, c, a in LAYOUT]


def placed(board, center, angle_deg):
    """A marker's pose: the board's, moved to the marker's centre and turned in the board's plane."""
    a = np.radians(angle_deg)
    local = np.eye(4)
    local[:2, :2] = [[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]]
    local[:2, 3] = center
    return (np.vstack([board, [0, 0, 0, 1]]) @ local)[:3]


def render_board(camera, board, moved=None):
    """A frame of the board at pose board; moved: (marker name, (dx, dy) mm) printed elsewhere."""
    markers = []
    for name, center, angle in LAYOUT:
        x, y = center
        if moved and moved[0] == name:
            x, y = x + moved[1][0], y + moved[1][1]
        markers.append((CODES[name], SIDE, placed(board, (x, y), angle)))
    return testing.render(camera, markers, noise_sigma=2.0, seed=3, cluttered=True)[0]


def angle_deg(a, b):
    cosine = (np.trace(a[:3, :3].T @ b[:3, :3]) - 1) / 2
    return np.degrees(np.arccos(np.clip(cosine, -1, 1)))


@pytest.fixture
def tracker(lens_camera, tmp_path):
    tracker = velmora.Tracker(lens_camera)
    assert tracker.add_board(write_board(tmp_path, board_markers())) == 0
    return tracker


def test_a_board_is_posed_from_all_its_markers(tracker, lens_camera):
    truth = testing.build_pose(lens_camera, **BOARD_POSE)
    markers = tracker.detect(render_board(lens_camera, truth))
    # The board's markers are named as its file names them.
    assert sorted(m.name for m in markers if m.id >= 0) == sorted(n for n, _, _ in LAYOUT)
    [board] = tracker.board_poses(markers)
    assert board.name == "desk" and board.posed
    assert sorted(board.markers_used) == sorted(n for n, _, _ in LAYOUT) and board.markers_rejected == []
    assert angle_deg(board.pose, truth) < ROTATION_DEG
    distance = np.linalg.norm(truth[:, 3])
    assert np.linalg.norm(board.tvec - truth[:, 3]) < TRANSLATION_SHARE * distance
    assert np.allclose(board.pose[:3, 3], board.tvec) and np.allclose(board.pose[3], [0, 0, 0, 1])
    assert np.allclose(rodrigues(board.rvec), board.pose[:3, :3])
    assert 0 <= board.error < 0.5

    # Only some markers kept: the pose goes on from them; none: not posed.
    kept = [m for m in markers if m.name in ("4x4_95", "4x4_11143")]
    [fewer] = tracker.board_poses(kept)
    assert sorted(fewer.markers_used) == ["4x4_11143", "4x4_95"]
    assert angle_deg(fewer.pose, truth) < ROTATION_DEG
    [none] = tracker.board_poses([])
    assert not none.posed and none.pose is None and none.error is None and none.markers_used == []


def test_a_marker_printed_elsewhere_is_rejected_by_name(tracker, lens_camera):
    truth = testing.build_pose(lens_camera, **BOARD_POSE)
    [board] = tracker.board_poses(tracker.detect(render_board(lens_camera, truth, moved=("4x4_7723", (0.0, -8.0)))))
    assert board.markers_rejected == ["4x4_7723"]
    assert sorted(board.markers_used) == ["4x4_11143", "4x4_6900", "4x4_95"]
    assert angle_deg(board.pose, truth) < ROTATION_DEG
    assert np.linalg.norm(board.tvec - truth[:, 3]) < TRANSLATION_SHARE * np.linalg.norm(truth[:, 3])


def test_continuous_board_poses_follow_a_move(lens_camera, tmp_path):
    tracker = velmora.Tracker(lens_camera, continuous=True)
    tracker.add_board(write_board(tmp_path, board_markers()))
    for rotation in (20, 21, 22):
        truth = testing.build_pose(lens_camera, **dict(BOARD_POSE, rotation_deg=rotation))
        [board] = tracker.board_poses(tracker.detect(render_board(lens_camera, truth)))
        assert board.posed and angle_deg(board.pose, truth) < ROTATION_DEG, rotation


def malformed():
    good = board_markers()
    return [
        ("a width missing", [good[0], {k: v for k, v in good[1].items() if k != "width"}], ValueError,
         r"markers\[1\]\.width is missing"),
        ("a centre that is no point", [dict(good[0], center=[1])], ValueError, r"markers\[0\]\.center"),
        ("a pattern file missing", [good[0], dict(good[1], pattern="nowhere.patt")], ValueError,
         r"markers\[1\]\.pattern"),
    ]


def test_malformed_boards_are_refused_by_key_and_marker(camera, tmp_path):
    tracker = velmora.Tracker(camera)
    for _, markers, error, message in malformed():
        with pytest.raises(error, match=message):
            tracker.add_board(write_board(tmp_path, markers, name="bad"))
    with pytest.raises(FileNotFoundError):
        tracker.add_board(tmp_path / "missing.json")
    # A refused board loads nothing.
    assert tracker.board_poses([]) == []


def test_boards_are_posed_only_after_a_detection(tracker):
    with pytest.raises(RuntimeError, match="detect"):
        tracker.board_poses([])

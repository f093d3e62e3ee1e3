"""Detection through the module: what the C tracker finds, in the documented
order and units, and close to the truth of rendered frames."""
import numpy as np
import pytest

import _velmora_testing as testing
import velmora
from conftest import (CODES, WIDTH, distort, make_tracker, pattern_path, rodrigues, scene)

PATTERNS = ("4x4_95", "4x4_6900")
# What the refinement reaches on our rendered frames (noise 2 grey levels):
CORNER_PX = 0.25          # largest corner error, observed pixels
ROTATION_DEG = 1.0
TRANSLATION_SHARE = 0.01  # of the marker's distance


def reference(camera, **settings):
    return testing.Reference(camera, [(str(pattern_path(n)), WIDTH) for n in PATTERNS], **settings)


def canonical(vertex, direction):
    """Corners in the marker's own order: corner k is vertex (4 - direction + k) mod 4."""
    start = (4 - direction) % 4 if direction >= 0 else 0
    return vertex[[(start + k) % 4 for k in range(4)]]


def angle_deg(a, b):
    cosine = (np.trace(a[:3, :3].T @ b[:3, :3]) - 1) / 2
    return np.degrees(np.arccos(np.clip(cosine, -1, 1)))


@pytest.mark.parametrize("refine", [True, False])
def test_markers_are_the_c_trackers_exactly(rendered, lens_camera, refine):
    name, frame, _ = rendered
    markers = make_tracker(lens_camera, PATTERNS, refine=refine).detect(frame)
    expected = reference(lens_camera, refine=refine).detect(frame)
    assert len(markers) == len(expected) > 0, name
    for m, c in zip(markers, expected):
        assert (m.id, m.direction, m.confidence, m.area) == (c["id"], c["dir"], c["cf"], c["area"])
        assert m.name == (PATTERNS[m.id] if m.id >= 0 else None)
        np.testing.assert_array_equal(m.center, c["pos"])
        np.testing.assert_array_equal(m.ideal_corners, canonical(c["vertex"], c["dir"]))
        np.testing.assert_allclose(m.corners, distort(lens_camera.dist_factor, m.ideal_corners), rtol=0, atol=1e-9)
        if "conv" not in c:
            assert m.pose is None and m.error is None
            continue
        np.testing.assert_array_equal(m.pose[:3], c["conv"])
        np.testing.assert_array_equal(m.pose[3], [0, 0, 0, 1])
        assert m.error == c["err"]
        np.testing.assert_array_equal(m.tvec, c["conv"][:, 3])
        np.testing.assert_allclose(rodrigues(m.rvec), c["conv"][:, :3], rtol=0, atol=1e-12)


def test_corners_and_poses_match_the_truth(rendered, lens_camera):
    name, frame, truths = rendered
    markers = make_tracker(lens_camera, PATTERNS).detect(frame)
    assert len(markers) == len(truths), name
    for m, truth in zip(sorted(markers, key=lambda m: m.center[0]), sorted(truths, key=lambda t: t["observed"][:, 0].mean())):
        assert m.id >= 0 and m.confidence > 0.8, (name, m)
        # Corner k is the truth's corner k: the marker's own top-left first.
        assert np.abs(m.corners - truth["observed"]).max() < CORNER_PX, (name, m.corners, truth["observed"])
        assert np.abs(m.ideal_corners - truth["ideal"]).max() < CORNER_PX
        assert angle_deg(m.pose, truth["pose"]) < ROTATION_DEG
        distance = np.linalg.norm(truth["pose"][:, 3])
        assert np.linalg.norm(m.tvec - truth["pose"][:, 3]) < TRANSLATION_SHARE * distance
        assert 0 <= m.error < 0.05   # px²: corners this close fit the square almost exactly


def test_every_layout_of_a_frame_gives_the_same_markers(camera):
    rgb, _ = scene(camera, ("4x4_95", dict(distance=500, tilt_deg=30, rotation_deg=60)),
                   ("4x4_6900", dict(distance=700, rotation_deg=-20, offset_x=-170, offset_y=-90)), noise=0.0)
    tracker = make_tracker(camera, PATTERNS)
    expected = tracker.detect(rgb)
    assert {m.id for m in expected} == {0, 1}
    bgr = np.ascontiguousarray(rgb[:, :, ::-1])
    alpha = np.full(rgb.shape[:2] + (1,), 255, np.uint8)
    canvas = np.zeros((rgb.shape[0] + 9, rgb.shape[1] + 13, 3), np.uint8)
    canvas[4:-5, 7:-6] = rgb
    spread = np.zeros(rgb.shape[:2] + (2, 3), np.uint8)
    spread[:, :, 0] = rgb
    # The renderer draws our black and white designs in grey, so one channel is the same picture.
    assert np.array_equal(rgb[:, :, 0], rgb[:, :, 2])
    layouts = {
        "BGR": (bgr, "BGR"),
        "RGBA": (np.concatenate([rgb, alpha], axis=2), "RGBA"),
        "BGRA": (np.concatenate([bgr, alpha], axis=2), "BGRA"),
        "ARGB": (np.concatenate([alpha, rgb], axis=2), "ARGB"),
        "ABGR": (np.concatenate([alpha, bgr], axis=2), "abgr"),
        "grey": (np.ascontiguousarray(rgb[:, :, 1]), None),
        "rows apart (a crop)": (canvas[4:-5, 7:-6], "RGB"),
        "channels reversed (a view)": (bgr[:, :, ::-1], "RGB"),
        "pixels apart": (spread[:, :, 0], None),
        "column-major": (np.asfortranarray(rgb), None),
        "upside-down view flipped back": (np.flipud(np.flipud(rgb)), None),
        "read-only": (np.frombuffer(rgb.tobytes(), np.uint8).reshape(rgb.shape), None),
    }
    for label, (frame, pixel_format) in layouts.items():
        assert tracker.detect(frame, pixel_format) == expected, label


@pytest.mark.parametrize("view, copied, pixel_format", [
    (lambda f: f, False, "RGB"),
    (lambda f: f[10:-10, 20:-20], False, "RGB"),      # rows apart: the row stride is passed
    (lambda f: f[:, :, ::-1], False, "BGR"),          # read backwards as the other order
    (lambda f: f[::-1], True, "RGB"),                 # rows upwards: a negative stride
    (lambda f: f[:, ::2], True, "RGB"),               # pixels apart
    (lambda f: f[:, :, 1], True, "GREY"),             # one channel of three
])
def test_frames_are_copied_only_when_the_tracker_cannot_read_them_in_place(view, copied, pixel_format):
    frame = np.zeros((48, 64, 3), np.uint8)
    assert velmora._velmora._frame_layout(view(frame)) == (copied, pixel_format)


def test_a_template_without_width_is_identified_without_pose(camera):
    frame, _ = scene(camera, ("4x4_95", dict(distance=500)))
    tracker = velmora.Tracker(camera)
    ninety_five = tracker.add_pattern(pattern_path("4x4_95"))
    (m,) = tracker.detect(frame)
    assert (m.id, m.name, m.width) == (ninety_five, "4x4_95", None)
    assert m.pose is None and m.rvec is None and m.tvec is None and m.error is None


def test_a_template_centre_moves_the_pose_origin(camera):
    frame, _ = scene(camera, ("4x4_95", dict(distance=500, tilt_deg=20, rotation_deg=30)))
    centred = make_tracker(camera, ["4x4_95"]).detect(frame)[0]
    tracker = velmora.Tracker(camera)
    tracker.add_pattern(pattern_path("4x4_95"), width=WIDTH, center=(30.0, -20.0), name="moved")
    moved = tracker.detect(frame)[0]
    assert moved.name == "moved"
    # The square's centre lies at (30, -20) in the moved marker coordinates.
    np.testing.assert_allclose(moved.pose @ [30, -20, 0, 1], centred.pose @ [0, 0, 0, 1], atol=1e-6)
    np.testing.assert_allclose(moved.pose[:3, :3], centred.pose[:3, :3], atol=1e-9)


def test_a_frame_of_another_size_and_the_same_aspect_uses_the_rescaled_camera(lens_camera):
    frame, truths = scene(lens_camera.resized(320, 240), ("4x4_95", dict(distance=400, tilt_deg=25)))
    (m,) = make_tracker(lens_camera, ["4x4_95"]).detect(frame)
    assert np.abs(m.corners - truths[0]["observed"]).max() < 2 * CORNER_PX
    assert angle_deg(m.pose, truths[0]["pose"]) < 2 * ROTATION_DEG


def moving_marker(camera, count=6, shift=8.0):
    return [scene(camera, ("4x4_95", dict(distance=600, tilt_deg=35, rotation_deg=10 + 2 * i,
                                          offset_x=shift * i)), seed=i) for i in range(count)]


def test_continuous_tracking_carries_each_pose_into_the_next_frame(camera):
    frames = moving_marker(camera)
    fresh = make_tracker(camera, ["4x4_95"])
    continued = make_tracker(camera, ["4x4_95"], continuous=True)
    differs = 0
    for frame, truths in frames:
        (a,) = fresh.detect(frame)
        (b,) = continued.detect(frame)
        assert angle_deg(b.pose, truths[0]["pose"]) < ROTATION_DEG
        differs += not np.array_equal(a.pose, b.pose)
    assert differs > 0   # later frames start from the previous pose, not afresh
    # The first sighting after a frame without the marker starts afresh.
    empty = np.full_like(frames[0][0], 255)
    assert continued.detect(empty) == []
    assert continued.detect(frames[2][0]) == fresh.detect(frames[2][0])


def test_the_id_history_keeps_a_lost_marker_two_frames_when_on(camera):
    frame, _ = scene(camera, ("4x4_95", dict(distance=500)))
    empty = np.full_like(frame, 255)
    with_history = make_tracker(camera, ["4x4_95"], history=True)
    without = make_tracker(camera, ["4x4_95"])
    seen = with_history.detect(frame)
    assert [with_history.detect(empty) == seen for _ in range(3)] == [True, True, False]
    assert without.detect(frame) == seen and without.detect(empty) == []


def test_a_threshold_for_one_frame_leaves_the_setting(camera):
    frame, _ = scene(camera, ("4x4_95", dict(distance=500)))
    tracker = make_tracker(camera, ["4x4_95"], threshold=90)
    tracker.detect(frame, threshold=140)
    assert tracker.last_threshold == 140
    assert tracker.settings["threshold"] == 90
    tracker.detect(frame, threshold="otsu")
    assert 0 < tracker.last_threshold < 255 and tracker.settings["threshold"] == 90
    tracker.detect(frame, threshold="auto")
    assert tracker.last_threshold == -1
    tracker.detect(frame)
    assert tracker.last_threshold == 90


def test_settings_read_back_as_given(camera):
    tracker = velmora.Tracker(camera)
    assert tracker.settings == {"threshold": 100, "half_size": False, "matching": "colour", "pca": False,
                                "fitting": "ideal", "refine": True, "area_min": 70, "area_max": 100000,
                                "max_squares": 30, "threads": 1, "history": False, "debug": False,
                                "continuous": False}
    changed = dict(threshold="auto", half_size=True, matching="grey", pca=True, fitting="observed", refine=False,
                   area_min=50, area_max=200000, max_squares=100, threads=4, history=True, debug=True,
                   continuous=True)
    tracker.configure(**changed)
    assert tracker.settings == changed
    tracker.configure(matching="gray", threshold=120)
    assert tracker.settings == dict(changed, matching="grey", threshold=120)


def test_removed_templates_are_no_longer_matched(camera):
    frame, _ = scene(camera, ("4x4_95", dict(distance=500)))
    tracker = velmora.Tracker(camera)
    tracker.remove_pattern(tracker.add_pattern(pattern_path("4x4_95")))
    assert tracker.patterns == []
    assert [m.id for m in tracker.detect(frame)] == [-1]


def test_the_debug_image_shows_the_dark_pixels(camera):
    frame, _ = scene(camera, ("4x4_95", dict(distance=500, tilt_deg=30)))
    quiet = velmora.Tracker(camera)
    quiet.detect(frame)
    assert quiet.debug_image is None
    tracker = velmora.Tracker(camera, debug=True, threshold=100)
    tracker.detect(frame)
    dark = frame.astype(int).sum(axis=2) <= 3 * 100
    image = tracker.debug_image
    assert image.shape == frame.shape and image.dtype == np.uint8
    # Labeling leaves the frame's outermost pixels as background.
    np.testing.assert_array_equal(image[1:-1, 1:-1], np.where(dark, 255, 0)[1:-1, 1:-1, None].repeat(3, axis=2))

"""Cameras and markers as values: files, pickling, resizing and the lens model."""
import pickle

import numpy as np

import velmora
from conftest import DATA, distort, make_tracker, scene


def test_a_saved_camera_is_the_file_it_was_loaded_from(camera, tmp_path):
    camera.save(tmp_path / "camera.dat")
    assert (tmp_path / "camera.dat").read_bytes() == (DATA / "camera_para.dat").read_bytes()
    assert velmora.Camera.load(str(tmp_path / "camera.dat")) == camera


def test_a_camera_from_values_reads_back_its_values():
    k = [[800.0, 0.5, 330.0], [0.0, 810.0, 250.0], [0.0, 0.0, 1.0]]
    camera = velmora.Camera(k, [330.0, 250.0, 12.0, 1.0], (640, 480))
    assert camera.size == (640, 480) and (camera.width, camera.height) == (640, 480)
    np.testing.assert_array_equal(camera.K, k)
    np.testing.assert_array_equal(camera.matrix[:, 3], 0.0)
    np.testing.assert_array_equal(camera.dist_factor, [330.0, 250.0, 12.0, 1.0])
    assert velmora.Camera(camera.matrix, camera.dist_factor, camera.size) == camera


def test_cameras_and_markers_pickle(lens_camera):
    assert pickle.loads(pickle.dumps(lens_camera)) == lens_camera
    frame, _ = scene(lens_camera, ("4x4_95", dict(distance=500, tilt_deg=30)), ("4x4_7723", dict(distance=600, offset_x=200)))
    markers = make_tracker(lens_camera, ["4x4_95"]).detect(frame)
    assert sorted(m.id for m in markers) == [-1, 0]
    copies = pickle.loads(pickle.dumps(markers))
    assert copies == markers
    posed = [(m, c) for m, c in zip(markers, copies) if m.pose is not None]
    assert len(posed) == 1
    for m, c in posed:
        np.testing.assert_array_equal(c.rvec, m.rvec)
        np.testing.assert_array_equal(c.tvec, m.tvec)


def test_resizing_scales_by_the_width_ratio(lens_camera):
    half = lens_camera.resized(320, 240)
    assert half.size == (320, 240)
    np.testing.assert_array_equal(half.matrix[:2], lens_camera.matrix[:2] / 2)
    np.testing.assert_array_equal(half.matrix[2], lens_camera.matrix[2])
    np.testing.assert_array_equal(half.dist_factor, lens_camera.dist_factor * [0.5, 0.5, 4, 1])


def test_the_lens_model_both_ways(lens_camera):
    ys, xs = np.mgrid[0:480:16, 0:640:16]
    grid = np.stack([xs.ravel(), ys.ravel()], axis=1).astype(float)
    observed = lens_camera.ideal_to_observed(grid)
    np.testing.assert_allclose(observed, distort(lens_camera.dist_factor, grid), rtol=0, atol=1e-9)
    np.testing.assert_allclose(lens_camera.observed_to_ideal(observed), grid, rtol=0, atol=1e-6)
    # Any shape of points, the last axis (x, y).
    assert lens_camera.ideal_to_observed(grid.reshape(2, -1, 2)).shape == (2, grid.shape[0] // 2, 2)

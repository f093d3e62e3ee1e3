"""Cameras and markers as values: files, pickling, resizing and the lens model."""
import os
import pickle
import subprocess

import numpy as np
import pytest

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


OPENCV_K = np.array([[650.0, 0.0, 318.0], [0.0, 655.0, 243.0], [0.0, 0.0, 1.0]])
OPENCV_DIST = np.array([[-0.21, 0.06, 0.0004, -0.0003, 0.0]])   # cv2.calibrateCamera's shape


def opencv_observed(k, dist, points):
    """OpenCV's lens model, ideal pixel to observed pixel, written out from its definition."""
    k1, k2, p1, p2, k3 = dist
    x = (points[:, 0] - k[0, 2]) / k[0, 0]
    y = (points[:, 1] - k[1, 2]) / k[1, 1]
    r2 = x * x + y * y
    radial = 1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3
    xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)
    yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y
    return np.stack([k[0, 0] * xd + k[0, 2], k[1, 1] * yd + k[1, 2]], axis=1)


def test_an_opencv_calibration_keeps_its_intrinsics_and_follows_its_lens():
    camera = velmora.Camera.from_opencv(OPENCV_K, OPENCV_DIST, (640, 480))
    assert camera.size == (640, 480)
    np.testing.assert_array_equal(camera.K, OPENCV_K)
    mean, largest = camera.fit_error
    assert 0 < mean < largest < 2.0
    # Inside the image our model lands where OpenCV's does, as close as the fit says.
    ys, xs = np.mgrid[40:440:20, 40:600:20]
    ideal = np.stack([xs.ravel(), ys.ravel()], axis=1).astype(float)
    apart = np.linalg.norm(camera.ideal_to_observed(ideal) - opencv_observed(OPENCV_K, OPENCV_DIST[0], ideal), axis=1)
    assert apart.max() <= largest and apart.mean() < 2 * mean
    assert velmora.Camera.from_opencv(OPENCV_K.tolist(), OPENCV_DIST.ravel().tolist(), (640, 480)) == camera
    assert pickle.loads(pickle.dumps(camera)).fit_error == camera.fit_error
    assert velmora.Camera.load(DATA / "camera_para.dat").fit_error is None


@pytest.mark.skipif("VELMORA_PARAM" not in os.environ, reason="needs velmora-param")
def test_an_opencv_calibration_becomes_the_camera_velmora_param_makes(tmp_path):
    def matrix(name, rows, cols, values):
        return (f"{name}: !!opencv-matrix\n   rows: {rows}\n   cols: {cols}\n   dt: d\n"
                f"   data: [ {', '.join(repr(float(v)) for v in values)} ]\n")
    (tmp_path / "calibration.yml").write_text(
        "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n" + matrix("camera_matrix", 3, 3, OPENCV_K.ravel()) +
        matrix("distortion_coefficients", 1, 5, OPENCV_DIST.ravel()))
    subprocess.run([os.environ["VELMORA_PARAM"], "from-opencv", str(tmp_path / "calibration.yml"), "--force", "-o",
                    str(tmp_path / "tool.dat")], check=True, capture_output=True)
    velmora.Camera.from_opencv(OPENCV_K, OPENCV_DIST, (640, 480)).save(tmp_path / "module.dat")
    assert (tmp_path / "module.dat").read_bytes() == (tmp_path / "tool.dat").read_bytes()

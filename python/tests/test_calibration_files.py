"""Calibration files of OpenCV and ROS: the fixtures of the C++ tests are
what cv2.FileStorage writes, byte for byte, and load_calibration reads what
it writes back to the same numbers."""
import os
from pathlib import Path

import numpy as np
import pytest

import velmora

FIXTURES = Path(os.environ["VELMORA_SOURCE_DIR"]) / "tests" / "data" / "calibrations"
WEBCAM_K = np.array([[612.5, 0.0, 319.25], [0.0, 611.75, 241.5], [0.0, 0.0, 1.0]])
# Each fixture: its top keys in order, as OpenCV's calibration sample writes them.
OPENCV_FIXTURES = {
    "webcam.yml": [("image_width", 640), ("image_height", 480), ("flags", 14), ("fisheye_model", 0),
                   ("camera_matrix", WEBCAM_K),
                   ("distortion_coefficients", np.array([[-0.28, 0.09, 0.0012, -0.0007, -0.015]])),
                   ("avg_reprojection_error", 0.31)],
    "webcam.xml": [("image_width", 640), ("image_height", 480), ("camera_matrix", WEBCAM_K),
                   ("distortion_coefficients", np.array([[-0.28, 0.09, 0.0012, -0.0007, -0.015]]))],
    "webcam_rational.xml": [("image_width", 640), ("image_height", 480), ("camera_matrix", WEBCAM_K),
                            ("distortion_coefficients",
                             np.array([[-0.28, 0.09, 0.0012, -0.0007, -0.015, 0.02, -0.01, 0.003]]).T)],
    "fisheye.yml": [("image_width", 1280), ("image_height", 960), ("fisheye_model", 1),
                    ("camera_matrix", np.array([[402.0, 0.0, 641.5], [0.0, 401.25, 479.75], [0.0, 0.0, 1.0]])),
                    ("distortion_coefficients", np.array([[0.1, -0.02, 0.003, -0.0004]]).T)],
    "fisheye.xml": [("image_width", 1280), ("image_height", 960), ("fisheye_model", 1),
                    ("camera_matrix", np.array([[402.0, 0.0, 641.5], [0.0, 401.25, 479.75], [0.0, 0.0, 1.0]],
                                               dtype=np.float32)),
                    ("distortion_coefficients", np.array([[0.1, -0.02, 0.003, -0.0004]]).T)],
}


def write_with_opencv(cv2, path, entries):
    storage = cv2.FileStorage(str(path), cv2.FILE_STORAGE_WRITE)
    for key, value in entries:
        storage.write(key, value)
    storage.release()


def expected_values(entries):
    values = dict(entries)
    dist = values["distortion_coefficients"].ravel()
    fisheye = values.get("fisheye_model", 0) == 1
    return ((values["image_width"], values["image_height"]), values["camera_matrix"].astype(np.float64),
            np.concatenate([dist, np.zeros((4 if fisheye else 8) - dist.size)]), "fisheye" if fisheye else "opencv")


@pytest.mark.parametrize("name", sorted(OPENCV_FIXTURES))
def test_the_fixtures_are_what_opencv_writes(name, tmp_path):
    cv2 = pytest.importorskip("cv2")
    write_with_opencv(cv2, tmp_path / name, OPENCV_FIXTURES[name])
    assert (tmp_path / name).read_text() == (FIXTURES / name).read_text()


@pytest.mark.parametrize("name", sorted(OPENCV_FIXTURES))
def test_what_opencv_writes_loads_to_its_numbers(name, tmp_path):
    cv2 = pytest.importorskip("cv2")
    write_with_opencv(cv2, tmp_path / name, OPENCV_FIXTURES[name])
    values = velmora.load_calibration(tmp_path / name)
    size, matrix, dist, model = expected_values(OPENCV_FIXTURES[name])
    assert values["size"] == size and values["model"] == model
    np.testing.assert_array_equal(values["camera_matrix"], matrix)
    np.testing.assert_array_equal(values["dist_coeffs"], dist)


def test_an_opencv_calibration_file_makes_the_camera_from_opencv_makes():
    values = velmora.load_calibration(FIXTURES / "webcam.yml")
    camera = velmora.Camera.from_opencv(values["camera_matrix"], values["dist_coeffs"], values["size"])
    assert camera == velmora.Camera.from_opencv(WEBCAM_K, [-0.28, 0.09, 0.0012, -0.0007, -0.015], (640, 480))


def test_a_file_that_is_no_calibration_is_refused_with_its_line(tmp_path):
    broken = tmp_path / "broken.yml"
    broken.write_text("%YAML:1.0\n---\nimage_width: 640\nimage_height: wide\n")
    with pytest.raises(ValueError, match=r"broken\.yml:4: image_height: not a number"):
        velmora.load_calibration(broken)
    with pytest.raises(FileNotFoundError):
        velmora.load_calibration(tmp_path / "missing.yml")


WEBCAM_DIST = [-0.28, 0.09, 0.0012, -0.0007, -0.015, 0, 0, 0]
FISHEYE_DIST = [0.1, -0.02, 0.003, -0.0004]
# Each fixture as a lens camera: (size, K, dist_coeffs, fisheye).
LENS_CAMERAS = {
    "webcam.yml": ((640, 480), WEBCAM_K, WEBCAM_DIST, False),
    "webcam.xml": ((640, 480), WEBCAM_K, WEBCAM_DIST, False),
    "ros.yaml": ((640, 480), WEBCAM_K, WEBCAM_DIST, False),
    "ros_equidistant.yaml": ((640, 480), WEBCAM_K, FISHEYE_DIST, True),
}


@pytest.mark.parametrize("name", sorted(LENS_CAMERAS))
def test_a_calibration_file_loads_as_a_lens_camera_for_a_tracker(name):
    lens = velmora.LensCamera.load(str(FIXTURES / name))
    size, matrix, dist, fisheye = LENS_CAMERAS[name]
    assert lens.size == size and lens.fisheye == fisheye
    np.testing.assert_array_equal(lens.K, matrix)
    np.testing.assert_array_equal(lens.dist_coeffs, dist)
    assert isinstance(velmora.Tracker(velmora.LensCamera.load(FIXTURES / name)).camera, velmora.LensCamera)


def test_a_lens_camera_is_refused_from_what_load_calibration_refuses(tmp_path):
    broken = tmp_path / "broken.yml"
    broken.write_text("%YAML:1.0\n---\nimage_width: 640\nimage_height: wide\n")
    with pytest.raises(ValueError, match=r"broken\.yml:4: image_height: not a number"):
        velmora.LensCamera.load(broken)
    with pytest.raises(FileNotFoundError):
        velmora.LensCamera.load(tmp_path / "missing.yml")
    folded = tmp_path / "folded.yml"
    folded.write_text((FIXTURES / "webcam.yml").read_text().replace("-2.8000000000000003e-01", "-1.5"))
    assert "-1.5" in folded.read_text()
    with pytest.raises(ValueError, match="folds over"):
        velmora.LensCamera.load(folded)

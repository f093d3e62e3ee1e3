"""Every way a call can fail raises the exception that fits, with a message
that says what and with which value; nothing is printed."""
import numpy as np
import pytest

import velmora
from conftest import DATA, WIDTH, pattern_path, scene


@pytest.fixture(scope="module")
def frame(camera):
    return scene(camera, ("4x4_95", dict(distance=500)))[0]


def cases(camera, frame, tmp_path):
    short = tmp_path / "short.dat"
    short.write_bytes((DATA / "camera_para.dat").read_bytes()[:100])
    not_a_pattern = tmp_path / "words.patt"
    not_a_pattern.write_text("these are not 3072 numbers\n")
    missing = tmp_path / "missing" / "file"
    tracker = velmora.Tracker(camera)
    return [
        # camera
        ("a missing camera file", lambda: velmora.Camera.load(missing), FileNotFoundError, "No such file"),
        ("a short camera file", lambda: velmora.Camera.load(short), OSError, "not a camera parameter file"),
        ("a camera matrix of the wrong shape", lambda: velmora.Camera(np.eye(2), [320, 240, 0, 1], (640, 480)),
         ValueError, r"shape \(3, 4\)"),
        ("a camera of no pixels", lambda: velmora.Camera(camera.matrix, camera.dist_factor, (0, 480)), ValueError, "0"),
        ("a non-finite camera", lambda: velmora.Camera(camera.matrix * np.nan, camera.dist_factor, camera.size),
         ValueError, "finite"),
        ("a camera saved where it cannot be", lambda: camera.save(missing), FileNotFoundError, "No such file"),
        ("a camera resized to nothing", lambda: camera.resized(0, 0), ValueError, "positive"),
        ("points that are not pairs", lambda: camera.ideal_to_observed([1, 2, 3]), ValueError, r"\(\.\.\., 2\)"),
        ("an OpenCV matrix that is no camera", lambda: velmora.Camera.from_opencv(-np.eye(3), [0, 0, 0, 0], (640, 480)),
         ValueError, "not a camera"),
        ("OpenCV's thin-prism terms", lambda: velmora.Camera.from_opencv(camera.K, [0.1] + [0] * 7 + [0.01, 0, 0, 0],
                                                                          (640, 480)),
         ValueError, "beyond k6"),
        ("OpenCV coefficients of another count", lambda: velmora.Camera.from_opencv(camera.K, [0.1, 0, 0], (640, 480)),
         ValueError, "holds 3 numbers"),
        ("an OpenCV calibration of no size", lambda: velmora.Camera.from_opencv(camera.K, [0, 0, 0, 0], (0, 480)),
         ValueError, "0 x 480"),
        ("a lens that folds before any pixel", lambda: velmora.Camera.from_opencv(camera.K, [-1e9, 0, 0, 0], (640, 480)),
         ValueError, "no point"),
        ("a lens our model cannot follow", lambda: velmora.Camera.from_opencv(camera.K, [0, 0, 0.05, 0.05], (640, 480)),
         ValueError, "cannot follow"),
        # settings
        ("a threshold out of range", lambda: velmora.Tracker(camera, threshold=300), ValueError, "300"),
        ("a threshold that is no number", lambda: velmora.Tracker(camera, threshold="dark"), ValueError, "dark"),
        ("an unknown setting", lambda: velmora.Tracker(camera, thresh=100), TypeError, "thresh"),
        ("a setting of the wrong type", lambda: velmora.Tracker(camera, refine=1), TypeError, "refine"),
        ("an unknown matching mode", lambda: velmora.Tracker(camera, matching="blue"), ValueError, "blue"),
        ("too many squares", lambda: velmora.Tracker(camera, max_squares=10**6), ValueError, "1000000"),
        ("no thread", lambda: velmora.Tracker(camera, threads=0), ValueError, "threads = 0"),
        ("area limits upside down", lambda: tracker.configure(area_min=500, area_max=100), ValueError, "area"),
        # templates
        ("a missing pattern file", lambda: tracker.add_pattern(missing), OSError, "missing"),
        ("a file that is no pattern", lambda: tracker.add_pattern(not_a_pattern), OSError, "words.patt"),
        ("pattern text that is no pattern", lambda: tracker.add_pattern(text="1 2 3"), ValueError, "number 4"),
        ("a path and text at once", lambda: tracker.add_pattern(pattern_path("4x4_95"), text="1"), TypeError, "one"),
        ("a negative width", lambda: tracker.add_pattern(pattern_path("4x4_95"), width=-WIDTH), ValueError, "-80"),
        ("an unknown template", lambda: tracker.remove_pattern(42), ValueError, "42"),
        # frames
        ("a frame of floats", lambda: tracker.detect(frame.astype(float)), ValueError, "uint8"),
        ("a frame of two channels", lambda: tracker.detect(frame[:, :, :2]), ValueError, "2"),
        ("a frame of one dimension", lambda: tracker.detect(frame[0, :, 0]), ValueError, r"\(640,\)"),
        ("an empty frame", lambda: tracker.detect(frame[:0]), ValueError, "empty"),
        ("a colour format for a grey frame", lambda: tracker.detect(frame[:, :, 0], "BGR"), ValueError, "BGR"),
        ("an unknown pixel format", lambda: tracker.detect(frame, "YUV"), ValueError, "YUV"),
        ("a frame of another aspect ratio", lambda: tracker.detect(frame[:400]), ValueError, "400"),
        ("a bad threshold for one frame", lambda: tracker.detect(frame, threshold=-1), ValueError, "-1"),
        ("a list for a frame", lambda: tracker.detect([[1, 2], [3, 4]]), ValueError, "uint8"),
        # helpers
        ("a marker code out of range", lambda: velmora.render_marker(70000, 64), ValueError, "70000"),
        ("a marker of no pixels", lambda: velmora.render_marker(95, 0), ValueError, "0 pixels"),
        ("a printed marker of an unknown kind", lambda: velmora.print_marker(95, 80, tmp_path / "m.txt"),
         ValueError, ".png, .svg or .pdf"),
        ("a printed marker larger than A4", lambda: velmora.print_marker(95, 500, tmp_path / "m.pdf"),
         ValueError, "A4"),
        ("a printed marker where it cannot be", lambda: velmora.print_marker(95, 80, missing.with_suffix(".pdf")),
         OSError, "cannot write"),
        ("pixels and dpi at once", lambda: velmora.print_marker(95, 80, tmp_path / "m.png", pixels=100, dpi=300),
         TypeError, "dpi"),
        ("a capture where no square is", lambda: velmora.capture_pattern(np.full_like(frame, 255), [[0, 0], [9, 0], [9, 9], [0, 9]]),
         ValueError, "no square"),
        ("a capture with three corners", lambda: velmora.capture_pattern(frame, [[0, 0], [9, 0], [9, 9]]),
         ValueError, r"\(4, 2\)"),
        ("a drawing on floats", lambda: velmora.draw(frame.astype(float), []), ValueError, "uint8"),
    ]


def test_every_failure_raises_its_exception_with_a_message(camera, frame, tmp_path, capfd):
    for label, call, exception, message in cases(camera, frame, tmp_path):
        with pytest.raises(exception, match=message):
            call()
        printed = capfd.readouterr()
        assert printed.out == "" and printed.err == "", label


def test_a_frame_too_busy_to_label_raises(camera, capfd):
    dots = np.full((480, 640, 3), 255, np.uint8)
    dots[0::3, 0::2] = 0   # combs: a label per tooth, 50000 in all,
    dots[1::3] = 0         # and every comb too large to give its labels back
    with pytest.raises(ValueError, match="too many dark regions"):
        velmora.Tracker(camera).detect(dots)
    assert capfd.readouterr() == ("", "")

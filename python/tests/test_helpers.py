"""Marker images, printable markers, captured patterns and drawing."""
import numpy as np
import pytest
from PIL import Image

import velmora
from conftest import WIDTH, distort, make_tracker, pattern_path, scene


def grid_cells(code):
    """The 4 x 4 cells of a design, True for black: row by row, most significant bit first."""
    return np.array([[code >> (15 - (4 * r + c)) & 1 for c in range(4)] for r in range(4)], bool)


@pytest.mark.parametrize("code", [95, 6900, 0x8001, 0xFFFF])
def test_a_rendered_marker_shows_its_code_inside_a_black_border(code):
    side, quiet = 64, 8
    image = velmora.render_marker(code, side, quiet_pixels=quiet)
    assert image.shape == (side + 2 * quiet, side + 2 * quiet, 3) and image.dtype == np.uint8
    assert (image[:quiet] == 255).all() and (image[:, -quiet:] == 255).all()
    square = image[quiet:-quiet, quiet:-quiet, 0]
    border = np.ones((side, side), bool)
    border[side // 4:3 * side // 4, side // 4:3 * side // 4] = False
    assert (square[border] == 0).all()
    cell = side // 8   # the interior is half the side, four cells across
    centres = square[side // 4 + cell // 2::cell, side // 4 + cell // 2::cell][:4, :4]
    np.testing.assert_array_equal(centres == 0, grid_cells(code))


def test_a_printed_png_is_the_rendered_marker(tmp_path):
    velmora.print_marker(6900, 50.0, tmp_path / "m.png", pixels=120, quiet_mm=10.0)
    printed = np.asarray(Image.open(tmp_path / "m.png").convert("RGB"))
    np.testing.assert_array_equal(printed, velmora.render_marker(6900, 120, quiet_pixels=24))


def test_printed_pages_are_pdf_and_svg_with_the_side_stated(tmp_path):
    velmora.print_marker(95, 62.5, tmp_path / "m.pdf")
    velmora.print_marker(95, 62.5, str(tmp_path / "m.svg"))
    pdf = (tmp_path / "m.pdf").read_bytes()
    svg = (tmp_path / "m.svg").read_text()
    assert pdf.startswith(b"%PDF-") and b"(62.5 mm)" in pdf
    assert svg.startswith("<?xml") and "62.5 mm" in svg


def capture_scene(camera, rotation_deg):
    return scene(camera, ("4x4_7723", dict(distance=400, rotation_deg=rotation_deg)), noise=0.0)


def test_a_captured_upright_marker_is_the_pattern_file_our_tool_made(camera):
    # Our pattern files are captures of the upright marker at 400 mm.
    frame, truths = scene(camera, ("4x4_95", dict(distance=400)), noise=0.0)
    text = velmora.capture_pattern(frame, truths[0]["observed"])
    assert text == pattern_path("4x4_95").read_text()


@pytest.mark.parametrize("rotation_deg", [0, 90, 200])
@pytest.mark.parametrize("first_corner", [0, 1, 3])
def test_a_captured_pattern_is_read_from_the_corner_given_first(camera, tmp_path, rotation_deg, first_corner):
    frame, truths = capture_scene(camera, rotation_deg)
    corners = np.roll(truths[0]["observed"], -first_corner, axis=0)
    path = tmp_path / "captured.patt"
    text = velmora.capture_pattern(frame, corners + 1.5, path=path)   # a little off is close enough
    assert path.read_text() == text and len(text.splitlines()) == 196
    tracker = velmora.Tracker(camera)
    captured = tracker.add_pattern(text=text, width=WIDTH, name="captured")
    # Another view of the same marker: its corner 0 is the corner given first.
    other, other_truths = scene(camera, ("4x4_7723", dict(distance=600, tilt_deg=30, rotation_deg=-40)))
    (m,) = tracker.detect(other)
    assert (m.id, m.name) == (captured, "captured") and m.confidence > 0.9
    np.testing.assert_allclose(m.corners, np.roll(other_truths[0]["observed"], -first_corner, axis=0), atol=0.5)


def test_a_capture_of_a_bgr_frame_is_that_of_the_rgb_frame(camera):
    frame, truths = capture_scene(camera, 30)
    corners = truths[0]["observed"]
    assert velmora.capture_pattern(frame[:, :, ::-1].copy(), corners, pixel_format="BGR") == \
        velmora.capture_pattern(frame, corners)


def painted_near(image, point, colour):
    """Whether a pixel within one of point has the colour (lines are drawn on whole pixels)."""
    x, y = np.rint(point).astype(int)
    return bool((image[y - 1:y + 2, x - 1:x + 2] == colour).all(axis=2).any())


def test_draw_outlines_marks_corner_zero_and_keeps_the_frame(camera):
    frame, _ = scene(camera, ("4x4_95", dict(distance=500, rotation_deg=30)),
                     ("4x4_6900", dict(distance=500, offset_x=200)))
    markers = make_tracker(camera, ["4x4_95"]).detect(frame)
    assert sorted(m.id for m in markers) == [-1, 0]
    before = frame.copy()
    drawn = velmora.draw(frame, markers)
    np.testing.assert_array_equal(frame, before)
    for m in markers:
        colour = [0, 200, 0] if m.id >= 0 else [230, 0, 0]
        for k in range(4):
            assert painted_near(drawn, (m.corners[k] + m.corners[(k + 1) % 4]) / 2, colour), (m.id, k)
        assert painted_near(drawn, m.corners[0], [255, 220, 0])
    bgr = velmora.draw(np.ascontiguousarray(frame[:, :, ::-1]), markers, pixel_format="BGR")
    np.testing.assert_array_equal(bgr, drawn[:, :, ::-1])
    grey = velmora.draw(frame[:, :, 0], markers)
    np.testing.assert_array_equal(grey[drawn != frame], drawn[drawn != frame])


def test_draw_puts_the_axes_where_the_camera_sees_them(lens_camera):
    frame, _ = scene(lens_camera, ("4x4_95", dict(distance=400, tilt_deg=30, rotation_deg=50)))
    (m,) = make_tracker(lens_camera, ["4x4_95"]).detect(frame)
    drawn = velmora.draw(frame, [m], lens_camera)
    for axis, colour in enumerate([[230, 0, 0], [0, 200, 0], [0, 80, 255]]):
        point = np.zeros(4)
        point[axis], point[3] = m.width / 4, 1.0   # halfway along the axis
        u, v, h = lens_camera.matrix @ m.pose @ point
        assert painted_near(drawn, distort(lens_camera.dist_factor, np.array([[u / h, v / h]]))[0], colour), axis
    # A frame of another size is drawn with the camera rescaled to it.
    half = velmora.draw(frame[::2, ::2], [], lens_camera)
    assert half.shape == (240, 320, 3)


def test_draw_leaves_out_what_falls_outside_the_frame(camera):
    frame, _ = scene(camera, ("4x4_95", dict(distance=500)))
    (m,) = make_tracker(camera, ["4x4_95"]).detect(frame)
    small = frame[:100, :100]
    assert velmora.draw(small, [m], camera.resized(100, 75)).shape == (100, 100, 3)

"""Drawing detected markers on a frame with numpy alone: outlines, ids and axes."""
from __future__ import annotations

from typing import Iterable, Optional, Sequence, Tuple

import numpy as np

from ._velmora import Camera, Marker

_GREEN = (0, 200, 0)      # a marker that matched a template
_RED = (230, 0, 0)        # a square that matched none
_YELLOW = (255, 220, 0)   # corner 0, so the marker's orientation shows
_AXES = ((230, 0, 0), (0, 200, 0), (0, 80, 255))   # x, y, z

# 3 x 5 glyphs of the characters an id needs, rows from the top.
_GLYPHS = {
    "0": ("111", "101", "101", "101", "111"), "1": ("010", "110", "010", "010", "111"),
    "2": ("111", "001", "111", "100", "111"), "3": ("111", "001", "111", "001", "111"),
    "4": ("101", "101", "111", "001", "001"), "5": ("111", "100", "111", "001", "111"),
    "6": ("111", "100", "111", "101", "111"), "7": ("111", "001", "010", "010", "010"),
    "8": ("111", "101", "111", "101", "111"), "9": ("111", "101", "111", "001", "111"),
    "-": ("000", "000", "111", "000", "000"),
}

# Channels that carry red, green and blue in each frame layout, in the order
# the drawing keeps: the frame's own (RGB or BGR).
_COLOUR_CHANNELS = {
    "RGB": (0, 1, 2), "BGR": (0, 1, 2), "RGBA": (0, 1, 2), "BGRA": (0, 1, 2),
    "ARGB": (1, 2, 3), "ABGR": (1, 2, 3),
}
_BLUE_FIRST = {"BGR", "BGRA", "ABGR"}


def draw(frame: np.ndarray, markers: Iterable[Marker], camera: Optional[Camera] = None, *,
         pixel_format: Optional[str] = None, thickness: int = 2) -> np.ndarray:
    """Draws markers on a copy of frame and returns it (uint8, H x W x 3).

    Each marker's outline (green when it matched a template, red otherwise),
    its corner 0 (yellow), its id, and, with a camera and a pose, its axes:
    x red, y green, z blue, half the marker's width long. frame and
    pixel_format are as for Tracker.detect; the copy keeps the frame's colour
    order (BGR stays BGR), without alpha; a grey frame comes back as RGB.
    camera: the tracker's camera (rescaled to the frame when its size differs).
    """
    image, blue_first = _colour_copy(frame, pixel_format)
    if thickness < 1:
        raise ValueError(f"thickness must be at least 1 pixel, not {thickness}")
    height, width = image.shape[:2]
    if camera is not None and camera.size != (width, height):
        camera = camera.resized(width, height)

    def paint(rgb: Tuple[int, int, int]) -> Tuple[int, int, int]:
        return rgb[::-1] if blue_first else rgb

    for marker in markers:
        corners = marker.corners
        colour = paint(_GREEN if marker.id >= 0 else _RED)
        for k in range(4):
            _line(image, corners[k], corners[(k + 1) % 4], colour, thickness)
        _box(image, corners[0], 2 * thickness, paint(_YELLOW))
        _text(image, str(marker.id), corners[0] + (2 * thickness, 2 * thickness), colour, thickness)
        if camera is not None and marker.pose is not None and marker.width is not None:
            _axes(image, camera, marker.pose, marker.width / 2, [paint(c) for c in _AXES], thickness)
    return image


def _colour_copy(frame: np.ndarray, pixel_format: Optional[str]) -> Tuple[np.ndarray, bool]:
    frame = np.asarray(frame)
    if frame.dtype != np.uint8:
        raise ValueError(f"a frame must be a uint8 array, not {frame.dtype}")
    if frame.ndim == 2:
        if pixel_format is not None and pixel_format.upper() not in ("GREY", "GRAY"):
            raise ValueError(f"pixel_format {pixel_format} has colour channels, the frame none")
        return np.repeat(frame[:, :, None], 3, axis=2), False
    if frame.ndim != 3 or frame.shape[2] not in (3, 4):
        raise ValueError(f"a frame must be H x W, H x W x 3 or H x W x 4, not of shape {frame.shape}")
    name = (pixel_format or ("RGB" if frame.shape[2] == 3 else "RGBA")).upper()
    if name not in _COLOUR_CHANNELS or len(name) != frame.shape[2]:
        raise ValueError(f"pixel_format {pixel_format} does not describe a frame of shape {frame.shape}")
    return np.ascontiguousarray(frame[:, :, list(_COLOUR_CHANNELS[name])]), name in _BLUE_FIRST


def _clip(p: np.ndarray, q: np.ndarray, low: np.ndarray, high: np.ndarray):
    """The part of segment p-q inside the box (Liang-Barsky), or None."""
    d = q - p
    t0, t1 = 0.0, 1.0
    for axis in range(2):
        for step, limit in ((-d[axis], p[axis] - low[axis]), (d[axis], high[axis] - p[axis])):
            if step == 0:
                if limit < 0:
                    return None
                continue
            t = limit / step
            if step < 0:
                t0 = max(t0, t)
            else:
                t1 = min(t1, t)
    return (p + t0 * d, p + t1 * d) if t0 <= t1 else None


def _line(image: np.ndarray, p: Sequence[float], q: Sequence[float], colour, thickness: int) -> None:
    p, q = np.asarray(p, dtype=float), np.asarray(q, dtype=float)
    if not (np.all(np.isfinite(p)) and np.all(np.isfinite(q))):
        return
    height, width = image.shape[:2]
    margin = float(thickness)
    clipped = _clip(p, q, np.array([-margin, -margin]), np.array([width - 1 + margin, height - 1 + margin]))
    if clipped is None:
        return
    p, q = clipped
    steps = int(np.ceil(np.abs(q - p).max())) + 1
    t = np.linspace(0.0, 1.0, steps)
    xs = np.rint(p[0] + (q[0] - p[0]) * t).astype(np.int64)
    ys = np.rint(p[1] + (q[1] - p[1]) * t).astype(np.int64)
    _dots(image, xs, ys, colour, thickness)


def _dots(image: np.ndarray, xs: np.ndarray, ys: np.ndarray, colour, size: int) -> None:
    """Squares of size pixels around the points, as far as they are inside."""
    height, width = image.shape[:2]
    for dy in range(-(size // 2), size - size // 2):
        for dx in range(-(size // 2), size - size // 2):
            x, y = xs + dx, ys + dy
            inside = (x >= 0) & (x < width) & (y >= 0) & (y < height)
            image[y[inside], x[inside]] = colour


def _box(image: np.ndarray, centre: Sequence[float], size: int, colour) -> None:
    if np.all(np.isfinite(centre)):
        _dots(image, np.array([int(round(centre[0]))]), np.array([int(round(centre[1]))]), colour, size)


def _text(image: np.ndarray, text: str, origin: Sequence[float], colour, scale: int) -> None:
    if not np.all(np.isfinite(origin)):
        return
    x0, y0 = int(round(origin[0])), int(round(origin[1]))
    for i, char in enumerate(text):
        for row, bits in enumerate(_GLYPHS[char]):
            for column, bit in enumerate(bits):
                if bit == "1":
                    x = x0 + (4 * i + column) * scale
                    y = y0 + row * scale
                    _dots(image, np.array([x + scale // 2]), np.array([y + scale // 2]), colour, scale)


def _axes(image: np.ndarray, camera: Camera, pose: np.ndarray, length: float, colours, thickness: int) -> None:
    """The marker's axes projected through the camera, drawn where the lens shows them."""
    points = np.array([[0, 0, 0, 1], [length, 0, 0, 1], [0, length, 0, 1], [0, 0, length, 1]], dtype=float)
    projected = (camera.matrix @ pose @ points.T).T
    if np.any(projected[:, 2] <= 0):
        return   # partly behind the camera
    observed = camera.ideal_to_observed(projected[:, :2] / projected[:, 2:3])
    for axis in range(3):
        _line(image, observed[0], observed[axis + 1], colours[axis], thickness)

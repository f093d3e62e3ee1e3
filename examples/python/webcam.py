#!/usr/bin/env python3
"""Tracks our markers live from a webcam, with OpenCV's capture and window.

    python3 examples/python/webcam.py [--device N] [--calibration FILE]

Shows each frame with the markers drawn on it (outline, id, axes) and prints
every identified marker's name, confidence and distance. Escape or q ends it
and prints the frame rate. --calibration takes an OpenCV calibration file
(camera_matrix, distortion_coefficients, as cv2.FileStorage writes); without
one, Data/camera_para.dat serves cameras of its 4:3 aspect ratio and a rough
pinhole camera any other, so poses are only approximate.

Needs python3-opencv.
"""
import argparse
import sys
import time
from pathlib import Path

import cv2
import numpy as np

import velmora

DATA = Path(__file__).resolve().parents[2] / "Data"
ESCAPE = 27


def opencv_camera(path: str, size) -> velmora.Camera:
    storage = cv2.FileStorage(path, cv2.FILE_STORAGE_READ)
    matrix = storage.getNode("camera_matrix").mat()
    dist = storage.getNode("distortion_coefficients").mat()
    if matrix is None or dist is None:
        raise SystemExit(f"{path}: no camera_matrix and distortion_coefficients")
    return velmora.Camera.from_opencv(matrix, dist.ravel(), size)


def default_camera(size) -> velmora.Camera:
    camera = velmora.Camera.load(DATA / "camera_para.dat")
    width, height = size
    if width * camera.height == height * camera.width:
        return camera
    print(f"{width} x {height} is not the aspect of {DATA / 'camera_para.dat'}: "
          "poses from a rough pinhole camera", file=sys.stderr)
    matrix = [[width, 0, width / 2], [0, width, height / 2], [0, 0, 1]]
    return velmora.Camera(matrix, [width / 2, height / 2, 0.0, 1.0], size)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--device", type=int, default=0, help="camera index for cv2.VideoCapture (default 0)")
    parser.add_argument("--calibration", help="OpenCV calibration file of the camera")
    parser.add_argument("--width", type=float, default=80.0, help="marker side in mm (default 80)")
    args = parser.parse_args()

    capture = cv2.VideoCapture(args.device)
    ok, frame = capture.read()
    if not ok:
        print(f"cannot read from camera {args.device}", file=sys.stderr)
        return 1
    size = (frame.shape[1], frame.shape[0])
    camera = opencv_camera(args.calibration, size) if args.calibration else default_camera(size)
    # Video: ids kept through weak frames, poses continued from frame to frame.
    tracker = velmora.Tracker(camera, threshold="auto", history=True, continuous=True)
    for path in sorted(DATA.glob("*.patt")):
        tracker.add_pattern(path, width=args.width)

    frames, start = 0, time.monotonic()
    while ok:
        markers = tracker.detect(frame, pixel_format="BGR")
        for m in markers:
            if m.pose is not None:
                print(f"{m.name}: confidence {m.confidence:.2f}, {np.linalg.norm(m.tvec):.0f} mm away")
        cv2.imshow("velmora", velmora.draw(frame, markers, tracker.camera, pixel_format="BGR"))
        frames += 1
        if cv2.waitKey(1) & 0xFF in (ESCAPE, ord("q")):
            break
        ok, frame = capture.read()
    print(f"{frames / (time.monotonic() - start):.1f} frames/s")
    capture.release()
    cv2.destroyAllWindows()
    return 0


if __name__ == "__main__":
    sys.exit(main())

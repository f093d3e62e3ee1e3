"""Velmora: a tracker of black-bordered square fiducial markers.

    import velmora, cv2
    cam = velmora.Camera.load("Data/camera_para.dat")
    tracker = velmora.Tracker(cam)
    four = tracker.add_pattern("Data/4x4_95.patt", width=80.0, name="4x4_95")
    for m in tracker.detect(cv2.imread("frame.png"), pixel_format="BGR"):
        print(m.id, m.name, m.confidence, m.corners, m.pose, m.error)

Camera      a calibrated camera: Camera.load, Camera.from_opencv, Camera(...)
LensCamera  a camera with OpenCV's full lens model (or its fisheye), for a Tracker:
            LensCamera.load (an OpenCV or ROS calibration file), LensCamera(...)
load_calibration              an OpenCV or ROS calibration file's values
Tracker     templates, settings and detection with poses
Marker      one detected square: id, name, confidence, corners, pose, error
BoardPose   one board's pose from its markers (Tracker.add_board, Tracker.board_poses)
print_marker, render_marker   our marker designs as printable files or images
capture_pattern               a new template from a square in a frame
draw                          outlines, ids and axes drawn on a copy of a frame
"""
from ._velmora import (BoardPose, Camera, LensCamera, Marker, Tracker, capture_pattern, load_calibration,
                       print_marker, render_marker)
from ._draw import draw

__all__ = ["BoardPose", "Camera", "LensCamera", "Marker", "Tracker", "capture_pattern", "draw",
           "load_calibration", "print_marker", "render_marker"]

"""Type stubs of the extension module; the package velmora re-exports every name."""
from os import PathLike
from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, PathLike[str]]
_Threshold = Union[int, Literal["auto", "otsu"]]
_PixelFormat = Literal["RGB", "BGR", "RGBA", "BGRA", "ARGB", "ABGR", "GREY", "GRAY"]
_Array = npt.NDArray[np.float64]
_Frame = npt.NDArray[np.uint8]

class Camera:
    """A calibrated camera: image size, projection matrix and lens distortion."""
    def __init__(self, matrix: npt.ArrayLike, dist_factor: npt.ArrayLike, size: Tuple[int, int]) -> None: ...
    @staticmethod
    def load(path: _Path) -> Camera: ...
    @staticmethod
    def from_opencv(camera_matrix: npt.ArrayLike, dist_coeffs: npt.ArrayLike, size: Tuple[int, int]) -> Camera: ...
    def save(self, path: _Path) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def size(self) -> Tuple[int, int]: ...
    @property
    def matrix(self) -> _Array:
        """3 x 4 projection matrix, pixel units."""
    @property
    def K(self) -> _Array:
        """3 x 3 camera matrix (OpenCV's)."""
    @property
    def dist_factor(self) -> _Array:
        """(centre x, centre y, coefficient in 1e-8 per pixel², scale)."""
    @property
    def fit_error(self) -> Optional[Tuple[float, float]]:
        """For a camera from from_opencv: (mean, largest) distance in pixels between our lens model and OpenCV's."""
    def resized(self, width: int, height: int) -> Camera: ...
    def ideal_to_observed(self, points: npt.ArrayLike) -> _Array: ...
    def observed_to_ideal(self, points: npt.ArrayLike) -> _Array: ...
    def __eq__(self, other: object) -> bool: ...

class LensCamera:
    """A camera with OpenCV's full lens model (or its fisheye model), for a Tracker."""
    def __init__(self, camera_matrix: npt.ArrayLike, dist_coeffs: npt.ArrayLike, size: Tuple[int, int], *,
                 fisheye: bool = ...) -> None: ...
    @staticmethod
    def load(path: _Path) -> LensCamera:
        """An OpenCV (YAML, XML) or ROS camera_info calibration file, with its full lens model."""
    @property
    def size(self) -> Tuple[int, int]: ...
    @property
    def K(self) -> _Array:
        """3 x 3 camera matrix."""
    @property
    def dist_coeffs(self) -> _Array:
        """k1 k2 p1 p2 k3 k4 k5 k6, or k1..k4 for a fisheye."""
    @property
    def fisheye(self) -> bool: ...

class Marker:
    """One detected square; corners in the marker's own order (top-left, top-right, bottom-right, bottom-left)."""
    @property
    def id(self) -> int:
        """Template id, -1 when none matched."""
    @property
    def name(self) -> Optional[str]: ...
    @property
    def direction(self) -> int:
        """Matched rotation of the template, 0 to 3, -1 when unknown."""
    @property
    def confidence(self) -> float: ...
    @property
    def area(self) -> int:
        """Pixels of the dark region."""
    @property
    def center(self) -> _Array:
        """(x, y) of the dark region, observed pixels."""
    @property
    def corners(self) -> _Array:
        """4 x 2, observed (image) pixels."""
    @property
    def ideal_corners(self) -> _Array:
        """4 x 2, ideal (undistorted) pixels."""
    @property
    def width(self) -> Optional[float]:
        """Side of the template's black square, mm."""
    @property
    def pose(self) -> Optional[_Array]:
        """4 x 4 transform, marker to camera, mm."""
    @property
    def rvec(self) -> Optional[_Array]:
        """OpenCV rotation vector of the pose, radians."""
    @property
    def tvec(self) -> Optional[_Array]:
        """OpenCV translation vector of the pose, mm."""
    @property
    def error(self) -> Optional[float]:
        """Mean squared reprojection error of the pose, pixels²."""
    def __eq__(self, other: object) -> bool: ...

class BoardPose:
    """A board's pose in one frame, from all the corners of its markers found."""
    @property
    def name(self) -> str: ...
    @property
    def posed(self) -> bool: ...
    @property
    def pose(self) -> Optional[_Array]:
        """4 x 4, board to camera, mm."""
    @property
    def rvec(self) -> Optional[_Array]: ...
    @property
    def tvec(self) -> Optional[_Array]: ...
    @property
    def error(self) -> Optional[float]:
        """Mean squared reprojection error, pixels²."""
    @property
    def markers_used(self) -> List[str]: ...
    @property
    def markers_rejected(self) -> List[str]: ...

class Tracker:
    """A marker tracker: camera, templates, settings and the history of its frames."""
    def __init__(
        self,
        camera: Union[Camera, LensCamera],
        *,
        threshold: _Threshold = ...,
        half_size: bool = ...,
        matching: Literal["colour", "color", "grey", "gray"] = ...,
        pca: bool = ...,
        fitting: Literal["ideal", "observed"] = ...,
        refine: bool = ...,
        area_min: int = ...,
        area_max: int = ...,
        max_squares: int = ...,
        history: bool = ...,
        debug: bool = ...,
        continuous: bool = ...,
    ) -> None: ...
    def add_pattern(
        self,
        path: Optional[_Path] = None,
        *,
        text: Optional[str] = None,
        width: Optional[float] = None,
        name: Optional[str] = None,
        center: Tuple[float, float] = (0.0, 0.0),
    ) -> int: ...
    def remove_pattern(self, id: int) -> None: ...
    def add_board(self, path: _Path) -> int: ...
    def board_poses(self, markers: Sequence[Marker]) -> List[BoardPose]: ...
    def detect(
        self, frame: _Frame, pixel_format: Optional[_PixelFormat] = None, *, threshold: Optional[_Threshold] = None
    ) -> List[Marker]: ...
    def configure(self, **settings: Any) -> None: ...
    @property
    def settings(self) -> Dict[str, Any]: ...
    @property
    def camera(self) -> Union[Camera, LensCamera]: ...
    @property
    def patterns(self) -> List[Dict[str, Any]]: ...
    @property
    def last_threshold(self) -> int: ...
    @property
    def debug_image(self) -> Optional[_Frame]: ...

def print_marker(
    code: int,
    side_mm: float,
    path: _Path,
    *,
    quiet_mm: Optional[float] = None,
    pixels: Optional[int] = None,
    dpi: Optional[float] = None,
) -> None: ...
def load_calibration(path: _Path) -> Dict[str, Any]:
    """An OpenCV or ROS calibration file: size, camera_matrix, dist_coeffs and model."""
def render_marker(code: int, pixels: int, *, quiet_pixels: int = 0) -> _Frame: ...
def capture_pattern(
    frame: _Frame,
    corners: npt.ArrayLike,
    *,
    pixel_format: Optional[_PixelFormat] = None,
    threshold: _Threshold = 100,
    path: Optional[_Path] = None,
) -> str: ...

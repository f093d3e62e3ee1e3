"""Trackers with OpenCV's full lens model (velmora.LensCamera)."""
import numpy as np
import pytest

import velmora
from conftest import make_tracker

# Our lens camera's radial model, (320, 240, 30, 1) with fx = fy = 700, is
# OpenCV's model with k1 = -30e-8 * 700^2 and the principal point as centre.
K = np.array([[700.0, 0, 320], [0, 700, 240], [0, 0, 1]])
K1 = -30e-8 * 700 ** 2


@pytest.mark.parametrize("refine", [False, True])
def test_the_same_lens_as_a_lens_camera_finds_the_same_markers(rendered, lens_camera, refine):
    _, frame, _ = rendered
    ours = make_tracker(lens_camera, refine=refine).detect(frame)
    full = make_tracker(velmora.LensCamera(K, [K1, 0, 0, 0], (640, 480)), refine=refine).detect(frame)
    assert [m.id for m in full] == [m.id for m in ours]
    for a, b in zip(full, ours):
        np.testing.assert_allclose(a.ideal_corners, b.ideal_corners, atol=1e-4)
        np.testing.assert_allclose(a.corners, b.corners, atol=1e-4)
        if b.pose is not None:
            np.testing.assert_allclose(a.pose, b.pose, atol=1e-3)


def test_a_lens_camera_reads_back_and_refuses_what_the_tracker_cannot_use():
    lens = velmora.LensCamera(K, [K1, 0.01, 0.001, -0.001, 0.002], (640, 480))
    assert lens.size == (640, 480) and not lens.fisheye
    np.testing.assert_array_equal(lens.K, K)
    np.testing.assert_array_equal(lens.dist_coeffs, [K1, 0.01, 0.001, -0.001, 0.002, 0, 0, 0])
    assert isinstance(velmora.Tracker(lens).camera, velmora.LensCamera)
    assert velmora.LensCamera(K, [0.1, 0, 0, 0], (640, 480), fisheye=True).fisheye
    with pytest.raises(ValueError, match="folds over"):
        velmora.LensCamera(K, [-1.5, 0, 0, 0], (640, 480))
    with pytest.raises(ValueError, match="not 4, 5 or 8"):
        velmora.LensCamera(K, [K1, 0, 0], (640, 480))
    with pytest.raises(ValueError, match="not 4"):
        velmora.LensCamera(K, [0.1, 0, 0, 0, 0], (640, 480), fisheye=True)

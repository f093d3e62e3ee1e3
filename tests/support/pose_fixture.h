// Markers with exactly projected corners and edge lines, and pose comparisons,
// for tests and benchmarks of pose estimation.
#pragma once

#include <AR/ar.h>

#include <random>

namespace velmora {

// The record detection would give for the square of side `width` centred at
// `center` (marker coordinates) seen at `pose`, without any error: corners in
// ideal image coordinates, placed for template direction `dir`, and the lines
// through consecutive corners.
ARMarkerInfo exactMarker(const ARParam &camera, const double pose[3][4], double width,
                         int dir = 0, const double center[2] = nullptr);

// The same for any four model corners (x, y in the marker plane), given in the
// order upper left, upper right, lower right, lower left.
ARMarkerInfo exactQuad(const ARParam &camera, const double pose[3][4], const double model[4][2],
                       int dir = 0);

// Moves each corner by Gaussian noise of sigma pixels and puts the lines
// through the moved corners, as a detection with that corner error would.
void addCornerNoise(ARMarkerInfo &marker, double sigma, std::mt19937 &rng);

// A copy of the attempt loop inside arGetTransMat and of the continued fit
// of arGetTransMatCont from prev (the same stop below 1 pixel squared and the
// same five attempts; marker centred at the origin, current camera), kept to
// count attempts in the pose benchmark. It restates the implementation, so it
// is no truth to test against.
struct FitReplay {
    double err;
    int attempts;   // 1 to 5; 0 when no initial rotation was found
};
FitReplay replayFresh(ARMarkerInfo &marker, double width, double conv[3][4]);
FitReplay replayContinued(const ARMarkerInfo &marker, const double prev[3][4], double width,
                          double conv[3][4]);

// Angle of the rotation that takes one pose's rotation to the other's, degrees.
double rotationErrorDeg(const double a[3][4], const double b[3][4]);

// Whether the estimate's marker normal lies nearer the mirror of the true
// normal about the true line of sight than the true normal itself: the other
// planar solution, which four corners seen from afar barely tell apart.
bool normalMirrored(const double estimate[3][4], const double truth[3][4]);

// Distance between the two translations, mm.
double translationError(const double a[3][4], const double b[3][4]);

// Largest difference between corresponding entries.
double maxDifference(const double a[3][4], const double b[3][4]);
double maxDifference(const double a[3][3], const double b[3][3]);

}  // namespace velmora

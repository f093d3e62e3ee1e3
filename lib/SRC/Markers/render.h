// Synthetic camera frames of printed markers, with their ground truth.
//
// Conventions
// - Marker coordinates in mm: x right, y up, the marker in its z = 0 plane,
//   centred at the origin, side `width`. A pose (double[3][4]) maps marker
//   coordinates to camera coordinates; the camera looks down +z.
// - Image: x right, y down, integer coordinates at pixel centres; pixel (x, y)
//   covers [x - 0.5, x + 0.5] x [y - 0.5, y + 0.5]. The ideal image is
//   (u h, v h, h) = mat * (X, Y, Z, 1); the frame shows the observed image,
//   that is the ideal one moved by the camera's radial distortion.
// - Corner k of a marker: 0 = (-w/2, +w/2), 1 = (+w/2, +w/2),
//   2 = (+w/2, -w/2), 3 = (-w/2, -w/2): top-left, top-right, bottom-right,
//   bottom-left of the picture, clockwise in the image when the marker faces
//   the camera upright.
#pragma once

#include <AR/param.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "marker_design.h"
#include "png_image.h"

namespace velmora {

using Point2 = std::array<double, 2>;

// Our 640 x 480 camera: mat ((700,0,320,0),(0,700,240,0),(0,0,1,0)),
// dist_factor (320, 240, f, 1).
ARParam ourCamera(double distortion_f = 0.0);

// The camera's distortion model, ideal -> observed, and its exact inverse
// (Newton iteration run to convergence).
Point2 idealToObserved(const ARParam &camera, Point2 ideal);
Point2 observedToIdeal(const ARParam &camera, Point2 observed);

// Ideal image point of marker point (x, y, 0) under pose; false when the
// point is not in front of the camera.
bool projectIdeal(const ARParam &camera, const double pose[3][4], double x, double y,
                  Point2 &ideal);

struct PlacedMarker {
    MarkerDesign design;
    double width = 80.0;     // side of the black square, mm
    double margin = 20.0;    // white paper around the black square, mm
    double pose[3][4] = {};
    // False: the picture fills the interior inside our quarter-side black
    // border. True: it fills the whole black square, its own border included,
    // for markers of other systems, whose borders are other fractions of the side.
    bool picture_fills_square = false;
};

enum class Background {
    White,       // plain paper white
    Cluttered,   // seeded grey blobs and gradients; nothing square
};

struct RenderOptions {
    int supersample = 4;             // samples per pixel side (4 -> 16 per pixel)
    Background background = Background::White;
    uint32_t seed = 1;               // drives the cluttered background and the noise
    double noise_sigma = 0.0;        // Gaussian noise, grey levels, per channel
    double blur_sigma = 0.0;         // Gaussian blur, pixels, before the noise
    double light_gradient = 0.0;     // brightness falls by this fraction (0..1) across the frame
    double light_angle_deg = 0.0;    // direction in which it falls: 0 = to the right, 90 = down
    uint8_t black_level = 0;         // what black ink looks like
    uint8_t white_level = 255;       // what white paper looks like
};

struct MarkerTruth {
    double pose[3][4];
    double width;
    std::array<Point2, 4> ideal;      // corners in ideal image coordinates
    std::array<Point2, 4> observed;   // the same corners as the frame shows them
                                      // (NaN for a corner behind the camera)
};

struct RenderedFrame {
    RgbImage image;                    // camera.xsize x camera.ysize, RGB, rows top down
    std::vector<MarkerTruth> markers;  // in the order given
};

// Renders the markers (the nearest one wins where they overlap) on the
// background. Markers behind the camera or outside the frame are allowed:
// they draw what is visible of them.
RenderedFrame renderMarkers(const ARParam &camera, const std::vector<PlacedMarker> &markers,
                            const RenderOptions &options = {});

// Ground truth of one marker without drawing it.
MarkerTruth markerTruth(const ARParam &camera, const double pose[3][4], double width);

// A pose from a description:
// - distance: camera z of the marker centre, mm;
// - tilt_deg: angle between the marker normal and the viewing axis, turning
//   the marker about an axis in the camera's x-y plane at tilt_axis_deg from
//   the image x axis (0 = tilt about the horizontal axis);
// - rotation_deg: in-plane turn of the marker about its own normal,
//   counter-clockwise as seen in the image (0 = upright);
// - offset_x, offset_y: image position of the marker centre relative to the
//   principal point, pixels (ideal image).
struct PoseDescription {
    double distance = 500.0;
    double tilt_deg = 0.0;
    double tilt_axis_deg = 0.0;
    double rotation_deg = 0.0;
    double offset_x = 0.0;
    double offset_y = 0.0;
};
void buildPose(const ARParam &camera, const PoseDescription &spec, double pose[3][4]);

// True when the whole marker (its black square plus `paper_mm` of paper on
// every side) lies in front of the camera and at least margin_px inside the
// observed frame.
bool markerInsideFrame(const ARParam &camera, const double pose[3][4], double width,
                       double paper_mm, double margin_px);

struct RandomPoseRange {
    double min_distance = 300.0;
    double max_distance = 1500.0;
    double max_tilt_deg = 60.0;
    double paper_mm = 0.0;      // paper that must fit in the frame too
    double margin_px = 5.0;
};

// Draws poses (uniform distance, tilt, tilt axis, in-plane turn and image
// position) from rng until one keeps the marker inside the frame; returns
// its description too. Reproducible for a given rng state.
PoseDescription randomPose(const ARParam &camera, double width, std::mt19937 &rng,
                    double pose[3][4], const RandomPoseRange &range = {});

}  // namespace velmora

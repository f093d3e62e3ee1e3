/*
 * Maps pixels between the ideal and the distorted image in both directions and resamples rendered
 * markers through those maps. The constructor does the slow half once: it inverts the lens at
 * every sub-pixel of the frame, sizes a canvas around the results and stores their canvas
 * positions. render() then draws on that canvas, averages it at the stored positions and sends the
 * true corners through the forward map. Both must use the same sub-pixel grid and the same row by
 * row order, or pixels would be read from the wrong places.
 */
#include "lens_render.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "opencv_lens.h"

namespace velmora {
namespace {

constexpr int    kSubPixels     = 2;      // per frame pixel side
constexpr int    kCanvasSamples = 2;      // the renderer's own, per canvas pixel side
constexpr double kCanvasZoom    = 1.5;    // canvas pixels per ideal pixel
constexpr double kCanvasMargin  = 4.0;    // ideal pixels around what the frame shows
constexpr int    kNewtonSteps   = 100;
constexpr double kConvergedPx   = 1e-10;
constexpr double kDerivativePx  = 1e-5;

// OpenCV's distortion of normalised coordinates (x, y), as its documentation writes it.
Point2 distortOpenCv(const double *k, double x, double y)
{
    // The coefficients come in OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6, so the third radial
    // term is k[4], after the two tangential ones.
    const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
    const double radial = (1 + k[0] * r2 + k[1] * r4 + k[4] * r6) / (1 + k[5] * r2 + k[6] * r4 + k[7] * r6);
    return {x * radial + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x),
            y * radial + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y};
}

// cv::fisheye's: the ray at angle theta off the axis lands at theta_d.
Point2 distortFisheye(const double *k, double x, double y)
{
    const double r = std::hypot(x, y);
    // On the axis the scale td / r would be 0 / 0, and the point maps to itself.
    if (r == 0.0) return {x, y};
    // For a normalised point r is the tangent of the ray's angle, so atan gives the angle back;
    // scaling by td / r moves the point along its own radius.
    const double t = std::atan(r), t2 = t * t;
    const double td = t * (1 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2);
    return {x * td / r, y * td / r};
}

// Bilinear sample of the canvas, with pixel centres at whole coordinates. The canvas must be at
// least two pixels wide and high.
void fill(const RgbImage &canvas, double x, double y, double rgb[3])
{
    // The bound stays just short of the last pixel so that the right and lower neighbours exist:
    // with width 100 the largest cx is 98.999, so ix is 98 and column 99 is the last one read.
    const double cx = std::clamp(x, 0.0, canvas.width - 1.001);
    const double cy = std::clamp(y, 0.0, canvas.height - 1.001);
    const int ix = static_cast<int>(cx), iy = static_cast<int>(cy);
    const double fx = cx - ix, fy = cy - iy;
    const uint8_t *p = &canvas.pixels[3 * (static_cast<size_t>(iy) * canvas.width + ix)];
    const uint8_t *q = p + 3 * static_cast<size_t>(canvas.width);
    for (int c = 0; c < 3; ++c)
        rgb[c] = (1 - fy) * ((1 - fx) * p[c] + fx * p[3 + c]) + fy * ((1 - fx) * q[c] + fx * q[3 + c]);
}

}  // namespace

ARLensCamera webcamLens()
{
    ARLensCamera lens{};
    lens.xsize = 640;
    lens.ysize = 480;
    lens.fx = 610.0;
    lens.fy = 608.0;
    lens.cx = 322.5;
    lens.cy = 237.0;
    lens.model = AR_LENS_MODEL_OPENCV;
    // With the last three coefficients zero, the divisor of the radial factor is 1.
    const double k[AR_LENS_COEFFICIENTS] = {-0.28, 0.09, 0.0012, -0.0009, 0, 0, 0, 0};
    std::copy(k, k + AR_LENS_COEFFICIENTS, lens.k);
    return lens;
}

ARLensCamera fisheyeLens()
{
    ARLensCamera lens{};
    lens.xsize = 640;
    lens.ysize = 480;
    lens.fx = 400.0;
    lens.fy = 401.0;
    lens.cx = 318.0;
    lens.cy = 242.0;
    lens.model = AR_LENS_MODEL_FISHEYE;
    const double k[AR_LENS_COEFFICIENTS] = {0.03, -0.01, 0.002, 0, 0, 0, 0, 0};
    std::copy(k, k + AR_LENS_COEFFICIENTS, lens.k);
    return lens;
}

Point2 lensObserved(const ARLensCamera &lens, Point2 ideal)
{
    // y comes first because the skew term makes x depend on it.
    const double y = (ideal[1] - lens.cy) / lens.fy;
    const double x = (ideal[0] - lens.cx - lens.skew * y) / lens.fx;
    const Point2 d = lens.model == AR_LENS_MODEL_FISHEYE ? distortFisheye(lens.k, x, y)
                                                         : distortOpenCv(lens.k, x, y);
    return {lens.fx * d[0] + lens.skew * d[1] + lens.cx, lens.fy * d[1] + lens.cy};
}

Point2 lensIdeal(const ARLensCamera &lens, Point2 observed)
{
    // The observed pixel is the first guess, which is already the answer where the lens does not
    // distort.
    return lensIdeal(lens, observed, observed);
}

// Newton's method with a numerical Jacobian, from start.
Point2 lensIdeal(const ARLensCamera &lens, Point2 observed, Point2 start)
{
    Point2 p = start;
    // The loop ends early once the residual is below kConvergedPx; after kNewtonSteps the last
    // point is returned as it stands.
    for (int step = 0; step < kNewtonSteps; ++step) {
        const Point2 f = lensObserved(lens, p);
        const double rx = f[0] - observed[0], ry = f[1] - observed[1];
        if (std::hypot(rx, ry) < kConvergedPx) break;
        const Point2 fu = lensObserved(lens, {p[0] + kDerivativePx, p[1]});
        const Point2 fv = lensObserved(lens, {p[0], p[1] + kDerivativePx});
        const double a = (fu[0] - f[0]) / kDerivativePx, c = (fu[1] - f[1]) / kDerivativePx;
        const double b = (fv[0] - f[0]) / kDerivativePx, d = (fv[1] - f[1]) / kDerivativePx;
        // Cramer's rule on the 2 x 2 Jacobian (a b; c d). Without distortion a = d = 1 and b = c =
        // 0, so the correction is the residual itself and one step suffices.
        const double det = a * d - b * c;
        p[0] -= (d * rx - b * ry) / det;
        p[1] -= (a * ry - c * rx) / det;
    }
    return p;
}

ARParam oneTermCamera(const ARLensCamera &lens, double *mean_error, double *max_error)
{
    const param::DistortionFit fit = param::fitDistortion(lens);
    if (mean_error != nullptr) *mean_error = fit.mean_error;
    if (max_error != nullptr) *max_error = fit.max_error;
    return param::cameraFrom(lens, fit);
}

LensRenderer::LensRenderer(const ARLensCamera &lens) : lens_(lens), pinhole_{}, canvas_{}
{
    pinhole_.xsize = lens.xsize;
    pinhole_.ysize = lens.ysize;
    const double mat[3][4] = {{lens.fx, lens.skew, lens.cx, 0}, {0, lens.fy, lens.cy, 0}, {0, 0, 1, 0}};
    std::copy(&mat[0][0], &mat[0][0] + 12, &pinhole_.mat[0][0]);
    pinhole_.dist_factor[0] = lens.cx;
    pinhole_.dist_factor[1] = lens.cy;
    // dist_factor[2], the distortion strength, stays 0 from the zeroed record; with a scale of 1
    // the one-term model then changes nothing.
    pinhole_.dist_factor[3] = 1.0;

    const int columns = lens.xsize * kSubPixels, rows = lens.ysize * kSubPixels;
    std::vector<Point2> ideal(static_cast<size_t>(columns) * rows);
    // The bounds start inside out, so the first point sets all four.
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            // Sub-pixel centres, counted so that whole numbers are pixel centres: with two per
            // side, pixel 0 is sampled at -0.25 and 0.25.
            const Point2 o = {(i + 0.5) / kSubPixels - 0.5, (j + 0.5) / kSubPixels - 0.5};
            // Each from its neighbour's solution: a few steps instead of many.
            const size_t before = static_cast<size_t>(j) * columns + i - (i > 0 ? 1 : columns);
            // The neighbour is the point to the left, or the one above in column 0. For the very
            // first point the unsigned index before has wrapped round, so it must not be used.
            const Point2 p = i == 0 && j == 0 ? lensIdeal(lens, o) : lensIdeal(lens, o, ideal[before]);
            ideal[static_cast<size_t>(j) * columns + i] = p;
            x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]);
            y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
        }
    x0 -= kCanvasMargin, y0 -= kCanvasMargin, x1 += kCanvasMargin, y1 += kCanvasMargin;

    canvas_ = pinhole_;
    // The extra pixel gives the far edge a place of its own: a span of 700 ideal pixels runs from
    // 0 to 1050 on the canvas and takes 1051 pixels.
    canvas_.xsize = static_cast<int>(std::ceil((x1 - x0) * kCanvasZoom)) + 1;
    canvas_.ysize = static_cast<int>(std::ceil((y1 - y0) * kCanvasZoom)) + 1;
    // Scale first, then shift by an amount already in canvas pixels, so an ideal x lands at
    // kCanvasZoom * (x - x0). canvas_xy_ below is filled with the same map and must change along
    // with it.
    for (int c = 0; c < 3; ++c) {
        canvas_.mat[0][c] *= kCanvasZoom;
        canvas_.mat[1][c] *= kCanvasZoom;
    }
    canvas_.mat[0][2] -= kCanvasZoom * x0;
    canvas_.mat[1][2] -= kCanvasZoom * y0;
    canvas_.dist_factor[0] = canvas_.mat[0][2];
    canvas_.dist_factor[1] = canvas_.mat[1][2];
    canvas_xy_.reserve(2 * ideal.size());
    for (const Point2 &p : ideal) {
        canvas_xy_.push_back(static_cast<float>((p[0] - x0) * kCanvasZoom));
        canvas_xy_.push_back(static_cast<float>((p[1] - y0) * kCanvasZoom));
    }
}

RenderedFrame LensRenderer::render(const std::vector<PlacedMarker> &markers,
                                   const RenderOptions &options) const
{
    RenderOptions canvas_options = options;
    // The caller's supersample is overridden; the other options pass through unchanged.
    canvas_options.supersample = kCanvasSamples;
    const RenderedFrame ideal = renderMarkers(canvas_, markers, canvas_options);
    RenderedFrame out;
    out.image.width = lens_.xsize;
    out.image.height = lens_.ysize;
    out.image.pixels.resize(static_cast<size_t>(lens_.xsize) * lens_.ysize * 3);
    const int columns = lens_.xsize * kSubPixels;
    for (int y = 0; y < lens_.ysize; ++y)
        for (int x = 0; x < lens_.xsize; ++x) {
            double sum[3] = {};
            for (int b = 0; b < kSubPixels; ++b)
                for (int a = 0; a < kSubPixels; ++a) {
                    // Index in the constructor's order. In a 640 pixel wide frame columns is 1280,
                    // so pixel (3, 2) with a = 1, b = 0 gives 4 * 1280 + 6 + 1 = 5127, whose x is
                    // at 2 * s and y at 2 * s + 1.
                    const size_t s = static_cast<size_t>(y * kSubPixels + b) * columns + x * kSubPixels + a;
                    double rgb[3];
                    fill(ideal.image, canvas_xy_[2 * s], canvas_xy_[2 * s + 1], rgb);
                    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
                }
            uint8_t *pixel = &out.image.pixels[3 * (static_cast<size_t>(y) * lens_.xsize + x)];
            for (int c = 0; c < 3; ++c)
                pixel[c] = static_cast<uint8_t>(std::lround(sum[c] / (kSubPixels * kSubPixels)));
        }
    // The truth is taken from pinhole_, not from the zoomed canvas_, so the ideal corners are in
    // frame pixels; the observed ones are then replaced by their images through the lens.
    for (const PlacedMarker &m : markers) {
        MarkerTruth truth = markerTruth(pinhole_, m.pose, m.width);
        for (int k = 0; k < 4; ++k) truth.observed[k] = lensObserved(lens_, truth.ideal[k]);
        out.markers.push_back(truth);
    }
    return out;
}

}  // namespace velmora

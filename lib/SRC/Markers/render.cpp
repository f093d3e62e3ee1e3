/*
 * Renders synthetic camera frames of flat markers at known poses, with the true image positions of
 * their corners. Two kinds of image point run through the code: ideal points, as a lens without
 * distortion would show them, and observed points, where the picture has them. renderMarkers
 * paints a background, follows each pixel a marker may touch from observed to ideal point and on
 * to the marker plane, averages the samples, then applies lighting, blur and noise and rounds to
 * bytes. buildPose and randomPose supply poses. Random numbers come from seeded generators, so the
 * same inputs repeat a frame.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDistortionUnit = 1e-8;   // dist_factor[2] is in units of 1e-8 per pixel^2
constexpr int kNewtonStepsMax = 50;
constexpr double kNewtonTolerance = 1e-12;
constexpr int kOutlineSamplesPerEdge = 32;  // enough to follow an edge curved by distortion
constexpr int kBoundingSlack = 2;           // pixels added around a marker's outline
// Ends randomPose with an exception when its range allows no pose, instead of looping for ever.
constexpr int kPoseDrawsMax = 100000;
constexpr int kClutterBlobs = 40;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Matrix3 = std::array<std::array<double, 3>, 3>;
using Colour = std::array<float, 3>;   // linear grey levels 0..255 per channel

double radians(double degrees) { return degrees * kPi / 180.0; }

// Uniform in [low, high), from the raw generator output so that a seed gives
// the same numbers with every standard library.
double uniform(std::mt19937 &rng, double low, double high)
{
    // The divisor is 2^32, one more than the largest output, so the quotient stays below 1; an
    // output of 2147483648 gives exactly the middle of the range. Each call uses one number of the
    // generator.
    return low + (high - low) * (rng() / 4294967296.0);
}

// Standard normal numbers, two at a time by the polar method (no sine or cosine).
class GaussianSource {
public:
    explicit GaussianSource(std::mt19937 &rng) : rng_(rng) {}
    double next()
    {
        if (have_spare_) {
            have_spare_ = false;
            return spare_;
        }
        double u, v, s;
        // Keeps only points inside the unit circle, about 79 % of the draws. The centre itself is
        // refused because the logarithm of 0 is infinite.
        do {
            u = uniform(rng_, -1.0, 1.0);
            v = uniform(rng_, -1.0, 1.0);
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double factor = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * factor;
        // One accepted point gives two independent numbers. The second is held for the next call,
        // which then draws nothing from the generator.
        have_spare_ = true;
        return u * factor;
    }

private:
    // A reference, so the generator must outlive the source, and other draws from it would shift
    // the noise.
    std::mt19937 &rng_;
    double spare_ = 0.0;
    bool have_spare_ = false;
};

// Largest scaled radius on which the distortion still grows outward; beyond it
// the model folds back and no camera could see those points.
double foldRadius(const ARParam &camera)
{
    const double p = camera.dist_factor[2] * kDistortionUnit;
    // A scaled radius r is observed at r (1 - p r^2), whose slope 1 - 3 p r^2 reaches 0 at this
    // radius. For dist_factor[2] = 100, p is 1e-6 and the fold lies at about 577. With p zero or
    // negative the radius grows without end.
    return p > 0.0 ? 1.0 / std::sqrt(3.0 * p) : std::numeric_limits<double>::infinity();
}

bool onUnfoldedPart(const ARParam &camera, Point2 ideal)
{
    const double s = camera.dist_factor[3];
    const double x = s * (ideal[0] - camera.dist_factor[0]);
    const double y = s * (ideal[1] - camera.dist_factor[1]);
    return std::sqrt(x * x + y * y) < foldRadius(camera);
}

// mat * pose restricted to the marker plane: (X, Y, 1) -> homogeneous ideal point.
Matrix3 planeHomography(const ARParam &camera, const double pose[3][4])
{
    Matrix3 h{};
    // Column 2 of the pose multiplies the marker's Z, which is 0 all over its plane, so it drops
    // out. What remains is a 3 x 3 matrix that can be inverted.
    constexpr int kPlaneColumns[3] = {0, 1, 3};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int column = kPlaneColumns[c];
            double sum = column == 3 ? camera.mat[r][3] : 0.0;
            for (int k = 0; k < 3; ++k) sum += camera.mat[r][k] * pose[k][column];
            h[r][c] = sum;
        }
    return h;
}

Matrix3 inverse(const Matrix3 &m)
{
    Matrix3 inv{};
    inv[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    inv[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    inv[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    inv[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    inv[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    inv[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    inv[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    inv[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    inv[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    // The entries so far are the adjugate, so its first column also gives the determinant. The
    // division must keep the sign: planePoint tells points before the camera from those behind it
    // by the sign of w. A determinant of 0 means the plane is seen exactly edge-on and has no
    // inverse.
    const double det = m[0][0] * inv[0][0] + m[0][1] * inv[1][0] + m[0][2] * inv[2][0];
    if (det == 0.0) throw std::invalid_argument("render: pose puts the camera in the marker plane");
    for (auto &row : inv)
        for (double &v : row) v /= det;
    return inv;
}

struct PixelBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;   // inclusive; empty when x1 < x0
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Ideal point of every pixel corner of the pixels in `area`: corner (i, j)
// is the observed point (i - 0.5, j - 0.5). NaN where no ideal point is seen.
class DistortionMap {
public:
    DistortionMap(const ARParam &camera, const PixelBox &area)
        : columns_(camera.xsize + 1), ideal_(static_cast<size_t>(columns_) * (camera.ysize + 1))
    {
        // The array has room for the corners of the whole frame, 641 x 481 for a 640 x 480
        // picture, but only those of area are computed. Ask at() and corner() for pixels inside
        // area only. The limits run one past the last pixel, which needs its right and lower
        // corners too.
        for (int j = area.y0; j <= area.y1 + 1; ++j)
            for (int i = area.x0; i <= area.x1 + 1; ++i)
                ideal_[static_cast<size_t>(j) * columns_ + i] =
                    observedToIdeal(camera, {i - 0.5, j - 0.5});
    }

    const Point2 &corner(int i, int j) const { return ideal_[static_cast<size_t>(j) * columns_ + i]; }

    // Ideal point at fraction (fx, fy) of pixel (x, y), measured from its top-left corner.
    Point2 at(int x, int y, double fx, double fy) const
    {
        // Interpolates between the four corners, so the iterative inverse of the distortion runs
        // once per corner and not for each supersample. A NaN at one corner makes the result NaN,
        // which planePoint then rejects.
        const Point2 &a = corner(x, y), &b = corner(x + 1, y);
        const Point2 &c = corner(x, y + 1), &d = corner(x + 1, y + 1);
        Point2 p;
        for (int k = 0; k < 2; ++k) {
            const double top = a[k] + (b[k] - a[k]) * fx;
            const double bottom = c[k] + (d[k] - c[k]) * fx;
            p[k] = top + (bottom - top) * fy;
        }
        return p;
    }

private:
    // Must stay declared before ideal_, whose size is computed from it during construction.
    int columns_;
    std::vector<Point2> ideal_;
};

// Observed points along the outline of the square of half side `half`;
// false when part of it is behind the camera or folded by the distortion.
bool observedOutline(const ARParam &camera, const double pose[3][4], double half,
                     std::vector<Point2> &points)
{
    // Top left, top right, bottom right, bottom left, with the marker's y pointing up.
    constexpr double kCornerX[4] = {-1, 1, 1, -1}, kCornerY[4] = {1, 1, -1, -1};
    points.clear();
    for (int edge = 0; edge < 4; ++edge) {
        const int next = (edge + 1) % 4;
        for (int k = 0; k < kOutlineSamplesPerEdge; ++k) {
            // t stops short of 1, because the end of an edge is the start of the next. The four
            // edges give 128 points without repeating a corner.
            const double t = static_cast<double>(k) / kOutlineSamplesPerEdge;
            const double x = half * (kCornerX[edge] + (kCornerX[next] - kCornerX[edge]) * t);
            const double y = half * (kCornerY[edge] + (kCornerY[next] - kCornerY[edge]) * t);
            Point2 ideal;
            if (!projectIdeal(camera, pose, x, y, ideal) || !onUnfoldedPart(camera, ideal))
                return false;
            points.push_back(idealToObserved(camera, ideal));
        }
    }
    return true;
}

PixelBox boundingBox(const ARParam &camera, const double pose[3][4], double half)
{
    const PixelBox frame{0, 0, camera.xsize - 1, camera.ysize - 1};
    std::vector<Point2> points;
    if (!observedOutline(camera, pose, half, points)) return frame;   // be safe: look everywhere
    double xmin = points[0][0], xmax = xmin, ymin = points[0][1], ymax = ymin;
    for (const Point2 &p : points) {
        xmin = std::min(xmin, p[0]);
        xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]);
        ymax = std::max(ymax, p[1]);
    }
    // Clamped while still a double, since converting a value outside the range of int is undefined
    // and a marker close to the camera can project very far out.
    const auto clampTo = [](double v, int low, int high) {
        return static_cast<int>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
    };
    PixelBox box;
    // The lower limit may go one past the frame and the upper one down to -1, so a marker outside
    // yields an empty box and not a strip at the edge. In a frame 640 wide, an outline from 700 to
    // 750 gives x0 = 640 and x1 = 639.
    box.x0 = clampTo(std::floor(xmin) - kBoundingSlack, 0, frame.x1 + 1);
    box.x1 = clampTo(std::ceil(xmax) + kBoundingSlack, -1, frame.x1);
    box.y0 = clampTo(std::floor(ymin) - kBoundingSlack, 0, frame.y1 + 1);
    box.y1 = clampTo(std::ceil(ymax) + kBoundingSlack, -1, frame.y1);
    return box;
}

// Everything needed to shade samples of one marker.
struct MarkerView {
    // Points at the caller's marker, which must stay in place while the view is used.
    const PlacedMarker *marker;
    Matrix3 to_plane;       // ideal point -> homogeneous marker point
    double depth_row[4];    // camera z of a marker point
    PixelBox box;
};

MarkerView prepareMarker(const ARParam &camera, const PlacedMarker &marker)
{
    MarkerView view;
    view.marker = &marker;
    view.to_plane = inverse(planeHomography(camera, marker.pose));
    for (int k = 0; k < 4; ++k) view.depth_row[k] = marker.pose[2][k];
    // The box covers the paper as well as the square, since the white margin hides the background
    // too.
    view.box = boundingBox(camera, marker.pose, marker.width / 2 + marker.margin);
    return view;
}

float level(const RenderOptions &options, uint8_t design_value)
{
    // Maps 0 to the black level and 255 to the white level. With levels 20 and 220 a value of 51
    // gives 60.
    return options.black_level + (options.white_level - options.black_level) * (design_value / 255.0f);
}

// Marker-plane point seen at an ideal image point; false when it is behind
// the camera or there is no ideal point (NaN).
bool planePoint(const MarkerView &view, Point2 ideal, double &x, double &y)
{
    const Matrix3 &m = view.to_plane;
    const double w = m[2][0] * ideal[0] + m[2][1] * ideal[1] + m[2][2];
    // Written this way round so that a NaN fails as well; a test for w <= 0 would let it through.
    // The w here is the reciprocal of the projection's own, so its sign still tells front from
    // back.
    if (!(w > 0.0)) return false;
    x = (m[0][0] * ideal[0] + m[0][1] * ideal[1] + m[0][2]) / w;
    y = (m[1][0] * ideal[0] + m[1][1] * ideal[1] + m[1][2]) / w;
    return true;
}

// The marker and its paper split into rectangles of one colour each: the
// design's cells at half their size (so the border is whole cells, and so is
// every cell of a picture that fills the square), and
// eight pieces of paper around it (index -1 or `grid`). Off the paper: -2.
int region(double t, double half, double paper, int grid)
{
    if (std::fabs(t) > paper) return -2;
    if (t < -half) return -1;
    if (t > half) return grid;
    // With half = 40 and grid = 8, t = 5 gives 45 / 80 * 8 = 4.5 and so index 4. At t = 40 the
    // formula gives 8, which belongs to the paper, so it is held at 7.
    return std::min(static_cast<int>((t + half) / (2 * half) * grid), grid - 1);
}

// Colour at (u, v) of a picture that spans the whole black square (u, v as
// for designColour).
Rgb squareColour(const MarkerDesign &design, double u, double v)
{
    if (design.cells <= 0) return {0, 0, 0};
    // A coordinate of exactly 1 would give an index one past the last cell. In the call below v
    // comes first, because it runs down the picture from its top edge.
    const auto cell = [&](double t) { return std::min(static_cast<int>(t * design.cells), design.cells - 1); };
    return designCell(design, cell(v), cell(u));
}

// Shades one sample of a marker; false when the sample misses it (or its paper).
bool shadeSample(const MarkerView &view, const RenderOptions &options, Point2 ideal,
                 double &depth, Colour &colour)
{
    double x, y;
    if (!planePoint(view, ideal, x, y)) return false;
    const PlacedMarker &marker = *view.marker;
    const double half = marker.width / 2;
    const double paper = half + marker.margin;
    if (std::fabs(x) > paper || std::fabs(y) > paper) return false;
    // Z is 0 on the marker, so column 2 adds nothing. drawMarkers compares this depth between
    // overlapping markers; it is set only for samples that reach the paper.
    depth = view.depth_row[0] * x + view.depth_row[1] * y + view.depth_row[3];
    if (std::fabs(x) > half || std::fabs(y) > half) {
        colour.fill(options.white_level);
        return true;
    }
    const double u = std::clamp(x / marker.width + 0.5, 0.0, 1.0);
    // The sign is turned because the marker's y points up while v runs down: y = width / 2 gives v
    // = 0. The clamps absorb rounding at the edges.
    const double v = std::clamp(0.5 - y / marker.width, 0.0, 1.0);
    const Rgb design = marker.picture_fills_square ? squareColour(marker.design, u, v)
                                                   : designColour(marker.design, u, v);
    for (int c = 0; c < 3; ++c) colour[c] = level(options, design[c]);
    return true;
}

// True when the pixel's four corners fall in one single-coloured rectangle of
// the marker. The pixel's footprint lies within the corners' convex hull, so
// every supersample would then see that colour.
bool pixelInOneRegion(const MarkerView &view, const DistortionMap &map, int px, int py)
{
    const PlacedMarker &marker = *view.marker;
    const double half = marker.width / 2, paper = half + marker.margin;
    // At least 4, so that a design with few or no cells still has boundaries at a quarter and
    // three quarters of the side.
    const int grid = std::max(2 * marker.design.cells, 4);
    int first_rx = 0, first_ry = 0;
    for (int k = 0; k < 4; ++k) {
        double x, y;
        // k % 2 and k / 2 step through the left and right, upper and lower corners. A corner that
        // sees no plane point sends the pixel to full supersampling.
        if (!planePoint(view, map.corner(px + k % 2, py + k / 2), x, y)) return false;
        const int rx = region(x, half, paper, grid), ry = region(y, half, paper, grid);
        if (rx == -2 || ry == -2) return false;
        if (k == 0) {
            first_rx = rx;
            first_ry = ry;
        } else if (rx != first_rx || ry != first_ry) {
            return false;
        }
    }
    return true;
}

class FloatImage {
public:
    FloatImage(int width, int height, float value)
        : width_(width), height_(height), data_(static_cast<size_t>(width) * height * 3, value) {}
    int width() const { return width_; }
    int height() const { return height_; }
    // Row by row from the top, three floats per pixel; the coordinates are not checked.
    float *pixel(int x, int y) { return &data_[(static_cast<size_t>(y) * width_ + x) * 3]; }
    std::vector<float> &data() { return data_; }

private:
    int width_, height_;
    std::vector<float> data_;
};

// A soft-edged grey ellipse: nothing in the clutter has straight edges or corners.
void paintBlob(FloatImage &image, std::mt19937 &rng, const RenderOptions &options)
{
    // The order of the draws is part of what a seed produces: moving, adding or removing one
    // changes this blob and those painted after it.
    const double cx = uniform(rng, 0, image.width()), cy = uniform(rng, 0, image.height());
    const double ra = uniform(rng, 6, 70), rb = uniform(rng, 6, 70);
    const double angle = uniform(rng, 0, kPi);
    const float grey = level(options, static_cast<uint8_t>(uniform(rng, 50, 235)));
    const double soft = uniform(rng, 1.5, 8.0);   // width of the fading rim, pixels
    const double reach = std::max(ra, rb) + soft;
    const double ca = std::cos(angle), sa = std::sin(angle);
    const int x0 = std::max(0, static_cast<int>(cx - reach)), x1 = std::min(image.width() - 1, static_cast<int>(cx + reach));
    const int y0 = std::max(0, static_cast<int>(cy - reach)), y1 = std::min(image.height() - 1, static_cast<int>(cy + reach));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double a = (dx * ca + dy * sa) / ra, b = (-dx * sa + dy * ca) / rb;
            // Turns the scaled radius, 1 on the rim, into an approximate distance in pixels,
            // negative inside.
            const double distance = (std::sqrt(a * a + b * b) - 1.0) * std::min(ra, rb);
            // With soft = 4, the blob is opaque from 2 pixels inside the rim, half transparent on
            // it and gone 2 pixels outside.
            const double alpha = std::clamp(0.5 - distance / soft, 0.0, 1.0);
            float *p = image.pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] += static_cast<float>(alpha) * (grey - p[c]);
        }
}

FloatImage makeBackground(int width, int height, const RenderOptions &options)
{
    FloatImage image(width, height, options.white_level);
    if (options.background == Background::White) return image;
    // The second number separates this sequence from the noise, which uses 2, so changes to the
    // background draws leave the noise as it was.
    std::seed_seq seeds{options.seed, 1u};
    std::mt19937 rng(seeds);
    const double angle = uniform(rng, 0, 2 * kPi);
    const double from = uniform(rng, 140, 235), to = uniform(rng, 140, 235);
    const double extent = std::hypot(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Dividing by the diagonal keeps t within 0..1 in each direction of the gradient, and
            // the centre of the frame at 0.5. The grey therefore stays between from and to and
            // fits a uint8_t.
            const double t = 0.5 + ((x - width / 2.0) * std::cos(angle) + (y - height / 2.0) * std::sin(angle)) / extent;
            const float grey = level(options, static_cast<uint8_t>(from + (to - from) * t));
            float *p = image.pixel(x, y);
            p[0] = p[1] = p[2] = grey;
        }
    for (int k = 0; k < kClutterBlobs; ++k) paintBlob(image, rng, options);
    return image;
}

// Averages the supersamples of every pixel a marker may touch; the nearest
// marker wins each sample, and samples that miss every marker see the background.
void drawMarkers(FloatImage &image, const DistortionMap &map, const std::vector<MarkerView> &views,
                 const RenderOptions &options)
{
    const int n = options.supersample;
    const float share = 1.0f / (n * n);
    std::vector<const MarkerView *> here;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            here.clear();
            for (const MarkerView &view : views)
                if (view.box.contains(x, y)) here.push_back(&view);
            if (here.empty()) continue;
            float *p = image.pixel(x, y);
            // A pixel of one colour needs a single sample at its centre. This holds only while one
            // marker can touch it, as a second could cover part of it.
            if (here.size() == 1 && pixelInOneRegion(*here[0], map, x, y)) {
                double depth;
                Colour colour;
                // The result can be ignored: the test above has placed all four corners on the
                // paper and in front of the camera.
                shadeSample(*here[0], options, map.at(x, y, 0.5, 0.5), depth, colour);
                std::copy(colour.begin(), colour.end(), p);
                continue;
            }
            // Copied before the pixel is overwritten, because samples that miss still need it.
            const Colour background = {p[0], p[1], p[2]};
            Colour sum = {0, 0, 0};
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // Samples sit at the middle of their subcells: for n = 2 the fractions are
                    // 0.25 and 0.75.
                    const Point2 ideal = map.at(x, y, (i + 0.5) / n, (j + 0.5) / n);
                    double nearest = std::numeric_limits<double>::infinity();
                    Colour chosen = background;
                    for (const MarkerView *view : here) {
                        double depth;
                        Colour colour;
                        // At equal depth the marker that comes first in the list keeps the sample.
                        if (shadeSample(*view, options, ideal, depth, colour) && depth < nearest) {
                            nearest = depth;
                            chosen = colour;
                        }
                    }
                    for (int c = 0; c < 3; ++c) sum[c] += chosen[c];
                }
            for (int c = 0; c < 3; ++c) p[c] = sum[c] * share;
        }
}

// Brightness falls linearly from 1 to 1 - gradient across the frame.
void applyLighting(FloatImage &image, const RenderOptions &options)
{
    if (options.light_gradient == 0.0) return;
    const double dx = std::cos(radians(options.light_angle_deg));
    const double dy = std::sin(radians(options.light_angle_deg));
    const double w = image.width() - 1, h = image.height() - 1;
    // The smallest value of x dx + y dy over the frame, found at one of its corners, so that t
    // runs from 0 to 1. At angle 0 and a width of 640, span is 639: column 0 keeps its brightness
    // and column 639 is multiplied by 1 - gradient.
    const double lowest = std::min(0.0, w * dx) + std::min(0.0, h * dy);
    // The floor prevents a division by zero when the frame is a single pixel.
    const double span = std::max(std::fabs(w * dx) + std::fabs(h * dy), 1e-9);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double t = (x * dx + y * dy - lowest) / span;
            const float factor = static_cast<float>(1.0 - options.light_gradient * t);
            float *p = image.pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] *= factor;
        }
}

std::vector<float> gaussianKernel(double sigma)
{
    // Weights beyond three sigma are dropped; sigma = 1 gives radius 3 and seven weights. Sigma
    // must be above 0, which applyBlur checks.
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<float> kernel(2 * radius + 1);
    double total = 0.0;
    for (int k = -radius; k <= radius; ++k) total += kernel[k + radius] = static_cast<float>(std::exp(-0.5 * k * k / (sigma * sigma)));
    // Scaled to a sum of 1, so that even areas keep their brightness in spite of the dropped
    // tails.
    for (float &v : kernel) v = static_cast<float>(v / total);
    return kernel;
}

// One pass of a separable blur along x (step 1) or y (step width), edges repeated.
void blurPass(FloatImage &image, const std::vector<float> &kernel, bool along_x)
{
    const int radius = static_cast<int>(kernel.size() / 2);
    const int length = along_x ? image.width() : image.height();
    const int lines = along_x ? image.height() : image.width();
    std::vector<float> line(static_cast<size_t>(length) * 3);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) { return along_x ? image.pixel(i, l) : image.pixel(l, i); };
        // The line is copied first because results are written back in place, and later pixels
        // still need their neighbours' unblurred values.
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 3; ++c) line[i * 3 + c] = at(i)[c];
        for (int i = 0; i < length; ++i) {
            float sum[3] = {0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const int source = std::clamp(i + k, 0, length - 1);
                for (int c = 0; c < 3; ++c) sum[c] += kernel[k + radius] * line[source * 3 + c];
            }
            for (int c = 0; c < 3; ++c) at(i)[c] = sum[c];
        }
    }
}

void applyBlur(FloatImage &image, double sigma)
{
    if (sigma <= 0.0) return;
    // A Gaussian separates into a horizontal and a vertical pass with the same kernel, which costs
    // far fewer products per pixel than the square of weights.
    const std::vector<float> kernel = gaussianKernel(sigma);
    blurPass(image, kernel, true);
    blurPass(image, kernel, false);
}

RgbImage quantise(FloatImage &image, const RenderOptions &options)
{
    RgbImage out;
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(image.data().size());
    std::seed_seq seeds{options.seed, 2u};
    std::mt19937 rng(seeds);
    GaussianSource noise(rng);
    const bool noisy = options.noise_sigma > 0.0;
    for (size_t k = 0; k < out.pixels.size(); ++k) {
        double value = image.data()[k];
        // Each channel gets its own number, so the noise is coloured and not grey.
        if (noisy) value += options.noise_sigma * noise.next();
        // Clamped before 0.5 is added for rounding: the largest value becomes 255.5 and is cut to
        // 255, where clamping afterwards is not needed and nothing wraps round to 0.
        out.pixels[k] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0) + 0.5);
    }
    return out;
}

void checkInputs(const ARParam &camera, const RenderOptions &options)
{
    if (camera.xsize <= 0 || camera.ysize <= 0) throw std::invalid_argument("render: camera has no image size");
    // observedToIdeal divides by this scale.
    if (camera.dist_factor[3] == 0.0) throw std::invalid_argument("render: distortion scale is 0");
    if (options.supersample < 1) throw std::invalid_argument("render: supersample must be at least 1");
    if (options.noise_sigma < 0.0 || options.blur_sigma < 0.0)
        throw std::invalid_argument("render: noise and blur sigma must not be negative");
}

}  // namespace

ARParam ourCamera(double distortion_f)
{
    ARParam camera{};
    camera.xsize = 640;
    camera.ysize = 480;
    const double mat[3][4] = {{700, 0, 320, 0}, {0, 700, 240, 0}, {0, 0, 1, 0}};
    // Copies the twelve values as one run of doubles, row after row.
    std::copy(&mat[0][0], &mat[0][0] + 12, &camera.mat[0][0]);
    camera.dist_factor[0] = 320;
    camera.dist_factor[1] = 240;
    // Stored as given, in units of 1e-8 per squared pixel; 0 means no distortion.
    camera.dist_factor[2] = distortion_f;
    camera.dist_factor[3] = 1;
    return camera;
}

Point2 idealToObserved(const ARParam &camera, Point2 ideal)
{
    const double *df = camera.dist_factor;
    const double x = df[3] * (ideal[0] - df[0]);
    const double y = df[3] * (ideal[1] - df[1]);
    // For a strength of 100, scale 1 and centre (320, 240), the ideal point (420, 240) is 100
    // pixels out. d is then 1 - 1e-6 * 10000 = 0.99, and the point is observed at (419, 240).
    const double d = 1.0 - df[2] * kDistortionUnit * (x * x + y * y);
    return {df[0] + x * d, df[1] + y * d};
}

Point2 observedToIdeal(const ARParam &camera, Point2 observed)
{
    const double *df = camera.dist_factor;
    const double dx = observed[0] - df[0], dy = observed[1] - df[1];
    const double r0 = std::sqrt(dx * dx + dy * dy);
    // The centre maps to itself, and the division by r0 below needs a radius above 0.
    if (r0 == 0.0) return {df[0], df[1]};
    // Solve r (1 - p r^2) = r0 for the scaled ideal radius r on the unfolded part.
    const double p = df[2] * kDistortionUnit;
    const double fold = foldRadius(camera);
    // The largest radius that can be observed is the image of the fold, two thirds of the fold
    // radius: about 385 for a fold at 577. No ideal point lies behind anything farther out.
    if (p > 0.0 && r0 >= fold * (1.0 - p * fold * fold)) return {kNaN, kNaN};
    double r = r0;
    for (int step = 0; step < kNewtonStepsMax; ++step) {
        // Newton's method, with the slope of the distortion as divisor. For positive p the steps
        // climb towards the root from below, so they stay short of the fold, where the slope would
        // be 0.
        const double next = r - (r * (1.0 - p * r * r) - r0) / (1.0 - 3.0 * p * r * r);
        const bool done = std::fabs(next - r) <= kNewtonTolerance * r0;
        r = next;
        if (done) break;
    }
    // r is in scaled units while dx and dy are plain pixels, so the scale has to be divided out
    // again.
    const double scale = r / r0 / df[3];
    return {df[0] + dx * scale, df[1] + dy * scale};
}

bool projectIdeal(const ARParam &camera, const double pose[3][4], double x, double y, Point2 &ideal)
{
    const Matrix3 h = planeHomography(camera, pose);
    const double w = h[2][0] * x + h[2][1] * y + h[2][2];
    // w is not positive for points behind the camera or level with it, and the division would
    // mirror them into the picture. ideal is left untouched then.
    if (!(w > 0.0)) return false;
    ideal = {(h[0][0] * x + h[0][1] * y + h[0][2]) / w, (h[1][0] * x + h[1][1] * y + h[1][2]) / w};
    return true;
}

MarkerTruth markerTruth(const ARParam &camera, const double pose[3][4], double width)
{
    // The same corner order as in observedOutline, so index 0 is the marker's top left corner
    // however it is turned in the picture.
    constexpr double kCornerX[4] = {-1, 1, 1, -1}, kCornerY[4] = {1, 1, -1, -1};
    MarkerTruth truth;
    std::copy(&pose[0][0], &pose[0][0] + 12, &truth.pose[0][0]);
    truth.width = width;
    for (int k = 0; k < 4; ++k) {
        Point2 ideal;
        if (projectIdeal(camera, pose, kCornerX[k] * width / 2, kCornerY[k] * width / 2, ideal)) {
            truth.ideal[k] = ideal;
            truth.observed[k] = idealToObserved(camera, ideal);
        } else {
            // Marks a corner with no projection. The other corners keep their values, so users
            // must test each one.
            truth.ideal[k] = truth.observed[k] = {kNaN, kNaN};
        }
    }
    return truth;
}

RenderedFrame renderMarkers(const ARParam &camera, const std::vector<PlacedMarker> &markers,
                            const RenderOptions &options)
{
    checkInputs(camera, options);
    RenderedFrame frame;
    std::vector<MarkerView> views;
    for (const PlacedMarker &marker : markers) {
        if (!(marker.width > 0.0) || marker.margin < 0.0)
            throw std::invalid_argument("render: marker width must be positive, margin not negative");
        // The view keeps a pointer into markers, which is safe to hold because the list is not
        // changed during this call.
        views.push_back(prepareMarker(camera, marker));
        frame.markers.push_back(markerTruth(camera, marker.pose, marker.width));
    }
    FloatImage image = makeBackground(camera.xsize, camera.ysize, options);
    // An inverted box, so the first real box replaces it entirely. Without markers it stays empty
    // and the distortion map computes nothing.
    PixelBox touched{camera.xsize, camera.ysize, -1, -1};
    for (const MarkerView &view : views) {
        // An empty box must not take part, as its other axis could still stretch the union.
        if (view.box.x1 < view.box.x0 || view.box.y1 < view.box.y0) continue;
        touched = {std::min(touched.x0, view.box.x0), std::min(touched.y0, view.box.y0),
                   std::max(touched.x1, view.box.x1), std::max(touched.y1, view.box.y1)};
    }
    drawMarkers(image, DistortionMap(camera, touched), views, options);
    // The order shapes the result: light dims the scene before the blur spreads it, and noise is
    // added last so that it stays sharp from pixel to pixel.
    applyLighting(image, options);
    applyBlur(image, options.blur_sigma);
    frame.image = quantise(image, options);
    return frame;
}

void buildPose(const ARParam &camera, const PoseDescription &spec, double pose[3][4])
{
    // Upright and facing the camera: marker x along image x, marker y up the image.
    const Matrix3 facing = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    const double turn = radians(spec.rotation_deg);
    // Turns the marker in its own plane, about its normal.
    const Matrix3 spin = {{{std::cos(turn), -std::sin(turn), 0}, {std::sin(turn), std::cos(turn), 0}, {0, 0, 1}}};
    // Rodrigues rotation about the tilt axis (in the camera's x-y plane).
    const double ax = std::cos(radians(spec.tilt_axis_deg)), ay = std::sin(radians(spec.tilt_axis_deg));
    // The axis lies in the camera's x-y plane, so a tilt axis of 0 degrees is the image's
    // horizontal and one of 90 its vertical.
    const double t = radians(spec.tilt_deg), c = std::cos(t), s = std::sin(t);
    const Matrix3 tilt = {{{c + ax * ax * (1 - c), ax * ay * (1 - c), ay * s},
                           {ax * ay * (1 - c), c + ay * ay * (1 - c), -ax * s},
                           {-ay * s, ax * s, c}}};
    const auto multiply = [](const Matrix3 &a, const Matrix3 &b) {
        Matrix3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
        return r;
    };
    // Applied from right to left: spin in the marker's plane, then face the camera, then tilt.
    // Tilting last keeps its axis fixed to the camera, whatever the spin.
    const Matrix3 rotation = multiply(tilt, multiply(facing, spin));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) pose[i][j] = rotation[i][j];

    // Centre at depth `distance` on the ray through the requested image point:
    // solve mat * (X, Y, Z, 1) ~ (u, v, 1) for X and Y with Z fixed.
    const double u = camera.mat[0][2] + spec.offset_x, v = camera.mat[1][2] + spec.offset_y;
    // Depth is measured along the camera's z axis, not along the ray.
    const double z = spec.distance;
    const auto &m = camera.mat;
    const double a00 = m[0][0] - u * m[2][0], a01 = m[0][1] - u * m[2][1];
    const double a10 = m[1][0] - v * m[2][0], a11 = m[1][1] - v * m[2][1];
    const double b0 = u * (m[2][2] * z + m[2][3]) - m[0][2] * z - m[0][3];
    const double b1 = v * (m[2][2] * z + m[2][3]) - m[1][2] * z - m[1][3];
    // Solved as two linear equations by Cramer's rule. With ourCamera, an offset of 70 pixels at
    // distance 1000 gives b0 = 390 * 1000 - 320 * 1000 = 70000, and X = 70000 / 700 = 100.
    const double det = a00 * a11 - a01 * a10;
    if (det == 0.0) throw std::invalid_argument("buildPose: camera matrix is singular");
    pose[0][3] = (b0 * a11 - a01 * b1) / det;
    pose[1][3] = (a00 * b1 - b0 * a10) / det;
    pose[2][3] = z;
}

bool markerInsideFrame(const ARParam &camera, const double pose[3][4], double width, double paper_mm,
                       double margin_px)
{
    std::vector<Point2> points;
    // Tests the edge of the paper, not just the square, and along whole edges, since distortion
    // can bend one outwards between its corners.
    if (!observedOutline(camera, pose, width / 2 + paper_mm, points)) return false;
    return std::all_of(points.begin(), points.end(), [&](const Point2 &p) {
        // Counted from the centres of the outermost pixels: a margin of 5 in a frame 640 wide
        // allows x from 5 to 634.
        return p[0] >= margin_px && p[0] <= camera.xsize - 1 - margin_px && p[1] >= margin_px &&
               p[1] <= camera.ysize - 1 - margin_px;
    });
}

PoseDescription randomPose(const ARParam &camera, double width, std::mt19937 &rng, double pose[3][4],
                    const RandomPoseRange &range)
{
    for (int draw = 0; draw < kPoseDrawsMax; ++draw) {
        // The whole description is drawn afresh each time. Keeping parts of a refused one would
        // favour some poses over others within the range.
        PoseDescription spec;
        spec.distance = uniform(rng, range.min_distance, range.max_distance);
        spec.tilt_deg = uniform(rng, 0, range.max_tilt_deg);
        spec.tilt_axis_deg = uniform(rng, 0, 360);
        spec.rotation_deg = uniform(rng, 0, 360);
        // buildPose adds the principal point back, so the marker's centre falls evenly over the
        // picture.
        spec.offset_x = uniform(rng, 0, camera.xsize) - camera.mat[0][2];
        spec.offset_y = uniform(rng, 0, camera.ysize) - camera.mat[1][2];
        buildPose(camera, spec, pose);
        // pose already holds the accepted pose here. After the exception below it holds the last
        // refused one.
        if (markerInsideFrame(camera, pose, width, range.paper_mm, range.margin_px)) return spec;
    }
    throw std::invalid_argument("randomPose: no pose in the range keeps the marker inside the frame");
}

}  // namespace velmora

// Lines as runs of discs, text from our bitmap font on a dark box, all clipped
// to the frame: nothing a report holds, however far off, draws outside it.
#include "velmora_track_annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "velmora_track_font.h"

namespace velmora::track {
namespace {

// Pieces of each edge and axis: distortion bends straight lines of the ideal image.
constexpr int    kCurveSteps = 16;
constexpr double kLineStep   = 0.25;   // px between the discs of a line: no gaps
// Frame pixels (of its shorter side) per unit of line radius and of text scale:
// a line of radius 1 and text twice the font's size at 480 lines.
constexpr double kLinePixels = 480.0;
constexpr int    kTextPixels = 240;
constexpr double kAxisShare  = 0.5;    // of the marker's side
constexpr int    kLabelGap   = 2;      // text scales between a marker and its label

class Canvas {
public:
    Canvas(RgbImage &image, double radius) : image_(image), radius_(radius) {}

    void line(const ImagePoint &a, const ImagePoint &b, Rgb colour)
    {
        ImagePoint from = a, to = b;
        if (!clip(from, to)) return;
        const double length = std::hypot(to[0] - from[0], to[1] - from[1]);
        const int steps = std::max(1, static_cast<int>(std::ceil(length / kLineStep)));
        for (int s = 0; s <= steps; ++s) {
            const double t = static_cast<double>(s) / steps;
            dot(from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1]), colour);
        }
    }

    void polyline(const std::vector<ImagePoint> &points, Rgb colour)
    {
        for (size_t k = 1; k < points.size(); ++k) line(points[k - 1], points[k], colour);
    }

    // The pixels of [x0, x1) x [y0, y1) that lie in the frame.
    void fill(int x0, int y0, int x1, int y1, Rgb colour)
    {
        for (int y = std::max(y0, 0); y < std::min(y1, image_.height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, image_.width); ++x) set(x, y, colour);
    }

    // `text` with its top-left corner at (x, y), each font pixel `scale` wide.
    void text(int x, int y, const std::string &text, int scale, Rgb colour)
    {
        for (char c : text) {
            const Glyph &glyph = glyphOf(c);
            for (int row = 0; row < kGlyphHeight; ++row)
                for (int col = 0; col < kGlyphWidth; ++col)
                    if (glyph[row] & (1u << (kGlyphWidth - 1 - col)))
                        fill(x + col * scale, y + row * scale, x + (col + 1) * scale,
                             y + (row + 1) * scale, colour);
            x += (kGlyphWidth + 1) * scale;
        }
    }

    int width() const { return image_.width; }
    int height() const { return image_.height; }

private:
    void set(int x, int y, Rgb colour)
    {
        uint8_t *p = &image_.pixels[(static_cast<size_t>(y) * image_.width + x) * 3];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }

    // Every pixel whose centre lies within the radius of (x, y).
    void dot(double x, double y, Rgb colour)
    {
        const int x0 = static_cast<int>(std::ceil(x - radius_)), x1 = static_cast<int>(std::floor(x + radius_));
        const int y0 = static_cast<int>(std::ceil(y - radius_)), y1 = static_cast<int>(std::floor(y + radius_));
        for (int py = std::max(y0, 0); py <= std::min(y1, image_.height - 1); ++py)
            for (int px = std::max(x0, 0); px <= std::min(x1, image_.width - 1); ++px)
                if ((px - x) * (px - x) + (py - y) * (py - y) <= radius_ * radius_) set(px, py, colour);
    }

    // Cuts the segment to the frame and the radius around it (Liang-Barsky);
    // false when nothing of it is left, or it is not a segment of numbers.
    bool clip(ImagePoint &a, ImagePoint &b) const
    {
        const double d[2] = {b[0] - a[0], b[1] - a[1]};
        const double low[2] = {-radius_, -radius_};
        const double high[2] = {image_.width - 1 + radius_, image_.height - 1 + radius_};
        double t0 = 0.0, t1 = 1.0;
        for (int axis = 0; axis < 2; ++axis) {
            if (!std::isfinite(a[axis]) || !std::isfinite(b[axis])) return false;
            if (d[axis] == 0.0) {
                if (a[axis] < low[axis] || a[axis] > high[axis]) return false;
                continue;
            }
            double enter = (low[axis] - a[axis]) / d[axis], leave = (high[axis] - a[axis]) / d[axis];
            if (enter > leave) std::swap(enter, leave);
            t0 = std::max(t0, enter);
            t1 = std::min(t1, leave);
        }
        if (t0 > t1) return false;
        const ImagePoint from = {a[0] + t0 * d[0], a[1] + t0 * d[1]};
        b = {a[0] + t1 * d[0], a[1] + t1 * d[1]};
        a = from;
        return true;
    }

    RgbImage &image_;
    double    radius_;
};

// The ideal segment from a to b as the frame shows it.
std::vector<ImagePoint> observedSegment(const FrameCamera &camera, const ImagePoint &a, const ImagePoint &b)
{
    std::vector<ImagePoint> points;
    for (int s = 0; s <= kCurveSteps; ++s) {
        const double t = static_cast<double>(s) / kCurveSteps;
        points.push_back(observedPoint(camera, {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])}));
    }
    return points;
}

void outline(Canvas &canvas, const FrameCamera &camera, const ARMarkerInfo &info, Rgb colour)
{
    for (int k = 0; k < 4; ++k) {
        const double *a = info.vertex[k], *b = info.vertex[(k + 1) % 4];
        canvas.polyline(observedSegment(camera, {a[0], a[1]}, {b[0], b[1]}), colour);
    }
}

// The ideal image point of marker point p under the pose; false behind the camera.
bool project(const FrameCamera &camera, const double trans[3][4], const double p[3], ImagePoint &ideal)
{
    double c[4] = {0.0, 0.0, 0.0, 1.0};
    for (int i = 0; i < 3; ++i) c[i] = trans[i][0] * p[0] + trans[i][1] * p[1] + trans[i][2] * p[2] + trans[i][3];
    double image[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) image[i] += camera.param.mat[i][k] * c[k];
    if (!(image[2] > 0.0)) return false;
    ideal = {image[0] / image[2], image[1] / image[2]};
    return true;
}

// The three axes from `origin` of the pose's plane, each as far as it stays in front of the camera.
void axes(Canvas &canvas, const FrameCamera &camera, const double trans[3][4], const double origin[2],
          double length)
{
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<ImagePoint> points;
        for (int s = 0; s <= kCurveSteps; ++s) {
            double p[3] = {origin[0], origin[1], 0.0};
            p[axis] += length * s / kCurveSteps;
            ImagePoint ideal;
            if (!project(camera, trans, p, ideal)) break;
            points.push_back(observedPoint(camera, ideal));
        }
        canvas.polyline(points, kAxisColours[axis]);
    }
}

const Target *targetOf(const std::vector<Target> &targets, int id)
{
    const auto t = std::find_if(targets.begin(), targets.end(), [id](const Target &target) { return target.id == id; });
    return t == targets.end() ? nullptr : &*t;
}

// A filled square on the marker's own corner 0, which tells its turn.
void markFirstCorner(Canvas &canvas, const FrameCamera &camera, const ARMarkerInfo &info, double radius)
{
    std::array<ImagePoint, 4> corners;
    if (!ownCorners(info, corners)) return;
    const ImagePoint c = observedPoint(camera, corners[0]);
    const double half = 2.0 * radius + 1.0;
    if (!(c[0] > -half && c[0] < canvas.width() + half && c[1] > -half && c[1] < canvas.height() + half))
        return;   // off the frame, or no number
    const int x = static_cast<int>(std::lround(c[0])), y = static_cast<int>(std::lround(c[1]));
    const int h = static_cast<int>(std::lround(half));
    canvas.fill(x - h, y - h, x + h + 1, y + h + 1, kMarkerColour);
}

// "name 0.97" on a dark box under the marker, or over it at the frame's bottom.
void label(Canvas &canvas, const FrameCamera &camera, const MarkerReport &m, int scale)
{
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const auto &v : m.info.vertex) {
        const ImagePoint o = observedPoint(camera, {v[0], v[1]});
        x0 = std::min(x0, o[0]);
        x1 = std::max(x1, o[0]);
        y0 = std::min(y0, o[1]);
        y1 = std::max(y1, o[1]);
    }
    if (!std::isfinite(x0 + x1 + y0 + y1)) return;
    char confidence[16];
    // Cut, not rounded: 0.997 is not shown as a certain 1.00.
    std::snprintf(confidence, sizeof confidence, " %.2f", std::floor(m.info.cf * 100.0) / 100.0);
    const std::string text = m.name + confidence;
    const int pad = scale;
    const int w = static_cast<int>(text.size()) * (kGlyphWidth + 1) * scale - scale + 2 * pad;
    const int h = kGlyphHeight * scale + 2 * pad;
    const double middle = std::clamp(0.5 * (x0 + x1), 0.0, static_cast<double>(canvas.width()));
    int x = static_cast<int>(std::lround(middle)) - w / 2;
    int y = static_cast<int>(std::lround(std::clamp(y1, 0.0, static_cast<double>(canvas.height())))) +
            kLabelGap * scale;
    if (y + h > canvas.height())
        y = static_cast<int>(std::lround(std::clamp(y0, 0.0, static_cast<double>(canvas.height())))) -
            kLabelGap * scale - h;
    x = std::clamp(x, 0, std::max(0, canvas.width() - w));
    y = std::clamp(y, 0, std::max(0, canvas.height() - h));
    canvas.fill(x, y, x + w, y + h, kLabelBackground);
    canvas.text(x + pad, y + pad, text, scale, kMarkerColour);
}

}  // namespace

RgbImage annotate(const Frame &frame, const FrameReport &report, const std::vector<Target> &targets,
                  const std::vector<BoardTarget> &boards)
{
    RgbImage image{frame.width, frame.height, frame.pixels};
    const int side = std::min(frame.width, frame.height);
    const double radius = std::max(1.0, side / kLinePixels);
    const int scale = std::max(1, side / kTextPixels);
    Canvas canvas(image, radius);
    const FrameCamera &camera = report.camera;
    // Squares first, so that an identified marker's outline lies on top of a
    // square persisted at the same place.
    for (const MarkerReport &m : report.markers)
        if (m.info.id < 0) outline(canvas, camera, m.info, kSquareColour);
    for (const MarkerReport &m : report.markers) {
        if (m.info.id < 0) continue;
        outline(canvas, camera, m.info, kMarkerColour);
        markFirstCorner(canvas, camera, m.info, radius);
    }
    for (const MarkerReport &m : report.markers) {
        const Target *target = m.posed ? targetOf(targets, m.info.id) : nullptr;
        if (target != nullptr) axes(canvas, camera, m.trans, target->center, kAxisShare * target->width);
    }
    if (report.boards) {
        static constexpr double kBoardOrigin[2] = {0.0, 0.0};
        for (size_t b = 0; b < report.boards->size() && b < boards.size(); ++b)
            if ((*report.boards)[b].posed)
                axes(canvas, camera, (*report.boards)[b].trans, kBoardOrigin, boards[b].axis);
    }
    for (const MarkerReport &m : report.markers)
        if (m.info.id >= 0) label(canvas, camera, m, scale);
    return image;
}

}  // namespace velmora::track

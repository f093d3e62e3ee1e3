/*
 * Renders markers on a grid at random tilts and turns, then roughens the picture around them with
 * grain and dark shapes. One camera from busyCamera serves both to place the markers and to render
 * them. The corners that the renderer reports become paper boxes, which keep both the grain and
 * the shapes off the markers. A single generator seeded from the spec supplies first the poses and
 * then the shapes, so adding or reordering a draw changes everything after it.
 */
#include "busy_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "sample_scene.h"

namespace velmora {
namespace {

constexpr double kWidth        = 80.0;   // mm, black square
constexpr double kPaper        = 20.0;   // mm of white around it
// The paper is 120 / 80 = 1.5 times the square, so it spans 0.675 of the cell and about 0.95 along
// its diagonal. It therefore fits its cell at any rotation, before perspective, and leaves gaps
// for clutter.
constexpr double kCellFill     = 0.45;   // black square's side over the grid cell's
constexpr double kMaxTilt      = 35.0;   // degrees
constexpr double kNoiseSigma   = 4.0;
constexpr double kGrain        = 12.0;   // grey levels either way

struct Box {
    double x0, y0, x1, y1;
    // The comparisons are strict, so boxes that merely share an edge do not overlap.
    bool overlaps(const Box &o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The marker's paper, with a few pixels more, as a box around its corners.
Box paperBox(const MarkerTruth &truth)
{
    double cx = 0.0, cy = 0.0;
    for (const Point2 &p : truth.observed) {
        cx += p[0] / 4.0;
        cy += p[1] / 4.0;
    }
    // Scaling the corners by 120 / 80 = 1.5 about their mean approximates the paper's outline; the
    // 3 pixels added below take up some of the error from perspective and lens distortion. Corners
    // spanning 100 to 180 give 80 to 200, then 77 to 203.
    const double grow = (kWidth + 2.0 * kPaper) / kWidth;
    // The box starts inside out so that the first corner replaces all four sides.
    Box box{1e9, 1e9, -1e9, -1e9};
    for (const Point2 &p : truth.observed) {
        const double x = cx + (p[0] - cx) * grow, y = cy + (p[1] - cy) * grow;
        box = {std::min(box.x0, x - 3), std::min(box.y0, y - 3), std::max(box.x1, x + 3),
               std::max(box.y1, y + 3)};
    }
    return box;
}

// One dark shape: inside(x, y) tells its pixels; its box bounds them.
struct Shape {
    enum Kind { kBlob, kStroke, kSlab } kind;
    double cx, cy, a, b, angle;
    uint8_t grey;
    Box box() const
    {
        const double r = std::max(a, b);
        return {cx - r, cy - r, cx + r, cy + r};
    }
    bool inside(double x, double y) const
    {
        const double dx = x - cx, dy = y - cy;
        // Turns the offset into the shape's own axes, where a is the half length along u and b
        // along v. At an angle of 90 degrees an offset of (0, 5) becomes u = 5, v = 0.
        const double u = dx * std::cos(angle) + dy * std::sin(angle);
        const double v = -dx * std::sin(angle) + dy * std::cos(angle);
        if (kind == kBlob) return (u * u) / (a * a) + (v * v) / (b * b) <= 1.0;
        return std::fabs(u) <= a && std::fabs(v) <= b;   // strokes are thin slabs
    }
};

Shape randomShape(std::mt19937 &rng, const BusySceneSpec &spec)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double scale = spec.width / 640.0;
    Shape s;
    const double pick = unit(rng);
    // Half the shapes are blobs, three in ten strokes and two in ten slabs. Whatever the kind, a
    // shape takes seven draws, so the sequence of candidates does not depend on which ones are
    // rejected.
    s.kind  = pick < 0.5 ? Shape::kBlob : pick < 0.8 ? Shape::kStroke : Shape::kSlab;
    s.cx    = unit(rng) * spec.width;
    s.cy    = unit(rng) * spec.height;
    s.angle = unit(rng) * M_PI;
    s.grey  = static_cast<uint8_t>(15 + unit(rng) * 70);
    if (s.kind == Shape::kStroke) {
        s.a = (10 + unit(rng) * 50) * scale;
        s.b = (1 + unit(rng) * 3) * scale;
    } else {
        s.a = (4 + unit(rng) * 22) * scale;
        s.b = s.kind == Shape::kSlab ? s.a * (0.7 + 0.3 * unit(rng)) : (3 + unit(rng) * 18) * scale;
    }
    return s;
}

void paint(const Shape &s, RgbImage &image)
{
    // Shapes may stick out of the frame, hence the clamping. Only pixels of the box are visited,
    // so paint stays, to within a pixel of rounding, in the area that was tested against the
    // papers.
    const Box b = s.box();
    for (int y = std::max(0, static_cast<int>(b.y0)); y <= std::min(image.height - 1, static_cast<int>(b.y1)); y++)
        for (int x = std::max(0, static_cast<int>(b.x0)); x <= std::min(image.width - 1, static_cast<int>(b.x1)); x++) {
            if (!s.inside(x, y)) continue;
            // The grey is at most 84 and the texture adds at most 255 / 16 = 15, so the sum stays
            // below 100 and cannot wrap.
            uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            // Keep a little of the texture below, as ink on a printed surface.
            for (int c = 0; c < 3; c++) p[c] = static_cast<uint8_t>(s.grey + p[c] / 16);
        }
}

// Grain, as of wood or cloth, on everything but the markers' paper: it
// breaks the edges of mid-grey areas into many small dark runs.
void addGrain(RgbImage &image, const std::vector<Box> &papers, uint32_t seed)
{
    const double phase = seed * 0.7;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            if (std::any_of(papers.begin(), papers.end(), [&](const Box &p) {
                    return x >= p.x0 && x <= p.x1 && y >= p.y0 && y <= p.y1;
                }))
                continue;
            // Vertical stripes about 8 pixels apart (2 pi / 0.8), swayed up to 5 pixels sideways
            // by the inner sine; the seed shifts the sway.
            const double grain = kGrain * std::sin(0.8 * x + 4.0 * std::sin(0.045 * y + phase));
            uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            // Without the clamp, 250 + 12 would wrap round to a dark 6.
            for (int c = 0; c < 3; c++)
                p[c] = static_cast<uint8_t>(std::clamp(p[c] + grain, 0.0, 255.0));
        }
}

}  // namespace

BusySceneSpec quickBusySpec(int width, int height, int markers, double distortion)
{
    BusySceneSpec spec;
    spec.width       = width;
    spec.height      = height;
    spec.markers     = markers;
    spec.distortion  = distortion;
    spec.supersample = 1;
    return spec;
}

ARParam busyCamera(const BusySceneSpec &spec)
{
    ARParam      camera = ourCamera(spec.distortion);
    // The ratio must be taken before xsize is overwritten. Both focal lengths use it, so the
    // height changes the field of view but not the pixel shape.
    const double scale  = spec.width / static_cast<double>(camera.xsize);
    camera.xsize        = spec.width;
    camera.ysize        = spec.height;
    camera.mat[0][0] *= scale;
    camera.mat[1][1] *= scale;
    camera.mat[0][2]      = spec.width / 2.0;
    camera.mat[1][2]      = spec.height / 2.0;
    camera.dist_factor[0] = spec.width / 2.0;
    camera.dist_factor[1] = spec.height / 2.0;
    return camera;
}

RenderedFrame renderBusyScene(const BusySceneSpec &spec, const std::string &data_dir)
{
    std::vector<MarkerDesign> designs;
    for (const char *name : kSamplePatterns) {
        MarkerDesign d;
        // The patterns are read even when spec.foreign replaces them, so an unreadable file yields
        // an empty frame in either case.
        if (!loadPatternDesign((std::filesystem::path(data_dir) / name).string(), d)) return {};
        designs.push_back(d);
    }
    const ARParam camera = busyCamera(spec);
    std::mt19937  rng(spec.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    // A grid of cells as square as the frame allows, a marker in each of the first ones.
    const double aspect  = static_cast<double>(spec.width) / spec.height;
    // Five markers at 640 x 480 give ceil(sqrt(5 * 1.33)) = 3 columns, 2 rows and a cell of 213
    // pixels. The lower bound of 1 avoids dividing by zero when there are no markers.
    const int    columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(spec.markers * aspect))));
    const int    rows    = std::max(1, (spec.markers + columns - 1) / columns);
    const double cell    = std::min(static_cast<double>(spec.width) / columns,
                                    static_cast<double>(spec.height) / rows);
    std::vector<PlacedMarker> placed(spec.markers);
    for (int k = 0; k < spec.markers; k++) {
        PlacedMarker &m = placed[k];
        m.design = spec.foreign != nullptr ? *spec.foreign : designs[k % designs.size()];
        m.picture_fills_square = spec.foreign != nullptr;
        m.width  = kWidth;
        m.margin = kPaper;
        PoseDescription d;
        // A square of kWidth at this distance spans kCellFill * cell pixels: 96 for a cell of 213.
        d.distance      = camera.mat[0][0] * kWidth / (kCellFill * cell);
        d.tilt_deg      = unit(rng) * kMaxTilt;
        d.tilt_axis_deg = unit(rng) * 180.0;
        d.rotation_deg  = unit(rng) * 360.0;
        // Offsets run from the frame's centre to the cell's. In the five-marker example k = 4
        // falls in column 1, row 1, giving (0, 120).
        d.offset_x = (k % columns + 0.5) * spec.width / columns - spec.width / 2.0;
        d.offset_y = (k / columns + 0.5) * spec.height / rows - spec.height / 2.0;
        buildPose(camera, d, m.pose);
    }
    RenderOptions options;
    options.background  = Background::Cluttered;
    options.seed        = spec.seed;
    options.noise_sigma = kNoiseSigma;
    options.supersample = spec.supersample;
    RenderedFrame frame = renderMarkers(camera, placed, options);

    std::vector<Box> papers;
    for (const MarkerTruth &t : frame.markers) papers.push_back(paperBox(t));
    // Grain goes on before the shapes, so that they cover it.
    addGrain(frame.image, papers, spec.seed);
    const int shapes = static_cast<int>(std::lround(spec.shapes * (static_cast<double>(spec.width) * spec.height) / (640.0 * 480.0)));
    // Rejected shapes count as tries, so a frame mostly covered by paper ends up with fewer shapes
    // instead of looping forever.
    for (int n = 0, tries = 0; n < shapes && tries < 50 * shapes; tries++) {
        const Shape s = randomShape(rng, spec);
        if (std::any_of(papers.begin(), papers.end(), [&](const Box &p) { return p.overlaps(s.box()); }))
            continue;
        paint(s, frame.image);
        n++;
    }
    return frame;
}

}  // namespace velmora

// Confidences of right and wrong identifications with our five templates
// loaded, on rendered frames that show our markers among foreign ones (other
// 4 x 4 grids, not ours in any rotation): where a confidence cut-off keeps the
// right ids and drops the wrong ones. Prints, for the contour's corners and the
// refined ones, a histogram of each kind and what every cut-off keeps.
//
//   confidence_bench [--frames N]    (default 300 frames, 6 markers each)
#include <AR/ar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render.h"

namespace {

using namespace velmora;

constexpr int kThreshold       = 100;
constexpr int kMarkersPerFrame = 6;
constexpr int kForeignDesigns  = 48;
constexpr double kWidthMm      = 80.0;
constexpr uint16_t kOurCodes[] = {95, 6900, 7723, 11143, 13506};
constexpr int kOurCount        = static_cast<int>(std::size(kOurCodes));

// A 4 x 4 grid code turned by a quarter: cell (r, c) goes to (c, 3 - r).
uint16_t quarterTurn(uint16_t code)
{
    uint16_t turned = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (code & (0x8000u >> (r * 4 + c))) turned |= static_cast<uint16_t>(0x8000u >> (c * 4 + 3 - r));
    return turned;
}

bool isOursTurned(uint16_t code)
{
    for (uint16_t ours : kOurCodes)
        for (int k = 0; k < 4; ++k, ours = quarterTurn(ours))
            if (code == ours) return true;
    return false;
}

// Distinct foreign codes with 5 to 11 black cells, as dictionaries pick them,
// none of them ours or a turn of ours, nor a turn of another one chosen.
std::vector<uint16_t> foreignCodes()
{
    std::mt19937 rng(2024);
    std::vector<uint16_t> codes;
    while (static_cast<int>(codes.size()) < kForeignDesigns) {
        const auto code = static_cast<uint16_t>(rng() & 0xFFFF);
        const int black = __builtin_popcount(code);
        if (black < 5 || black > 11 || isOursTurned(code)) continue;
        bool seen = false;
        uint16_t t = code;
        for (int k = 0; k < 4; ++k, t = quarterTurn(t))
            seen = seen || std::find(codes.begin(), codes.end(), t) != codes.end();
        if (!seen) codes.push_back(code);
    }
    return codes;
}

// Identifications from 0.5 (below which the library reports none) to 1.0.
constexpr int kBins = 10;
struct Histogram {
    std::array<int, kBins + 1> bins{};
    std::vector<double> values;
    void add(double cf)
    {
        bins[std::clamp(static_cast<int>((cf - 0.5) / 0.05), 0, kBins)]++;
        values.push_back(cf);
    }
    int atLeast(double cut) const
    {
        return static_cast<int>(std::count_if(values.begin(), values.end(),
                                              [cut](double v) { return v >= cut; }));
    }
};

struct Tally {
    Histogram right;            // our marker, its id
    Histogram wrongOurs;        // our marker, another of our ids
    Histogram wrongForeign;     // a foreign marker given one of our ids
    int ours = 0, foreign = 0;  // markers shown
};

// The detected marker whose centre lies closest to the truth's, within a
// quarter of its side.
const ARMarkerInfo *atTruth(const ARMarkerInfo *markers, int count, const MarkerTruth &truth)
{
    double cx = 0.0, cy = 0.0;
    for (const Point2 &p : truth.observed) {
        cx += p[0] / 4;
        cy += p[1] / 4;
    }
    const double side = std::hypot(truth.observed[1][0] - truth.observed[0][0],
                                   truth.observed[1][1] - truth.observed[0][1]);
    const ARMarkerInfo *best = nullptr;
    double bestDistance = side * side / 16;
    for (int i = 0; i < count; ++i) {
        const double d = std::pow(markers[i].pos[0] - cx, 2) + std::pow(markers[i].pos[1] - cy, 2);
        if (d < bestDistance) {
            bestDistance = d;
            best = &markers[i];
        }
    }
    return best;
}

// Up to kMarkersPerFrame markers on a 3 x 2 grid of the frame, each at a
// random distance and tilt, one in three ours.
std::vector<PlacedMarker> scene(const ARParam &camera, const std::vector<uint16_t> &foreign,
                                std::mt19937 &rng, std::vector<int> &design)
{
    std::uniform_real_distribution<double> distance(400.0, 2500.0), tilt(0.0, 60.0),
        angle(0.0, 360.0), jitter(-25.0, 25.0);
    std::vector<PlacedMarker> placed;
    design.clear();
    for (int i = 0; i < kMarkersPerFrame; ++i) {
        PlacedMarker m;
        m.width = kWidthMm;
        const bool ours = rng() % 3 == 0;
        const int which = ours ? static_cast<int>(rng() % kOurCount)
                               : static_cast<int>(rng() % foreign.size());
        m.design = gridDesign(ours ? kOurCodes[which] : foreign[which]);
        const PoseDescription spec = {distance(rng), tilt(rng), angle(rng), angle(rng),
                                      (i % 3 - 1) * 200.0 + jitter(rng),
                                      (i / 3 - 0.5) * 220.0 + jitter(rng)};
        buildPose(camera, spec, m.pose);
        if (!markerInsideFrame(camera, m.pose, kWidthMm, 10.0, 3.0)) continue;
        placed.push_back(m);
        design.push_back(ours ? which : -1);
    }
    return placed;
}

void count(const ARMarkerInfo *markers, int found, const RenderedFrame &frame,
           const std::vector<int> &design, Tally &tally)
{
    for (size_t k = 0; k < design.size(); ++k) {
        (design[k] >= 0 ? tally.ours : tally.foreign)++;
        const ARMarkerInfo *m = atTruth(markers, found, frame.markers[k]);
        if (m == nullptr || m->id < 0) continue;
        if (design[k] < 0)
            tally.wrongForeign.add(m->cf);
        else if (m->id == design[k])
            tally.right.add(m->cf);
        else
            tally.wrongOurs.add(m->cf);
    }
}

void print(const char *name, const Tally &t)
{
    std::printf("\n%s: %d of our markers, %d foreign shown\n", name, t.ours, t.foreign);
    std::printf("  cf bin      right  wrong(ours)  wrong(foreign)\n");
    for (int b = 0; b <= kBins; ++b)
        std::printf("  %.2f-%.2f  %6d  %11d  %14d\n", 0.5 + 0.05 * b, std::min(1.0, 0.55 + 0.05 * b),
                    t.right.bins[b], t.wrongOurs.bins[b], t.wrongForeign.bins[b]);
    std::printf("  cut-off   right kept  wrong kept (ours + foreign)\n");
    for (double cut = 0.5; cut < 0.951; cut += 0.05)
        std::printf("  %.2f      %5.1f%%      %d + %d\n", cut,
                    t.right.values.empty() ? 0.0 : 100.0 * t.right.atLeast(cut) / t.right.values.size(),
                    t.wrongOurs.atLeast(cut), t.wrongForeign.atLeast(cut));
    std::vector<double> wrong = t.wrongOurs.values;
    wrong.insert(wrong.end(), t.wrongForeign.values.begin(), t.wrongForeign.values.end());
    std::sort(wrong.begin(), wrong.end());
    std::vector<double> right = t.right.values;
    std::sort(right.begin(), right.end());
    auto at = [](const std::vector<double> &v, double q) {
        return v.empty() ? NAN : v[static_cast<size_t>(q * (v.size() - 1))];
    };
    std::printf("  right: 5th pct %.3f, median %.3f; wrong: median %.3f, 95th pct %.3f, max %.3f\n",
                at(right, 0.05), at(right, 0.5), at(wrong, 0.5), at(wrong, 0.95),
                wrong.empty() ? NAN : wrong.back());
}

// The worst case: our designs with one cell turned, frontal and clean at
// 500 and 1500 mm; prints the confidences they are read as ours with.
void printNeighbours(const ARParam &camera)
{
    std::vector<double> cfs[2];
    for (uint16_t ours : kOurCodes)
        for (int cell = 0; cell < 16; ++cell)
            for (double distance : {500.0, 1500.0}) {
                PlacedMarker m;
                m.width = kWidthMm;
                m.design = gridDesign(static_cast<uint16_t>(ours ^ (1u << cell)));
                buildPose(camera, {distance, 0.0, 0.0, 0.0, 0.3, 0.2}, m.pose);
                const RenderedFrame frame = renderMarkers(camera, {m});
                for (int mode = 0; mode < 2; ++mode) {
                    arCornerRefineMode = mode;
                    ARMarkerInfo *markers = nullptr;
                    int found = 0;
                    if (arDetectMarkerLite(const_cast<ARUint8 *>(frame.image.pixels.data()), kThreshold,
                                           &markers, &found) != 0)
                        continue;
                    const ARMarkerInfo *at = atTruth(markers, found, frame.markers[0]);
                    cfs[mode].push_back(at != nullptr && at->id >= 0 ? at->cf : 0.0);
                }
            }
    for (int mode = 0; mode < 2; ++mode) {
        std::vector<double> &v = cfs[mode];
        std::sort(v.begin(), v.end());
        const auto above = [&v](double cut) {
            return std::count_if(v.begin(), v.end(), [cut](double c) { return c >= cut; });
        };
        std::printf("\none-cell neighbours of ours, %s corners: %zu shown, read as ours at 0.5 or more "
                    "%ld, at 0.8 or more %ld, median %.3f, max %.3f\n",
                    mode ? "refined" : "contour", v.size(), above(0.5), above(0.8), v[v.size() / 2],
                    v.back());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int frames = 300;
    if (argc == 3 && std::strcmp(argv[1], "--frames") == 0) frames = std::atoi(argv[2]);
    if (frames <= 0) {
        std::fprintf(stderr, "usage: confidence_bench [--frames N]\n");
        return 2;
    }
    ARParam camera = ourCamera();
    arInitCparam(&camera);
    for (uint16_t code : kOurCodes) {
        const std::string path = VELMORA_SOURCE_DIR "/Data/4x4_" + std::to_string(code) + ".patt";
        if (arLoadPatt(path.c_str()) < 0) return 1;   // slots 0..4 in this order
    }
    const std::vector<uint16_t> foreign = foreignCodes();
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(3.0, 2.0);
    Tally tallies[2];
    for (int f = 0; f < frames; ++f) {
        std::vector<int> design;
        const std::vector<PlacedMarker> placed = scene(camera, foreign, rng, design);
        RenderOptions look;
        look.seed = static_cast<uint32_t>(f + 1);
        look.noise_sigma = std::max(0.0, noise(rng));
        look.blur_sigma = f % 2 ? 0.7 : 0.0;
        look.background = f % 3 ? Background::White : Background::Cluttered;
        RenderedFrame frame = renderMarkers(camera, placed, look);
        for (int mode = 0; mode < 2; ++mode) {
            arCornerRefineMode = mode;
            ARMarkerInfo *markers = nullptr;
            int found = 0;
            if (arDetectMarkerLite(frame.image.pixels.data(), kThreshold, &markers, &found) != 0) return 1;
            count(markers, found, frame, design, tallies[mode]);
        }
    }
    std::printf("%d frames, 5 templates loaded, %d foreign designs\n", frames, kForeignDesigns);
    print("contour corners (arCornerRefineMode 0)", tallies[0]);
    print("refined corners (arCornerRefineMode 1)", tallies[1]);
    printNeighbours(camera);
    return 0;
}

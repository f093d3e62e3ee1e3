// Makes our run-time pattern files: chooses four 4 x 4 grid designs to go with
// 4x4_95 so that no template resembles another marker (or itself turned),
// renders each design for our camera, detects it and captures it with
// arSavePatt. Prints the confidence arGetCode gives between them.
#include <AR/ar.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "markers.h"
#include "pattern_file.h"
#include "render.h"

using namespace velmora;

namespace {

constexpr uint16_t kFirstDesign = 95;      // the single-pattern viewer's marker
constexpr int      kDesignCount = 5;
constexpr double   kCaptureDistance = 400.0;   // mm: a 140 px square, 4 x 4 grid points a sample
constexpr double   kMarkerWidth = 80.0;
constexpr int      kThreshold = 100;

// ---- choosing the designs ------------------------------------------------

// The grid turned a quarter turn clockwise.
uint16_t turned(uint16_t code)
{
    uint16_t out = 0;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const int from = (3 - column) * 4 + row;
            if (code >> (15 - from) & 1) out |= 1u << (15 - (row * 4 + column));
        }
    return out;
}

std::array<uint16_t, 4> turns(uint16_t code)
{
    std::array<uint16_t, 4> all = {code};
    for (int h = 1; h < 4; ++h) all[h] = turned(all[h - 1]);
    return all;
}

// Normalised correlation of two pictures, black 1 and white 0, as the matcher
// sees them when every cell is sampled cleanly.
double correlation(uint16_t a, uint16_t b)
{
    const int ka = __builtin_popcount(a), kb = __builtin_popcount(b);
    const int both = __builtin_popcount(static_cast<unsigned>(a & b));
    return (16.0 * both - ka * kb) / std::sqrt(static_cast<double>(ka * (16 - ka)) * kb * (16 - kb));
}

// Highest confidence template a can give marker b, over its directions.
double resemblance(uint16_t a, uint16_t b)
{
    double best = -1.0;
    for (uint16_t t : turns(a)) best = std::max(best, correlation(t, b));
    return best;
}

double selfResemblance(uint16_t a)
{
    const auto t = turns(a);
    return std::max({correlation(t[1], a), correlation(t[2], a), correlation(t[3], a)});
}

// The confidence arGetCode reports for a correlation: nothing below 0.
double reported(double correlation)
{
    return std::max(correlation, 0.0);
}

// One design per turning class, without uniform pictures or 95's class.
std::vector<uint16_t> candidateDesigns()
{
    const auto first = turns(kFirstDesign);
    std::vector<uint16_t> designs;
    for (unsigned code = 1; code < 0xFFFF; ++code) {
        const auto t = turns(static_cast<uint16_t>(code));
        if (*std::min_element(t.begin(), t.end()) != code) continue;
        if (std::find(first.begin(), first.end(), code) != first.end()) continue;
        designs.push_back(static_cast<uint16_t>(code));
    }
    return designs;
}

// Black coverage of the 16 x 16 samples of a design seen through a Gaussian
// blur of `sigma` cells (a small, far marker); the border around is black.
using Samples = std::array<double, kPatternSide * kPatternSide>;
Samples blurredSamples(uint16_t code, double sigma)
{
    const auto black = [code](double x, double y) {
        const int column = static_cast<int>(std::floor(x)), row = static_cast<int>(std::floor(y));
        if (row < 0 || row > 3 || column < 0 || column > 3) return 1.0;
        return static_cast<double>(code >> (15 - (row * 4 + column)) & 1);
    };
    constexpr int kReach = 12;   // kernel taps each way, three sigma
    Samples samples{};
    for (int r = 0; r < kPatternSide; ++r)
        for (int c = 0; c < kPatternSide; ++c) {
            const double x = (c + 0.5) / 4, y = (r + 0.5) / 4;
            double sum = 0.0, weight = 0.0;
            for (int i = -kReach; i <= kReach; ++i)
                for (int j = -kReach; j <= kReach; ++j) {
                    const double w = std::exp(-(i * i + j * j) / (2.0 * (kReach / 3.0) * (kReach / 3.0)));
                    sum += w * black(x + i * sigma / (kReach / 3.0), y + j * sigma / (kReach / 3.0));
                    weight += w;
                }
            samples[r * kPatternSide + c] = sum / weight;
        }
    return samples;
}

double pearson(const Samples &a, const Samples &b)
{
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i] / a.size();
        mb += b[i] / b.size();
    }
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

constexpr double kBlurSigma = 0.5;   // cells: a marker some 40 px wide, tilted far

// Largest correlation of a sharp template with a blurred wrong marker (or its
// own marker in another direction) over the set.
double blurredLargest(const std::array<uint16_t, kDesignCount> &codes)
{
    double largest = -1.0;
    for (int i = 0; i < kDesignCount; ++i) {
        const Samples sharp = blurredSamples(codes[i], 0.0);
        for (int j = 0; j < kDesignCount; ++j) {
            const auto t = turns(codes[j]);
            for (int h = i == j ? 1 : 0; h < 4; ++h)
                largest = std::max(largest, pearson(sharp, blurredSamples(t[h], kBlurSigma)));
        }
    }
    return largest;
}

// The four designs that, with 95, keep the largest wrong confidence lowest:
// a limit rises over the possible confidences until four designs fit under
// it. Of the sets that fit, the one whose wrong correlations stay lowest when
// the markers are seen blurred, as far tilted markers are; then the earliest
// numbers.
std::array<uint16_t, kDesignCount> chooseDesigns()
{
    const std::vector<uint16_t> all = candidateDesigns();
    std::vector<double> limits;
    for (uint16_t code : all) limits.push_back(reported(resemblance(kFirstDesign, code)));
    std::sort(limits.begin(), limits.end());
    limits.erase(std::unique(limits.begin(), limits.end()), limits.end());

    for (double limit : limits) {
        if (reported(selfResemblance(kFirstDesign)) > limit) continue;
        std::vector<uint16_t> fit;
        for (uint16_t code : all)
            if (reported(selfResemblance(code)) <= limit &&
                reported(resemblance(kFirstDesign, code)) <= limit)
                fit.push_back(code);
        const size_t n = fit.size();
        std::vector<std::vector<bool>> apart(n, std::vector<bool>(n));
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                apart[i][j] = reported(resemblance(fit[i], fit[j])) <= limit;

        std::array<uint16_t, kDesignCount> best{};
        double best_blurred = 2.0;
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a + 1; b < n; ++b) {
                if (!apart[a][b]) continue;
                for (size_t c = b + 1; c < n; ++c) {
                    if (!apart[a][c] || !apart[b][c]) continue;
                    for (size_t d = c + 1; d < n; ++d) {
                        if (!apart[a][d] || !apart[b][d] || !apart[c][d]) continue;
                        const std::array<uint16_t, kDesignCount> set = {kFirstDesign, fit[a], fit[b],
                                                                        fit[c], fit[d]};
                        const double blurred = blurredLargest(set);
                        if (blurred < best_blurred) {
                            best_blurred = blurred;
                            best = set;
                        }
                    }
                }
            }
        if (best[0] == kFirstDesign) return best;
    }
    return {};
}

// ---- capturing -----------------------------------------------------------

std::string patternName(uint16_t code)
{
    return "4x4_" + std::to_string(code) + ".patt";
}

// The design upright in front of our camera.
RenderedFrame captureFrame(const ARParam &camera, uint16_t code)
{
    PlacedMarker marker;
    marker.design = gridDesign(code);
    marker.width = kMarkerWidth;
    PoseDescription spec;
    spec.distance = kCaptureDistance;
    buildPose(camera, spec, marker.pose);
    return renderMarkers(camera, {marker});
}

// The largest marker of a detection on the frame, or null.
ARMarkerInfo *largestMarker(RenderedFrame &frame)
{
    ARMarkerInfo *markers;
    int count;
    if (arDetectMarkerLite(frame.image.pixels.data(), kThreshold, &markers, &count) < 0) return nullptr;
    ARMarkerInfo *largest = nullptr;
    for (int i = 0; i < count; ++i)
        if (largest == nullptr || markers[i].area > largest->area) largest = &markers[i];
    return largest;
}

// Block 0 of a file captured upright must show the design as printed.
bool showsDesignUpright(const std::string &path, uint16_t code)
{
    PatternBlocks blocks;
    if (!readPatternFile(path, blocks)) return false;
    const MarkerDesign design = gridDesign(code);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const bool black = designCell(design, row, column)[0] == 0;
            const int value = blocks[0][row * 4 + 2][column * 4 + 2][0];
            if (black != (value < 128)) return false;
        }
    return true;
}

bool capture(const ARParam &camera, uint16_t code, const std::string &path)
{
    RenderedFrame frame = captureFrame(camera, code);
    ARMarkerInfo *marker = largestMarker(frame);
    if (marker == nullptr) {
        std::fprintf(stderr, "design %u: no marker detected\n", code);
        return false;
    }
    if (arSavePatt(frame.image.pixels.data(), marker, const_cast<char *>(path.c_str())) < 0) {
        std::fprintf(stderr, "%s: cannot capture the marker into this file\n", path.c_str());
        return false;
    }
    if (!showsDesignUpright(path, code)) {
        std::fprintf(stderr, "%s: captured picture does not match design %u\n", path.c_str(), code);
        return false;
    }
    return true;
}

// ---- the confidence matrix -----------------------------------------------

// Confidence arGetCode gives the frame's marker with only the file's template loaded.
double confidence(const std::string &path, RenderedFrame &frame, int *dir = nullptr)
{
    for (int slot = 0; slot < AR_PATT_NUM_MAX; ++slot) arFreePatt(slot);
    if (arLoadPatt(path.c_str()) < 0) return -2.0;
    const ARMarkerInfo *marker = largestMarker(frame);
    if (marker == nullptr) return -2.0;
    if (dir != nullptr) *dir = marker->dir;
    return marker->cf;
}

// Confidence of a template's other three directions for its own marker: the
// matching direction is replaced by a uniform block, which never matches.
double selfConfidence(const std::string &path, RenderedFrame &frame)
{
    int dir = -1;
    if (confidence(path, frame, &dir) < 0.99 || dir < 0) return -2.0;
    PatternBlocks blocks;
    if (!readPatternFile(path, blocks)) return -2.0;
    for (auto &row : blocks[dir])
        for (auto &sample : row) sample = {128, 128, 128};
    const std::string others = (std::filesystem::temp_directory_path() / "markers_others.patt").string();
    writePatternFile(others, blocks);
    const double cf = confidence(others, frame);
    std::filesystem::remove(others);
    return cf;
}

void printMatrix(const ARParam &camera, const std::array<uint16_t, kDesignCount> &codes,
                 const std::vector<std::string> &paths)
{
    std::printf("confidence of each template (row) for each marker (column);\n"
                "on the diagonal, for its own marker in its three other directions\n%12s", "");
    for (uint16_t code : codes) std::printf("%12s", ("4x4_" + std::to_string(code)).c_str());
    std::printf("\n");
    for (int i = 0; i < kDesignCount; ++i) {
        std::printf("%12s", ("4x4_" + std::to_string(codes[i])).c_str());
        for (int j = 0; j < kDesignCount; ++j) {
            RenderedFrame frame = captureFrame(camera, codes[j]);
            std::printf("%12.4f", i == j ? selfConfidence(paths[i], frame) : confidence(paths[i], frame));
        }
        std::printf("\n");
    }
}

const cli::Command kPatterns = {
    "markers", "patterns",
    "Make our pattern files from our 4x4 grid designs.",
    {"[DIRECTORY]"},
    "The pattern files go to DIRECTORY (default Data), one per design: 4x4_95.patt and the four "
    "designs that, with it, keep the confidence any template gives another marker lowest. Each is "
    "rendered, detected and captured; then the confidence of each template for each marker is "
    "printed.\n",
    "",
};

int makePatterns(int argc, char **argv)
{
    std::vector<std::string> operands;
    if (cli::parseOperands(kPatterns, argc, argv, operands) == cli::Parsed::Answered)
        return cli::kExitSuccess;
    if (operands.size() > 1) throw cli::UsageError{"patterns takes one output directory"};
    const std::filesystem::path directory = operands.empty() ? "Data" : operands[0];
    ARParam camera = ourCamera();
    arInitCparam(&camera);

    const auto codes = chooseDesigns();
    if (codes[0] != kFirstDesign) {
        std::fprintf(stderr, "no set of designs found\n");
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::vector<std::string> paths;
    for (uint16_t code : codes) {
        paths.push_back((directory / patternName(code)).string());
        if (!capture(camera, code, paths.back())) return 1;
        std::printf("wrote %s\n", paths.back().c_str());
    }
    printMatrix(camera, codes, paths);
    return 0;
}

}  // namespace

cli::Subcommand patternsCommand() { return {&kPatterns, cli::noOptions, makePatterns}; }

// Writes the fuzz targets' seeds that our own code makes: rendered frames of
// our markers with detect_fuzz's settings header, a camera file of two
// records, pattern files at the edges of what the reader takes, and a small
// frame in each picture kind velmora-track decodes itself.
// Usage: make_fuzz_seeds DATA_DIR SEEDS_DIR   (e.g. Data fuzz/seeds)
#include <AR/ar.h>
#include <AR/param.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "detect_input.h"
#include "fuzz_support.h"
#include "png_image.h"
#include "render.h"

namespace {

using namespace velmora;
namespace detect = velmora_fuzz::detect;

constexpr double kMarkerWidth = 80.0;   // mm, as detect_fuzz poses them
constexpr double kTiltAxisDeg = 30.0;   // tilted markers turn about an axis neither row nor column

struct Shot {
    const char *pattern;   // one of our pattern files, without ".patt"
    PoseDescription pose;
};

struct DetectSeed {
    const char *name;
    detect::Settings settings;
    std::vector<Shot> shots;
    RenderOptions look;
};

bool fail(const std::string &message)
{
    std::cerr << "make_fuzz_seeds: " << message << "\n";
    return false;
}

// Our camera at the seed's frame size, with the lens the header gives it, as
// detect_fuzz installs it.
ARParam seedCamera(const detect::Settings &s)
{
    ARParam camera = ourCamera(s.distortion), sized;
    arParamChangeSize(&camera, s.width, s.height, &sized);
    return sized;
}

// The rendered frame as detect_fuzz's grey cells: each cell the mean of its pixels.
std::vector<uint8_t> greyCells(const RgbImage &image, int cell)
{
    const int columns = (image.width + cell - 1) / cell, rows = (image.height + cell - 1) / cell;
    std::vector<uint8_t> cells;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            int sum = 0, count = 0;
            for (int y = r * cell; y < std::min((r + 1) * cell, image.height); ++y)
                for (int x = c * cell; x < std::min((c + 1) * cell, image.width); ++x) {
                    const uint8_t *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
                    sum += p[0] + p[1] + p[2];
                    count += 3;
                }
            cells.push_back(static_cast<uint8_t>((sum + count / 2) / count));
        }
    return cells;
}

bool writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good() || fail("cannot write " + path);
}

bool writeDetectSeed(const std::string &data_dir, const std::string &dir, const DetectSeed &seed)
{
    const ARParam camera = seedCamera(seed.settings);
    std::vector<PlacedMarker> markers;
    for (const Shot &shot : seed.shots) {
        PlacedMarker m;
        if (!loadPatternDesign(data_dir + "/" + shot.pattern + ".patt", m.design)) return false;
        m.width = kMarkerWidth;
        m.margin = 0.0;   // the background is paper already, and crowded markers must not cover each other
        buildPose(camera, shot.pose, m.pose);
        markers.push_back(m);
    }
    const RenderedFrame frame = renderMarkers(camera, markers, seed.look);
    const auto header = detect::writeHeader(seed.settings);
    std::vector<uint8_t> bytes(header.begin(), header.end());
    const std::vector<uint8_t> cells = greyCells(frame.image, seed.settings.cell);
    bytes.insert(bytes.end(), cells.begin(), cells.end());
    return writeBytes(dir + "/" + seed.name, bytes);
}

PoseDescription at(double distance, double offset_x, double offset_y, double tilt_deg = 0.0,
                   double rotation_deg = 0.0)
{
    PoseDescription p;
    p.distance = distance;
    p.offset_x = offset_x;
    p.offset_y = offset_y;
    p.tilt_deg = tilt_deg;
    p.tilt_axis_deg = kTiltAxisDeg;
    p.rotation_deg = rotation_deg;
    return p;
}

// More markers than the default 30, of sizes that differ from row to row, so
// that the first-30 and the largest-first choices keep different ones.
std::vector<Shot> crowd()
{
    const auto &patterns = velmora_fuzz::kOurPatterns;
    std::vector<Shot> shots;
    constexpr int kColumns = 8, kRows = 5;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            const double distance = 800.0 + 110.0 * r + 15.0 * c;
            shots.push_back({patterns[(r * kColumns + c) % patterns.size()],
                             at(distance, -140.0 + 40.0 * c, -96.0 + 48.0 * r, 10.0 * (c % 3), 15.0 * r)});
        }
    return shots;
}

std::vector<DetectSeed> detectSeeds()
{
    using detect::Driver;
    std::vector<DetectSeed> seeds;
    auto add = [&](const char *name, auto change, std::vector<Shot> shots, RenderOptions look = {}) {
        detect::Settings s;
        change(s);
        seeds.push_back({name, s, std::move(shots), look});
    };
    const std::vector<Shot> one = {{"4x4_95", at(300.0, 0.0, 0.0)}};
    add("one_marker_facing", [](detect::Settings &) {}, one);
    add("tilted_half_size_pca", [](detect::Settings &s) { s.flags = detect::kHalfSize | detect::kWithPca; },
        {{"4x4_6900", at(260.0, 10.0, -5.0, 40.0, 20.0)}});
    add("two_markers_distorted_grey_refined",
        [](detect::Settings &s) {
            s.width = 200;
            s.height = 150;
            s.thresh = 110;
            s.flags = detect::kBlackWhite | detect::kRefineCorners;
            s.distortion = 30.0;
        },
        {{"4x4_7723", at(420.0, -45.0, 0.0, 25.0)}, {"4x4_11143", at(380.0, 50.0, 10.0, 0.0, 60.0)}});
    add("lite_observed_fit",
        [](detect::Settings &s) {
            s.width = 128;
            s.height = 96;
            s.thresh = 90;
            s.flags = detect::kObservedFit;
            s.distortion = 15.0;
            s.driver = Driver::kLite;
        },
        {{"4x4_13506", at(250.0, 0.0, 0.0, 30.0, 45.0)}});
    add("crowd_first_thirty",
        [](detect::Settings &s) {
            s.width = 320;
            s.height = 240;
        },
        crowd());
    add("crowd_largest_first_lite_area_limits",
        [](detect::Settings &s) {
            s.width = 320;
            s.height = 240;
            s.squares = 35;
            s.area_min = 300;
            s.driver = Driver::kLite;
        },
        crowd());
    add("crowd_as_velmora_track",   // its defaults: every square there is room for, automatic threshold
        [](detect::Settings &s) {
            s.width = 320;
            s.height = 240;
            s.squares = AR_SQUARE_CAPACITY;
            s.flags = detect::kAutoThreshold;
        },
        crowd());
    add("squares_below_range", [](detect::Settings &s) { s.squares = -1; }, one);
    add("squares_above_range", [](detect::Settings &s) { s.squares = AR_SQUARE_CAPACITY + 1; }, one);
    add("template_off", [](detect::Settings &s) { s.template_off = 0; }, one);
    RenderOptions dim;
    dim.black_level = 70;
    dim.white_level = 150;
    add("dim_auto_threshold", [](detect::Settings &s) { s.flags = detect::kAutoThreshold; }, one, dim);
    add("stereo_left_debug_labeling",
        [](detect::Settings &s) {
            s.flags = detect::kDebugLabeling;
            s.driver = Driver::kStereo;
            s.distortion = 20.0;
        },
        one);
    add("stereo_right_lite_odd_proc_mode",
        [](detect::Settings &s) {
            s.flags = detect::kOddProcMode | detect::kBlackWhite;
            s.driver = Driver::kStereoLite;
            s.LorR = 0;
        },
        {{"4x4_7723", at(320.0, -10.0, 5.0, 20.0, 10.0)}});
    return seeds;
}

// Two records of our camera at different sizes, then the four bytes that
// param_load_fuzz reads as a further size (each side less 1, little-endian: 800 x 600).
bool writeCameraSeed(const std::string &dir)
{
    const std::string path = dir + "/two_cameras";
    ARParam first = ourCamera(30.0), second;
    arParamChangeSize(&first, 320, 240, &second);
    if (arParamSave(const_cast<char *>(path.c_str()), 2, &first, &second) < 0)
        return fail("cannot write " + path);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write("\x1f\x03\x57\x02", 4);
    return out.good() || fail("cannot write " + path);
}

// A pattern file of value(direction, index) for its 3072 numbers, in the
// layout arSavePatt writes: "%4d", 16 a line, an empty line after each block.
template <class Value> bool writePattern(const std::string &path, Value value)
{
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return fail("cannot write " + path);
    for (int h = 0; h < 4; ++h) {
        for (int i = 0; i < 768; ++i) std::fprintf(out, "%4d%s", value(h, i), i % 16 == 15 ? "\n" : "");
        std::fprintf(out, "\n");
    }
    return std::fclose(out) == 0 || fail("cannot write " + path);
}

// The reader's edges: values at its limits of -800 and 800, and a template of one shade.
bool writePatternSeeds(const std::string &dir)
{
    return writePattern(dir + "/values_at_the_limits", [](int h, int i) { return (i * 7 + h * 13) % 1601 - 800; }) &&
           writePattern(dir + "/one_shade", [](int, int) { return 128; });
}

// A small frame of one marker, as the picture kinds velmora-track decodes
// itself: PNG, JPEG, PPM of 8- and 16-bit samples, PGM.
bool writePictureSeeds(const std::string &data_dir, const std::string &dir)
{
    constexpr int kWidth = 64, kHeight = 48;
    ARParam camera = ourCamera(), small;
    arParamChangeSize(&camera, kWidth, kHeight, &small);
    PlacedMarker marker;
    if (!loadPatternDesign(data_dir + "/4x4_95.patt", marker.design)) return false;
    buildPose(small, at(400.0, 0.0, 0.0, 20.0, 10.0), marker.pose);
    const RgbImage image = renderMarkers(small, {marker}).image;
    if (!writePng(dir + "/frame.png", image)) return false;

    const auto pnm = [&](const char *magic, int channels, int largest) {
        const std::string header = std::string(magic) + "\n# seed\n" + std::to_string(kWidth) + " " +
                                   std::to_string(kHeight) + "\n" + std::to_string(largest) + "\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        for (size_t k = 0; k < image.pixels.size(); k += 3 / channels) {
            const int v = image.pixels[k] * largest / 255;
            if (largest > 255) bytes.push_back(static_cast<uint8_t>(v >> 8));
            bytes.push_back(static_cast<uint8_t>(v));
        }
        return bytes;
    };
    if (!writeBytes(dir + "/frame.ppm", pnm("P6", 3, 255)) || !writeBytes(dir + "/frame16.ppm", pnm("P6", 3, 65535)) ||
        !writeBytes(dir + "/frame.pgm", pnm("P5", 1, 255)))
        return false;

    tjhandle jpeg = tjInitCompress();
    unsigned char *encoded = nullptr;
    unsigned long encoded_size = 0;
    const bool compressed = jpeg != nullptr &&
                            tjCompress2(jpeg, image.pixels.data(), kWidth, 0, kHeight, TJPF_RGB, &encoded,
                                        &encoded_size, TJSAMP_420, 90, 0) == 0;
    const std::vector<uint8_t> bytes(encoded, encoded + (compressed ? encoded_size : 0));
    tjFree(encoded);
    if (jpeg != nullptr) tjDestroy(jpeg);
    return (compressed || fail("cannot encode the JPEG seed")) && writeBytes(dir + "/frame.jpg", bytes);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_fuzz_seeds DATA_DIR SEEDS_DIR\n";
        return 2;
    }
    const std::string data_dir = argv[1], seeds_dir = argv[2];
    for (const DetectSeed &seed : detectSeeds())
        if (!writeDetectSeed(data_dir, seeds_dir + "/detect_fuzz", seed)) return 1;
    if (!writeCameraSeed(seeds_dir + "/param_load_fuzz")) return 1;
    if (!writePatternSeeds(seeds_dir + "/patt_load_fuzz")) return 1;
    if (!writePictureSeeds(data_dir, seeds_dir + "/picture_decode_fuzz")) return 1;
    return 0;
}

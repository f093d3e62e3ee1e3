// Cost of identification per frame: arDetectMarker on 640 x 480 frames with 1,
// 5 and 20 markers against 5 and 50 loaded templates, and arGetCode alone per
// candidate.
#include <AR/ar.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render.h"

namespace {

using namespace velmora;

constexpr int kThresh = 100;

// The numbers of our grid patterns, Data/4x4_<number>.patt.
const std::vector<uint16_t> &ourCodes()
{
    // The directory is read once, on the first call, and the list is kept for the rest of the
    // process. Its order is whatever the iterator yields, so which patterns fill the first slots
    // can differ between machines.
    static const std::vector<uint16_t> codes = [] {
        std::vector<uint16_t> found;
        for (const auto &entry : std::filesystem::directory_iterator(VELMORA_SOURCE_DIR "/Data")) {
            const std::string name = entry.path().filename().string();
            // rfind from position 0 tests the prefix alone, and stoi stops at the first non-digit:
            // 4x4_95.patt is cut to 95.patt, which gives 95.
            if (name.rfind("4x4_", 0) == 0 && entry.path().extension() == ".patt")
                found.push_back(static_cast<uint16_t>(std::stoi(name.substr(4))));
        }
        return found;
    }();
    return codes;
}

// Fills `count` slots with our pattern files, in turn.
void loadTemplates(int count)
{
    // Runs with 5 and with 50 templates share one process, so slots filled by an earlier run are
    // emptied first; otherwise the template count of this run would not hold.
    for (int slot = 0; slot < AR_PATT_NUM_MAX; ++slot) arFreePatt(slot);
    const auto &codes = ourCodes();
    for (int i = 0; i < count; ++i) {
        // The modulo starts again at the first file once count passes the number of files, so at
        // least one file must exist.
        const std::string path = std::string(VELMORA_SOURCE_DIR "/Data/4x4_") +
                                 std::to_string(codes[i % codes.size()]) + ".patt";
        if (arLoadPatt(path.c_str()) < 0) std::exit(1);
    }
}

// Up to 20 markers on a 5 x 4 grid over the frame, about 70 px wide each.
RgbImage markerFrame(const ARParam &camera, int count)
{
    std::vector<PlacedMarker> markers;
    for (int i = 0; i < count; ++i) {
        PlacedMarker marker;
        marker.design = gridDesign(ourCodes()[i % ourCodes().size()]);
        PoseDescription spec;
        spec.distance = 800.0;
        // Columns 0 to 4 become -240 to 240 mm and rows 0 to 3 become -168 to 168 mm. For i = 7,
        // column 2 gives 0 and row 1, by integer division, gives -56.
        spec.offset_x = (i % 5 - 2) * 120.0;
        spec.offset_y = (i / 5 - 1.5) * 112.0;
        spec.rotation_deg = 17.0 * i;
        spec.tilt_deg = 10.0;
        buildPose(camera, spec, marker.pose);
        markers.push_back(marker);
    }
    RenderOptions options;
    options.noise_sigma = 3.0;
    return renderMarkers(camera, markers, options).image;
}

void BM_DetectMarker(benchmark::State &state)
{
    const int markers = static_cast<int>(state.range(0));
    ARParam camera = ourCamera();
    arInitCparam(&camera);
    RgbImage frame = markerFrame(camera, markers);
    loadTemplates(static_cast<int>(state.range(1)));
    ARMarkerInfo *info;
    int found = 0;
    for (auto _ : state) {
        arDetectMarker(frame.pixels.data(), kThresh, &info, &found);
        benchmark::DoNotOptimize(info);
    }
    // The count comes from the last pass. A run that lost markers did less identification work, so
    // it is reported as an error instead of a time.
    if (found < markers) state.SkipWithError("markers missed");
    state.counters["markers"] = found;
}
BENCHMARK(BM_DetectMarker)
    ->ArgsProduct({{1, 5, 20}, {5, 50}})
    ->ArgNames({"markers", "templates"})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// One candidate of a 70 px (64 x 64 grid points) or a 35 px (16 x 16) marker.
void BM_GetCode(benchmark::State &state)
{
    ARParam camera = ourCamera();
    arInitCparam(&camera);
    PlacedMarker marker;
    marker.design = gridDesign(95);
    PoseDescription spec;
    spec.distance = static_cast<double>(state.range(0));
    buildPose(camera, spec, marker.pose);
    RgbImage frame = renderMarkers(camera, {marker}).image;
    loadTemplates(static_cast<int>(state.range(1)));

    int label_num;
    int *area, *clip, *label_ref;
    double *pos;
    // Labelling and the candidate search run once, ahead of the timed loop, so the loop measures
    // arGetCode alone on the same candidate.
    ARInt16 *limage = arLabeling(frame.pixels.data(), kThresh, &label_num, &area, &pos, &clip, &label_ref);
    int num = 0;
    ARMarkerInfo2 *candidates =
        limage ? arDetectMarker2(limage, label_num, label_ref, area, pos, clip, 100000, 70, 1.0, &num)
               : nullptr;
    // num stays 0 when labelling returns null, so this one test covers both cases before
    // candidates[0] is read.
    if (num < 1) {
        state.SkipWithError("no candidate");
        return;
    }
    int id, dir;
    double cf;
    for (auto _ : state) {
        arGetCode(frame.pixels.data(), candidates[0].x_coord, candidates[0].y_coord,
                  candidates[0].vertex, &id, &dir, &cf);
        benchmark::DoNotOptimize(cf);
    }
}
BENCHMARK(BM_GetCode)
    ->ArgsProduct({{800, 1600}, {5, 50}})
    ->ArgNames({"distance_mm", "templates"})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

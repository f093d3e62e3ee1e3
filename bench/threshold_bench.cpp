// What the threshold modes cost per frame: labeling under one fixed threshold,
// Otsu's choice plus labeling, and the local threshold (full and half size),
// on a cluttered, unevenly lit view of four markers at 640 x 480 and 1920 x 1080.
#include <AR/ar.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "render.h"

namespace {

constexpr int kThresh = 100;

enum Mode { kFixed = 0, kOtsu = 1, kLocal = 2 };

velmora::RgbImage unevenScene(int width, int height)
{
    ARParam camera = velmora::ourCamera(), sized;
    arParamChangeSize(&camera, width, height, &sized);
    // Four markers across the frame, tilted more the further right they stand.
    std::vector<velmora::PlacedMarker> markers(4);
    for (int i = 0; i < 4; i++) {
        markers[i].design = velmora::gridDesign(static_cast<uint16_t>(0x1234 * (i + 1)));
        const velmora::PoseDescription spec = {650.0, 15.0 * i, 30.0 * i, 20.0 * i,
                                               (i - 1.5) * width / 5.0, 0.0};
        velmora::buildPose(sized, spec, markers[i].pose);
    }
    velmora::RenderOptions options;
    options.supersample    = 1;
    options.background     = velmora::Background::Cluttered;
    options.noise_sigma    = 4.0;
    options.light_gradient = 0.6;
    return velmora::renderMarkers(sized, markers, options).image;
}

velmora::RgbImage &scene(int width)
{
    static velmora::RgbImage small = unevenScene(640, 480), large = unevenScene(1920, 1080);
    velmora::RgbImage &image = width == 640 ? small : large;
    arImXsize = image.width;
    arImYsize = image.height;
    return image;
}

void BM_Labeling(benchmark::State &state)
{
    velmora::RgbImage &image = scene(static_cast<int>(state.range(0)));
    const int mode           = static_cast<int>(state.range(1));
    arImageProcMode          = static_cast<int>(state.range(2));
    arThresholdMode          = mode == kLocal ? AR_THRESHOLD_LOCAL : AR_THRESHOLD_GLOBAL;
    int label_num = 0, *area, *clip, *ref;
    double *pos;
    for (auto _ : state) {
        const int thresh = mode == kOtsu ? arThresholdAuto(image.pixels.data()) : kThresh;
        benchmark::DoNotOptimize(
            arLabeling(image.pixels.data(), thresh, &label_num, &area, &pos, &clip, &ref));
    }
    state.counters["regions"] = label_num;
    arThresholdMode = AR_THRESHOLD_GLOBAL;
    arImageProcMode = AR_IMAGE_PROC_FULL_SIZE;
}

// width, mode (0 fixed, 1 Otsu, 2 local), arImageProcMode
BENCHMARK(BM_Labeling)
    ->ArgsProduct({{640, 1920}, {kFixed, kOtsu, kLocal}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

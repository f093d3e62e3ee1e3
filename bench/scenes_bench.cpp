// Detection on large frames, at full and half resolution, with the area limit
// scaled to the frame; and the cost of choosing the threshold from the frame.
// Each detection line also reports the worst corner error against the truth
// (corner_px), which is what half resolution gives up.
#include <AR/ar.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render.h"

namespace {

using namespace velmora;

constexpr int    kThresh      = 100;
constexpr int    kDefaultArea = 100000;
constexpr double kWidthMm     = 80.0;

struct Scene {
    ARParam       camera;
    RenderedFrame frame;
};

// Our camera resized to width x height, four blank markers from a tenth to
// half the frame height across it, sensor noise of 4 grey levels.
Scene sceneOfSize(int width, int height)
{
    ARParam base = ourCamera();
    Scene   scene;
    arParamChangeSize(&base, width, height, &scene.camera);
    const double sides[]   = {0.1, 0.2, 0.3, 0.5};
    const double centres[] = {0.15, 0.4, 0.75, 1.3};
    std::vector<PlacedMarker> placed;
    for (int k = 0; k < 4; k++) {
        PlacedMarker m;
        m.design = gridDesign(0x0660);
        m.margin = 0.0;
        const PoseDescription spec = {scene.camera.mat[0][0] * kWidthMm / (sides[k] * height), 0, 0, 0,
                               centres[k] * height - scene.camera.mat[0][2],
                               0.5 * height - scene.camera.mat[1][2]};
        buildPose(scene.camera, spec, m.pose);
        placed.push_back(m);
    }
    RenderOptions options;
    options.supersample = 1;
    options.noise_sigma = 4.0;
    scene.frame = renderMarkers(scene.camera, placed, options);
    return scene;
}

// The worst distance of a detected corner from the nearest true corner.
double worstCornerPx(const ARMarkerInfo *markers, int count, const Scene &scene)
{
    double worst = 0.0;
    for (int i = 0; i < count; i++)
        for (const auto &v : markers[i].vertex) {
            double nearest = 1e9;
            for (const MarkerTruth &t : scene.frame.markers)
                for (const Point2 &p : t.ideal) nearest = std::min(nearest, std::hypot(v[0] - p[0], v[1] - p[1]));
            worst = std::max(worst, nearest);
        }
    return worst;
}

// Arguments: width, height, half resolution (0 or 1).
void BM_DetectScaledArea(benchmark::State &state)
{
    Scene scene = sceneOfSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    arInitCparam(&scene.camera);
    arImageProcMode = static_cast<int>(state.range(2));
    arDetectAreaMax = std::max<long long>(kDefaultArea, 1LL * kDefaultArea * state.range(0) *
                                                            state.range(1) / (640 * 480));
    ARMarkerInfo *markers = nullptr;
    int count = 0;
    for (auto _ : state) {
        arDetectMarkerLite(scene.frame.image.pixels.data(), kThresh, &markers, &count);
        benchmark::DoNotOptimize(markers);
    }
    state.counters["markers"]   = count;
    state.counters["corner_px"] = worstCornerPx(markers, count, scene);
    arImageProcMode = 0;
    arDetectAreaMax = kDefaultArea;
}
BENCHMARK(BM_DetectScaledArea)
    ->ArgNames({"w", "h", "half"})
    ->Args({640, 480, 0})->Args({640, 480, 1})
    ->Args({1280, 720, 0})->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);

// Arguments: width, height, half resolution (0 or 1).
void BM_ThresholdAuto(benchmark::State &state)
{
    Scene scene = sceneOfSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    arInitCparam(&scene.camera);
    arImageProcMode = static_cast<int>(state.range(2));
    int thresh = 0;
    for (auto _ : state) {
        thresh = arThresholdAuto(scene.frame.image.pixels.data());
        benchmark::DoNotOptimize(thresh);
    }
    state.counters["thresh"] = thresh;
    arImageProcMode = 0;
}
BENCHMARK(BM_ThresholdAuto)
    ->ArgNames({"w", "h", "half"})
    ->Args({640, 480, 0})->Args({1920, 1080, 0})->Args({3840, 2160, 0})->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

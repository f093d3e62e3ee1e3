// Cost of a synthetic test frame: tests, tools and benchmarks render many.
#include <benchmark/benchmark.h>

#include <random>

#include "render.h"

namespace {

using namespace velmora;

// The fixed seed makes every run draw the same designs and poses for a given camera and count, so
// timings compare between runs. Each pose is drawn without regard to the markers already placed,
// so they may overlap.
std::vector<PlacedMarker> randomMarkers(const ARParam &camera, int count)
{
    std::mt19937 rng(3);
    std::vector<PlacedMarker> markers(count);
    for (PlacedMarker &marker : markers) {
        marker.design = gridDesign(static_cast<uint16_t>(rng()));
        randomPose(camera, marker.width, rng, marker.pose);
    }
    return markers;
}

// Camera, placement and options are built before the loop, so only renderMarkers is timed.
void renderFrame(benchmark::State &state, double distortion_f, int markers, Background background)
{
    const ARParam camera = ourCamera(distortion_f);
    const std::vector<PlacedMarker> placed = randomMarkers(camera, markers);
    RenderOptions options;
    options.background = background;
    options.noise_sigma = 2;
    for (auto _ : state) benchmark::DoNotOptimize(renderMarkers(camera, placed, options));
}

// Unlike renderFrame, this uses a fixed pose and the renderer's default options.
void BM_OneMarkerNearWhite(benchmark::State &state)
{
    const ARParam camera = ourCamera();
    PlacedMarker marker;
    marker.design = gridDesign(95);
    buildPose(camera, PoseDescription{300, 0, 0, 0, 0, 0}, marker.pose);
    // The braced list builds a one-element vector on each pass, so that small copy is timed too.
    for (auto _ : state) benchmark::DoNotOptimize(renderMarkers(camera, {marker}));
}

void BM_OneMarker(benchmark::State &state) { renderFrame(state, 0, 1, Background::White); }
// Differs from BM_OneMarker only in the distortion factor, 30 instead of 0.
void BM_OneMarkerDistorted(benchmark::State &state) { renderFrame(state, 30, 1, Background::White); }
void BM_TwentyMarkersCluttered(benchmark::State &state) { renderFrame(state, 30, 20, Background::Cluttered); }

BENCHMARK(BM_OneMarkerNearWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMarker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneMarkerDistorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyMarkersCluttered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Costs of the detection front end per frame, stage by stage: labeling,
// square candidates, edge lines; and a plain read of the frame's bytes as the
// floor that labeling cannot beat.
#include <AR/ar.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dark_frame.h"
#include "render.h"

namespace {

using velmora::RgbImage;

enum Scene { kTypical640 = 0, kNoise640 = 1, kTypical1280 = 2, kDimHd = 3, kDim4k = 4 };
constexpr int    kThresh  = 100;
constexpr int    kAreaMax = 100000;
constexpr int    kAreaMin = 70;
constexpr double kFactor  = 1.0;

// Our camera, or the same lens on a sensor of another size (principal point
// in the middle, focal length scaled with the width).
ARParam cameraOfSize(int width, int height)
{
    ARParam      camera = velmora::ourCamera();
    const double scale  = width / static_cast<double>(camera.xsize);
    camera.xsize        = width;
    camera.ysize        = height;
    camera.mat[0][0] *= scale;
    camera.mat[1][1] *= scale;
    camera.mat[0][2]      = width / 2.0;
    camera.mat[1][2]      = height / 2.0;
    camera.dist_factor[0] = width / 2.0;
    camera.dist_factor[1] = height / 2.0;
    return camera;
}

// Three markers at different poses on a cluttered background, or on dim
// paper with the noise of a webcam in dim light.
RgbImage typicalScene(int width, int height, bool dim = false)
{
    const ARParam camera = cameraOfSize(width, height);
    const uint16_t codes[3] = {95, 0x1234, 0xF00F};
    const velmora::PoseDescription specs[3] = {
        {700, 20, 0, 10, -170, -100}, {800, 40, 90, -25, 150, -80}, {600, 30, 45, 60, 0, 120}};
    std::vector<velmora::PlacedMarker> markers(3);
    for (int i = 0; i < 3; i++) {
        markers[i].design = velmora::gridDesign(codes[i]);
        velmora::PoseDescription spec = specs[i];
        spec.offset_x *= width / 640.0;
        spec.offset_y *= width / 640.0;
        velmora::buildPose(camera, spec, markers[i].pose);
    }
    velmora::RenderOptions options;
    options.background  = velmora::Background::Cluttered;
    options.noise_sigma = 4.0;
    if (dim) {   // paper just above the threshold: more specks than labels
        options.background  = velmora::Background::White;
        options.white_level = 106;
        options.noise_sigma = 6.0;
        options.supersample = 1;
    }
    return velmora::renderMarkers(camera, markers, options).image;
}

// Fine dark noise: thousands of tiny regions that merge and split, as many as
// fit under the label limit.
RgbImage noiseScene()
{
    velmora::DarkFrame frame(640, 480);
    std::mt19937 rng(99);
    std::bernoulli_distribution dark(0.25);
    for (int y = 0; y < frame.height; y++) {
        for (int x = 0; x < frame.width; x++) {
            if (dark(rng)) frame.dark(x, y);
        }
    }
    return {frame.width, frame.height, frame.rgb};
}

RgbImage &scene(int which)
{
    static std::vector<RgbImage> scenes = {typicalScene(640, 480), noiseScene(),
                                           typicalScene(1280, 720), typicalScene(1920, 1440, true),
                                           typicalScene(3840, 2160, true)};
    RgbImage &image = scenes[which];
    arImXsize       = image.width;
    arImYsize       = image.height;
    return image;
}

using velmora::Labels;

Labels labelScene(RgbImage &image) { return velmora::labelImage(image.pixels.data(), kThresh); }

// The floor: every byte of the frame read once, one at a time as labeling
// reads them, and eight at a time as fast as memory allows.
void BM_ReadFrameBytes(benchmark::State &state)
{
    RgbImage &image = scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const uint8_t b : image.pixels) sum += b;
        benchmark::DoNotOptimize(sum);
    }
}

void BM_ReadFrameWords(benchmark::State &state)
{
    RgbImage     &image = scene(static_cast<int>(state.range(0)));
    const size_t  words = image.pixels.size() / sizeof(uint64_t);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t w = 0; w < words; w++) {
            uint64_t word;
            std::memcpy(&word, image.pixels.data() + w * sizeof word, sizeof word);
            sum += word;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Labeling(benchmark::State &state)
{
    RgbImage &image = scene(static_cast<int>(state.range(0)));
    Labels    l;
    for (auto _ : state) {
        l = labelScene(image);
        benchmark::DoNotOptimize(l.image);
    }
    state.counters["regions"] = l.num;
    state.counters["labeled"] = l.image != nullptr;
}

void BM_Candidates(benchmark::State &state)
{
    RgbImage    &image = scene(static_cast<int>(state.range(0)));
    const Labels l     = labelScene(image);
    int          count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(arDetectMarker2(l.image, l.num, l.ref, l.area, l.pos, l.clip,
                                                 kAreaMax, kAreaMin, kFactor, &count));
    }
    state.counters["candidates"] = count;
}

void BM_LineFitting(benchmark::State &state)
{
    RgbImage &image  = scene(static_cast<int>(state.range(0)));
    ARParam   camera = cameraOfSize(image.width, image.height);
    arInitCparam(&camera);
    const Labels l     = labelScene(image);
    int          count = 0;
    ARMarkerInfo2 *candidates = arDetectMarker2(l.image, l.num, l.ref, l.area, l.pos, l.clip,
                                                kAreaMax, kAreaMin, kFactor, &count);
    double line[4][3], v[4][2];
    for (auto _ : state) {
        for (int i = 0; i < count; i++) {
            ARMarkerInfo2 &c = candidates[i];
            benchmark::DoNotOptimize(
                arGetLine(c.x_coord, c.y_coord, c.coord_num, c.vertex, line, v));
        }
    }
    state.counters["candidates"] = count;
}

void scenes(benchmark::internal::Benchmark *b)
{
    b->ArgName("scene")->Arg(kTypical640)->Arg(kNoise640)->Arg(kTypical1280);
    b->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ReadFrameBytes)->Apply(scenes);
BENCHMARK(BM_ReadFrameWords)->Apply(scenes);
BENCHMARK(BM_Labeling)->Apply(scenes);
BENCHMARK(BM_Labeling)->ArgName("scene")->Arg(kDimHd)->Arg(kDim4k)->Repetitions(5)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Candidates)->Apply(scenes);
BENCHMARK(BM_LineFitting)->Apply(scenes);

}  // namespace

BENCHMARK_MAIN();

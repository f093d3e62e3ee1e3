// Costs of the numerics the per-frame path and the template store lean on.
#include <AR/matrix.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "matrix_values.h"

namespace {

using Mat = velmora::MatOwner;
using Vec = velmora::VecOwner;

// The normal-equation sizes of pose and homography: 3 x 3, 4 x 4 and 8 x 8.
void BM_SelfInv(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Mat source = velmora::randomMatrix(n, n, -1.0, 1.0, 11);
    for (int i = 0; i < n; i++) source->m[i * n + i] += n;
    Mat work(arMatrixAlloc(n, n));
    const std::size_t bytes = sizeof(double) * n * n;
    for (auto _ : state) {
        std::memcpy(work->m, source->m, bytes);
        benchmark::DoNotOptimize(arMatrixSelfInv(work.get()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SelfInv)->Arg(3)->Arg(4)->Arg(8);

// Line fitting: the contour points of one marker edge.
void BM_PCA_EdgePoints(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    Mat input(arMatrixAlloc(n, 2));
    for (int i = 0; i < n; i++) {
        input->m[2 * i]     = 100.0 + 0.8 * i + noise(gen);
        input->m[2 * i + 1] = 200.0 + 0.6 * i + noise(gen);
    }
    Mat evec(arMatrixAlloc(2, 2));
    Vec ev(arVecAlloc(2)), mean(arVecAlloc(2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(arMatrixPCA(input.get(), evec.get(), ev.get(), mean.get()));
    }
}
BENCHMARK(BM_PCA_EdgePoints)->Arg(20)->Arg(200);

// The template store: 50 templates x 4 rotations of 768 samples each.
void BM_PCA2_Templates(benchmark::State &state)
{
    constexpr int kRows = 200, kClm = 768;
    Mat input = velmora::randomMatrix(kRows, kClm, 0.0, 255.0, 42);
    Mat evec(arMatrixAlloc(kRows, kClm));
    Vec ev(arVecAlloc(kRows));
    for (auto _ : state) {
        benchmark::DoNotOptimize(arMatrixPCA2(input.get(), evec.get(), ev.get()));
    }
    state.SetLabel("200 x 768");
}
BENCHMARK(BM_PCA2_Templates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Contour pixels moved to ideal coordinates many at once, on every kernel
// path: each point bit for bit where the one-point conversion puts it, over
// whole frames with their edges and beyond. (Detections through lenses of
// several strengths on each path are compared in kernels_test.)
#include <AR/param.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "arKernels.h"
#include "arLens.h"
#include "arLensModel.h"
#include "lens_render.h"

namespace velmora {
namespace {

std::vector<Kernels> pathsOfThisProcessor()
{
    std::vector<Kernels> paths = {Kernels::kScalar};
    if (processorHas(Kernels::kAvx2)) paths.push_back(Kernels::kAvx2);
    return paths;
}

class IdealPixels : public ::testing::Test {
protected:
    void TearDown() override { useKernels(initial_); }
    Kernels initial_ = activeKernels();
};

struct Pixels {
    std::vector<int> xs, ys;
    void add(int x, int y)
    {
        xs.push_back(x);
        ys.push_back(y);
    }
};

// Every pixel of a width x height frame and a margin of 3 around it, row by
// row, then the ends of the int range.
Pixels frameAndMargin(int width, int height)
{
    Pixels p;
    for (int y = -3; y < height + 3; ++y)
        for (int x = -3; x < width + 3; ++x) p.add(x, y);
    for (int x : {INT_MIN, INT_MAX, 0})
        for (int y : {INT_MIN, INT_MAX, 0}) p.add(x, y);
    return p;
}

// The one-point conversion of every pixel.
std::vector<double> onePointAtATime(const double *dist_factor, const Pixels &p)
{
    std::vector<double> ideal(2 * p.xs.size());
    for (size_t i = 0; i < p.xs.size(); ++i)
        arParamObserv2Ideal(dist_factor, p.xs[i], p.ys[i], &ideal[2 * i], &ideal[2 * i + 1]);
    return ideal;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct RadialCase {
    const char *what;
    double      dist_factor[4];   // centre x, y, coefficient, scale
};

const RadialCase kRadialCases[] = {
    {"no distortion", {320.0, 240.0, 0.0, 1.0}},
    {"our camera's lens", {320.0, 240.0, 60.0, 1.0}},
    {"half-pixel centre, strong", {319.5, 239.5, 150.0, 1.0}},
    {"odd centre and scale", {321.37, 243.11, 90.0, 0.987}},
    {"pincushion, scale above 1", {320.0, 240.0, -80.0, 1.02}},
    // Folds inside the frame: far pixels go wherever Newton's steps take them.
    {"folding", {320.0, 240.0, 2000.0, 1.0}},
    // Pixel 0 a hair off the centre: its squared distance underflows.
    {"centre a hair off pixel 0", {1e-160, 0.0, 60.0, 1.0}},
    {"centre the smallest step off pixel 0", {5e-324, 0.0, 60.0, 1.0}},
};

TEST_F(IdealPixels, EveryPixelLandsWhereTheOnePointConversionPutsIt)
{
    const Pixels pixels = frameAndMargin(640, 480);
    for (const RadialCase &c : kRadialCases) {
        const std::vector<double> expected = onePointAtATime(c.dist_factor, pixels);
        for (Kernels path : pathsOfThisProcessor()) {
            SCOPED_TRACE(::testing::Message() << c.what << ", kernels " << static_cast<int>(path));
            ASSERT_TRUE(useKernels(path));
            std::vector<double> ideal(expected.size());
            Lens(c.dist_factor).toIdeal(pixels.xs.data(), pixels.ys.data(),
                                        static_cast<int>(pixels.xs.size()), ideal.data());
            EXPECT_TRUE(sameBits(ideal, expected));
        }
    }
}

// Runs of every length from every start, so each split into lanes and a
// remainder is taken; nothing is written past the run.
TEST_F(IdealPixels, RunsOfAnyLengthAndStartWriteJustTheirPoints)
{
    const RadialCase &c = kRadialCases[3];
    Pixels pixels;
    for (int k = 0; k < 24; ++k) pixels.add(100 + 17 * k, 400 - 13 * k);
    const std::vector<double> expected = onePointAtATime(c.dist_factor, pixels);
    constexpr double kUntouched = -12345.0;
    for (Kernels path : pathsOfThisProcessor()) {
        ASSERT_TRUE(useKernels(path));
        for (int start = 0; start < 5; ++start)
            for (int count = 0; start + count <= 24; ++count) {
                SCOPED_TRACE(::testing::Message() << "kernels " << static_cast<int>(path) << ", start "
                                                  << start << ", count " << count);
                std::vector<double> ideal(2 * count + 2, kUntouched);
                Lens(c.dist_factor).toIdeal(&pixels.xs[start], &pixels.ys[start], count, ideal.data());
                const std::vector<double> run(expected.begin() + 2 * start,
                                              expected.begin() + 2 * (start + count));
                EXPECT_TRUE(sameBits({ideal.begin(), ideal.end() - 2}, run));
                EXPECT_EQ(ideal[2 * count], kUntouched);
                EXPECT_EQ(ideal[2 * count + 1], kUntouched);
            }
    }
}

TEST_F(IdealPixels, AFullLensModelMovesEachPixelAsItsOnePointInverse)
{
    ErrorText error;
    int       status = 0;
    const ARLensCamera camera = webcamLens();
    const auto model = LensModel::make(camera, error, status);
    ASSERT_NE(model, nullptr) << error.text();
    const Pixels pixels = frameAndMargin(camera.xsize, camera.ysize);
    std::vector<double> expected(2 * pixels.xs.size()), ideal(expected.size());
    for (size_t i = 0; i < pixels.xs.size(); ++i)
        model->toIdeal(pixels.xs[i], pixels.ys[i], expected[2 * i], expected[2 * i + 1]);
    Lens(*model).toIdeal(pixels.xs.data(), pixels.ys.data(), static_cast<int>(pixels.xs.size()),
                         ideal.data());
    EXPECT_TRUE(sameBits(ideal, expected));
}

}  // namespace
}  // namespace velmora

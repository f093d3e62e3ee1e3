// Lens distortion, resizing and decomposition of camera parameters.
#include <AR/param.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// f is the distortion coefficient, not a focal length, which is fixed at 700. dist_factor holds
// the centre x and y, the coefficient and the scale, in that order.
ARParam vgaCamera(double f)
{
    return {640, 480,
            {{700.0, 0.0, 320.0, 0.0}, {0.0, 700.0, 240.0, 0.0}, {0.0, 0.0, 1.0, 0.0}},
            {320.0, 240.0, f, 1.0}};
}

// Takes an observed point to its ideal position and back, and returns the distance missed in
// pixels. The way back is the closed formula checked in ModelFormula, so what is left over comes
// from the iterative inverse.
double roundTripError(const double dist[4], double x, double y)
{
    double ix, iy, ox, oy;
    arParamObserv2Ideal(dist, x, y, &ix, &iy);
    arParamIdeal2Observ(dist, ix, iy, &ox, &oy);
    return std::hypot(ox - x, oy - y);
}

TEST(Distortion, WithoutCoefficientBothWaysAreTheIdentity)
{
    // A zero coefficient with scale 1 leaves nothing to correct, so positions must come back
    // unchanged in both directions, fractional ones included.
    const double dist[4] = {320.0, 240.0, 0.0, 1.0};
    for (double x : {0.0, 17.25, 639.0})
        for (double y : {0.0, 240.0, 479.5}) {
            double ox, oy, ix, iy;
            arParamIdeal2Observ(dist, x, y, &ox, &oy);
            arParamObserv2Ideal(dist, x, y, &ix, &iy);
            EXPECT_DOUBLE_EQ(ox, x);
            EXPECT_DOUBLE_EQ(oy, y);
            EXPECT_DOUBLE_EQ(ix, x);
            EXPECT_DOUBLE_EQ(iy, y);
        }
}

TEST(Distortion, CentreMapsToItself)
{
    // Coefficient and scale are both far from neutral here. At the centre the offset is zero, so
    // neither may matter, and the zero radius must not upset the inverse. The results are compared
    // exactly, without a tolerance.
    const double dist[4] = {311.5, 250.25, 80.0, 0.9};
    double x, y;
    arParamIdeal2Observ(dist, 311.5, 250.25, &x, &y);
    EXPECT_EQ(x, 311.5);
    EXPECT_EQ(y, 250.25);
    arParamObserv2Ideal(dist, 311.5, 250.25, &x, &y);
    EXPECT_EQ(x, 311.5);
    EXPECT_EQ(y, 250.25);
}

TEST(Distortion, ModelFormula)
{
    // Scaled offset (50, -20) at s = 0.5: observed = centre + offset * (1 - f 1e-8 r^2).
    const double dist[4] = {100.0, 200.0, 400.0, 0.5};
    double ox, oy;
    arParamIdeal2Observ(dist, 200.0, 160.0, &ox, &oy);
    // The offset (100, -40) halves to (50, -20), so r^2 is 2900 and d is 1 - 4e-6 * 2900 = 0.9884.
    // The expected point is (149.42, 180.232).
    const double d = 1.0 - 400e-8 * (50.0 * 50.0 + 20.0 * 20.0);
    EXPECT_DOUBLE_EQ(ox, 100.0 + 50.0 * d);
    EXPECT_DOUBLE_EQ(oy, 200.0 - 20.0 * d);
}

TEST(Distortion, ThreeNewtonStepsInvertMildDistortionAcrossTheImage)
{
    // At the corners r is about 400, so 30e-8 * 160000 gives a shift of about 4.8 percent, the
    // most this image asks of the inverse.
    const double dist[4] = {320.0, 240.0, 30.0, 1.0};
    double worst = 0.0;
    for (int y = 0; y < 480; y += 3)
        for (int x = 0; x < 640; x += 3) worst = std::max(worst, roundTripError(dist, x, y));
    EXPECT_LT(worst, 1e-6);
    // The grid's rows end at 477, so the last corner pixel needs a check of its own.
    EXPECT_LT(roundTripError(dist, 639, 479), 1e-6);
}

TEST(Distortion, StrongDistortionIsNotConvergedNearTheCorners)
{
    // Near the centre r^2 is 200 and the correction only 0.0002, but at the corner it is about
    // 0.16. The lower bound below pins the fixed number of steps: a solver that iterated until it
    // converged would fail this test.
    const double dist[4] = {320.0, 240.0, 100.0, 1.0};
    EXPECT_LT(roundTripError(dist, 330, 250), 1e-9);
    EXPECT_GT(roundTripError(dist, 0, 0), 1e-3);
}

TEST(ChangeSize, HalvingScalesTwoRowsAndTheCentre)
{
    ARParam source = vgaCamera(30.0);
    // These two entries are zero in an ordinary camera. Setting them shows that the first row
    // scales in its skew column too, and that the third row is left alone in its last.
    source.mat[0][1] = 2.0;
    source.mat[2][3] = 5.0;
    ARParam half;
    ASSERT_EQ(arParamChangeSize(&source, 320, 240, &half), 0);
    EXPECT_EQ(half.xsize, 320);
    EXPECT_EQ(half.ysize, 240);
    for (int i = 0; i < 4; i++) {
        EXPECT_DOUBLE_EQ(half.mat[0][i], source.mat[0][i] / 2);
        EXPECT_DOUBLE_EQ(half.mat[1][i], source.mat[1][i] / 2);
        EXPECT_EQ(half.mat[2][i], source.mat[2][i]);
    }
    EXPECT_DOUBLE_EQ(half.dist_factor[0], 160.0);
    EXPECT_DOUBLE_EQ(half.dist_factor[1], 120.0);
    // The coefficient multiplies a squared radius. Halving the size quarters r^2, so f must grow
    // fourfold, 30 to 120, for the same relative shift. The scale in the next entry has no unit
    // and stays.
    EXPECT_DOUBLE_EQ(half.dist_factor[2], 120.0);
    EXPECT_EQ(half.dist_factor[3], 1.0);
}

TEST(ChangeSize, OnlyTheWidthRatioScales)
{
    ARParam source = vgaCamera(30.0);
    ARParam squashed;
    // The width is unchanged, so the ratio is 1 and the halved height must not touch the matrix or
    // the distortion centre.
    arParamChangeSize(&source, 640, 240, &squashed);
    EXPECT_EQ(squashed.ysize, 240);
    // With the height put back, comparing the whole record shows up a change in any other field.
    squashed.ysize = 480;
    EXPECT_EQ(std::memcmp(&squashed, &source, sizeof source), 0);
}

TEST(ChangeSize, WorksInPlace)
{
    ARParam camera = vgaCamera(30.0), copy;
    const ARParam original = camera;
    ARParam source = original;
    arParamChangeSize(&source, 1280, 960, &copy);
    // Source and target are one object. The ratio has to come from the old width: taken after
    // xsize is overwritten it would be 1, and the 700 would never become 1400.
    arParamChangeSize(&camera, 1280, 960, &camera);
    EXPECT_EQ(std::memcmp(&camera, &copy, sizeof camera), 0);
    EXPECT_DOUBLE_EQ(camera.mat[0][0], 1400.0);
}

// Huge but finite numbers would overflow when rescaled to a small frame.
TEST(ChangeSize, ACameraThatWouldOverflowIsRefusedAndTheTargetKept)
{
    ARParam camera = vgaCamera(0.0);
    camera.xsize = 16777856;
    // Going to width 320 divides the coefficient by (320 / 16777856)^2, about 3.6e-10, which gives
    // about 2.7e308, beyond the largest double.
    camera.dist_factor[2] = 1e299;
    ARParam target = vgaCamera(30.0);
    const ARParam before = target;
    EXPECT_EQ(arParamChangeSize(&camera, 320, 240, &target), -1);
    EXPECT_EQ(std::memcmp(&target, &before, sizeof target), 0);

    ARSParam stereo{};
    stereo.xsize = 16777856;
    stereo.dist_factorL[3] = stereo.dist_factorR[3] = 1.0;
    // Only the right camera overflows, and towards minus infinity, so a check of the left camera
    // or of positive values alone would miss it.
    stereo.dist_factorR[2] = -1e299;
    ARSParam stereo_target{};
    EXPECT_EQ(arsParamChangeSize(&stereo, 320, 240, &stereo_target), -1);
    EXPECT_EQ(stereo_target.xsize, 0);
}

TEST(ChangeSize, StereoScalesBothCamerasAndKeepsTheirTransform)
{
    ARSParam source{};
    source.xsize = 640;
    source.ysize = 480;
    const ARParam cam = vgaCamera(20.0);
    std::memcpy(source.matL, cam.mat, sizeof cam.mat);
    std::memcpy(source.matR, cam.mat, sizeof cam.mat);
    std::memcpy(source.dist_factorL, cam.dist_factor, sizeof cam.dist_factor);
    std::memcpy(source.dist_factorR, cam.dist_factor, sizeof cam.dist_factor);
    // A projection's fourth column is in pixel units in the first two rows, so it has to halve
    // with them, to -35000.
    source.matR[0][3] = -70000.0;
    // Every entry gets a different value, so a swapped or scaled one is noticed. The transform
    // between the cameras does not depend on the image size.
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) source.matL2R[j][i] = 0.1 * (j + 1) + 0.01 * i;
    ARSParam half;
    ASSERT_EQ(arsParamChangeSize(&source, 320, 240, &half), 0);
    EXPECT_EQ(std::memcmp(half.matL2R, source.matL2R, sizeof half.matL2R), 0);
    EXPECT_DOUBLE_EQ(half.matL[0][0], 350.0);
    EXPECT_DOUBLE_EQ(half.matR[0][3], -35000.0);
    EXPECT_DOUBLE_EQ(half.dist_factorL[2], 80.0);
    EXPECT_DOUBLE_EQ(half.dist_factorR[1], 120.0);
}

void expectNear(const double a[3][4], const double b[3][4], double tol)
{
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) EXPECT_NEAR(a[j][i], b[j][i], tol) << j << "," << i;
}

TEST(Decomposition, IntrinsicMatrixDecomposesIntoItselfAndIdentity)
{
    // The left 3 x 3 part is already upper triangular with a positive diagonal and a last entry of
    // 1, so nothing is left for the rotation or the translation.
    double source[3][4] = {{350, 0, 160, 0}, {0, 350, 120, 0}, {0, 0, 1, 0}};
    double cpara[3][4], trans[3][4];
    ASSERT_EQ(arParamDecompMat(source, cpara, trans), 0);
    const double identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    expectNear(cpara, source, 1e-12);
    expectNear(trans, identity, 1e-12);
}

TEST(Decomposition, RecomposesAndIgnoresSignAndScale)
{
    // K * [R | t] with a skewed K and a rotation about a tilted axis.
    const double c = std::cos(0.3), s = std::sin(0.3);
    const double R[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
    const double t[3] = {10, -20, 500};
    // A positive diagonal and a 1 in the last place make the factors unique, so the results can be
    // compared with K, R and t directly.
    const double K[3][3] = {{700, 3, 310}, {0, 690, 250}, {0, 0, 1}};
    double P[3][4];
    for (int r = 0; r < 3; r++) {
        for (int col = 0; col < 3; col++) {
            P[r][col] = 0;
            for (int k = 0; k < 3; k++) P[r][col] += K[r][k] * R[k][col];
        }
        P[r][3] = 0;
        // For the first row this gives 700 * 10 + 3 * -20 + 310 * 500 = 161940.
        for (int k = 0; k < 3; k++) P[r][3] += K[r][k] * t[k];
    }
    double cpara[3][4], trans[3][4];
    arParamDecompMat(P, cpara, trans);
    for (int r = 0; r < 3; r++) {
        for (int col = 0; col < 3; col++) {
            EXPECT_NEAR(cpara[r][col], K[r][col], 1e-9);
            EXPECT_NEAR(trans[r][col], R[r][col], 1e-12);
        }
        EXPECT_NEAR(trans[r][3], t[r], 1e-9);
        EXPECT_EQ(cpara[r][3], 0.0);
    }

    double negated[3][4], doubled[3][4], cpara2[3][4], trans2[3][4];
    // A projection matrix is defined only up to a factor, so both variants describe the same
    // camera. The negated one has a depth term of -500, yet must come back with +500.
    for (int r = 0; r < 3; r++)
        for (int col = 0; col < 4; col++) {
            negated[r][col] = -P[r][col];
            doubled[r][col] = 2 * P[r][col];
        }
    arParamDecompMat(negated, cpara2, trans2);
    expectNear(cpara2, cpara, 1e-12);
    expectNear(trans2, trans, 1e-12);
    arParamDecompMat(doubled, cpara2, trans2);
    expectNear(cpara2, cpara, 1e-9);
    expectNear(trans2, trans, 1e-12);
}

TEST(Decomposition, ZeroDepthTermKeepsSigns)
{
    // This is an ordinary intrinsic matrix times -1. With no translation the depth term is 0 and
    // cannot settle the sign, so the focal length comes out positive and the minus stays in the
    // rotation.
    double source[3][4] = {{-350, 0, -160, 0}, {0, -350, -120, 0}, {0, 0, -1, 0}};
    double cpara[3][4], trans[3][4];
    arParamDecompMat(source, cpara, trans);
    EXPECT_DOUBLE_EQ(trans[2][2], -1.0);
    EXPECT_DOUBLE_EQ(cpara[0][0], 350.0);
}

TEST(Decomposition, ParamRecordCopiesSizeAndDistortion)
{
    // The target starts zeroed, so the size and distortion checked below can only come from the
    // call.
    ARParam camera = vgaCamera(12.5), intrinsic{};
    double trans[3][4];
    ASSERT_EQ(arParamDecomp(&camera, &intrinsic, trans), 0);
    EXPECT_EQ(intrinsic.xsize, 640);
    EXPECT_EQ(intrinsic.ysize, 480);
    EXPECT_EQ(std::memcmp(intrinsic.dist_factor, camera.dist_factor, sizeof camera.dist_factor), 0);
    expectNear(intrinsic.mat, camera.mat, 1e-12);
}

}  // namespace

namespace {

TEST(StereoDecomposition, LeftToRightTransformOfAPair)
{
    // Right camera: the left one moved 60 mm along x (a point's x shrinks by 60).
    double matL[3][4] = {{700, 0, 320, 0}, {0, 700, 240, 0}, {0, 0, 1, 0}};
    // With equal intrinsics, a shift of -60 along x puts 700 * -60 = -42000 in the first row's
    // last column.
    double matR[3][4] = {{700, 0, 320, -700 * 60.0}, {0, 700, 240, 0}, {0, 0, 1, 0}};
    double cparaL[3][4], cparaR[3][4], l2r[3][4];
    ASSERT_EQ(arsParamGetMat(matL, matL, cparaL, cparaR, l2r), 0);
    const double identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    expectNear(l2r, identity, 1e-12);

    ASSERT_EQ(arsParamGetMat(matL, matR, cparaL, cparaR, l2r), 0);
    const double shifted[3][4] = {{1, 0, 0, -60}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    expectNear(l2r, shifted, 1e-9);
    expectNear(cparaR, matL, 1e-9);
}

}  // namespace

// OpenGL matrices from camera matrices and transforms, checked against
// projections computed here by hand; no window needed.
#include <AR/gsub.h>
#include <gtest/gtest.h>

#include <array>

namespace velmora {
namespace {

using Vec4 = std::array<double, 4>;

Vec4 times(const double m[16], const Vec4 &v)
{
    Vec4 out{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) out[r] += m[c * 4 + r] * v[c];
    }
    return out;
}

TEST(Projection, TransformBecomesColumnMajorModelview)
{
    double para[3][4] = {{0.0, -1.0, 0.0, 10.0}, {1.0, 0.0, 0.0, -20.0}, {0.0, 0.0, 1.0, 300.0}};
    double gl[16];
    argConvGlpara(para, gl);
    const double expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, -20, 300, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(gl[i], expected[i]) << i;
}

struct CameraCase {
    double fx, fy, skew, cx, cy;
    int width, height;
};
const CameraCase kCameras[] = {
    {700.0, 700.0, 0.0, 320.0, 240.0, 640, 480},
    {650.0, 610.0, 0.0, 301.5, 255.25, 640, 480},
    {1200.0, 1190.0, 3.0, 950.0, 530.0, 1920, 1080},
};

// A camera point (x, y, z) with gnear <= z <= gfar lands at normalised device
// coordinates (2u/w - 1, 2v/h - 1) where (u, v) is its pixel, at depth -1 on
// the near plane and +1 on the far one.
TEST(Projection, CameraPointLandsOnItsPixelAndDepthSpansNearToFar)
{
    for (const CameraCase &c : kCameras) {
        ARParam camera{c.width, c.height,
                       {{c.fx, c.skew, c.cx, 0.0}, {0.0, c.fy, c.cy, 0.0}, {0.0, 0.0, 1.0, 0.0}},
                       {c.cx, c.cy, 0.0, 1.0}};
        double m[16];
        argConvGLcpara(&camera, 50.0, 5000.0, m);
        for (const Vec4 &p : {Vec4{0, 0, 50, 1}, Vec4{-40, 25, 700, 1}, Vec4{300, -200, 5000, 1}}) {
            const Vec4 clip = times(m, p);
            const double u = (c.fx * p[0] + c.skew * p[1]) / p[2] + c.cx;
            const double v = c.fy * p[1] / p[2] + c.cy;
            EXPECT_NEAR(clip[3], p[2], 1e-9);
            EXPECT_NEAR(clip[0] / clip[3], 2.0 * u / c.width - 1.0, 1e-9);
            EXPECT_NEAR(clip[1] / clip[3], 2.0 * v / c.height - 1.0, 1e-9);
        }
        EXPECT_NEAR(times(m, {10, 10, 50, 1})[2] / 50.0, -1.0, 1e-9);
        EXPECT_NEAR(times(m, {10, 10, 5000, 1})[2] / 5000.0, 1.0, 1e-9);
    }
}

// A camera that is moved and turned: its matrix K [R | t] still projects a
// world point onto its pixel.
TEST(Projection, CameraWithRotationAndTranslationProjectsWorldPoints)
{
    const double K[3][3] = {{700, 0, 320}, {0, 700, 240}, {0, 0, 1}};
    const double Rt[3][4] = {{0.8, 0.0, -0.6, 30.0}, {0.0, 1.0, 0.0, -15.0}, {0.6, 0.0, 0.8, 100.0}};
    ARParam camera{640, 480, {}, {320, 240, 0, 1}};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            for (int k = 0; k < 3; k++) camera.mat[r][c] += 2.0 * K[r][k] * Rt[k][c];
        }
    }
    double m[16];
    argConvGLcpara(&camera, 50.0, 5000.0, m);
    const Vec4 world{40.0, -30.0, 800.0, 1.0};
    double image[3] = {};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) image[r] += camera.mat[r][c] * world[c];
    }
    const Vec4 clip = times(m, world);
    EXPECT_NEAR(clip[0] / clip[3], 2.0 * (image[0] / image[2]) / 640 - 1.0, 1e-9);
    EXPECT_NEAR(clip[1] / clip[3], 2.0 * (image[1] / image[2]) / 480 - 1.0, 1e-9);
}

}  // namespace
}  // namespace velmora

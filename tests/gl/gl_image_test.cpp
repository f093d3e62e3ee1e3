// The camera image in a real window: pixel transfer lands pixel for pixel, the
// texture meshes show the same picture, and with lens distortion they undo it.
#include <GL/gl.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gl_display.h"
#include "render.h"

namespace velmora {
namespace {

constexpr Rgb kClearColour = {255, 0, 255};

ARParam cameraOfSize(int width, int height, double distortion_f = 0.0)
{
    ARParam camera = ourCamera(distortion_f);
    ARParam sized;
    arParamChangeSize(&camera, width, height, &sized);
    return sized;
}

class ImageDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!startDisplay(why)) GTEST_SKIP() << why;
        argDrawMode = 1;
        argTexmapMode = 1;
    }

    void open(ARParam camera, double zoom = 1.0, int xwin = 0, int ywin = 0)
    {
        argInit(&camera, zoom, 0, xwin, ywin, 0);
        settleWindow();
    }

    static void clear()
    {
        argDrawMode2D();
        glClearColor(kClearColour[0] / 255.0f, kClearColour[1] / 255.0f, kClearColour[2] / 255.0f,
                     1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // What the window shows after drawing `frame` into (xwin, ywin) in `mode`.
    static RgbImage shown(RgbImage &frame, int mode, int xwin = 0, int ywin = 0)
    {
        clear();
        argDrawMode = mode;
        argDispImage(frame.pixels.data(), xwin, ywin);
        return readBackBuffer();
    }
};

struct Placement {
    double zoom;
    int grid_x, grid_y;   // sub-windows in argInit
    int xwin, ywin;       // target
    int left, top;        // where its top-left pixel lands, window pixels from the top
    int scale;            // window pixels per frame pixel
};

// 320 x 240 frames: the main area at zoom 1 and 2, sub-windows (half the zoom).
const Placement kPlacements[] = {
    {1.0, 0, 0, 0, 0, 0, 0, 1},
    {2.0, 0, 0, 0, 0, 0, 0, 2},
    {2.0, 2, 1, 2, 1, 320, 480, 1},
    {2.0, 2, 2, 1, 2, 0, 720, 1},
    {2.0, 3, 3, 3, 2, 640, 720, 1},   // 3 x 3 is cut to 3 x 2
};

TEST_F(ImageDisplay, PixelTransferLandsPixelForPixelTopRowAtTheTop)
{
    RgbImage frame = codedFrame(320, 240);
    for (const Placement &p : kPlacements) {
        SCOPED_TRACE(testing::Message() << "zoom " << p.zoom << " target " << p.xwin << ","
                                        << p.ywin);
        open(cameraOfSize(320, 240), p.zoom, p.grid_x, p.grid_y);
        const RgbImage window = shown(frame, 0, p.xwin, p.ywin);
        int wrong = 0;
        for (int y = 0; y < 240 * p.scale; y++) {
            for (int x = 0; x < 320 * p.scale; x++) {
                wrong += pixelAt(window, p.left + x, p.top + y) !=
                         pixelAt(frame, x / p.scale, y / p.scale);
            }
        }
        EXPECT_EQ(wrong, 0);
        if (p.left > 0) {
            EXPECT_EQ(pixelAt(window, p.left - 1, p.top), kClearColour);
        }
        if (p.top > 0) {
            EXPECT_EQ(pixelAt(window, p.left, p.top - 1), kClearColour);
        }
    }
}

// Pixels of `a` and `b` that differ, away from the 16-pixel block edges of a
// block frame drawn at window offset (left, top) with `scale` pixels a pixel.
int differencesAwayFromBlockEdges(const RgbImage &a, const RgbImage &b, int width, int height,
                                  int left = 0, int top = 0, int scale = 1)
{
    constexpr int kMargin = 2;
    int wrong = 0;
    for (int y = 0; y < height * scale; y++) {
        for (int x = 0; x < width * scale; x++) {
            const int fx = x / scale % 16, fy = y / scale % 16;
            if (fx < kMargin || fx >= 16 - kMargin || fy < kMargin || fy >= 16 - kMargin) continue;
            wrong += pixelAt(a, left + x, top + y) != pixelAt(b, left + x, top + y);
        }
    }
    return wrong;
}

struct TextureCase {
    int width, height;
    int texmap_mode;
};
const TextureCase kTextureCases[] = {
    {320, 240, 0}, {320, 240, 1}, {640, 480, 0}, {640, 480, 1}, {300, 200, 0}, {300, 200, 1},
};

TEST_F(ImageDisplay, TextureWithoutDistortionShowsThePixelTransferPicture)
{
    for (const TextureCase &c : kTextureCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " texmap "
                                        << c.texmap_mode);
        open(cameraOfSize(c.width, c.height));
        RgbImage frame = blockFrame(c.width, c.height);
        argTexmapMode = c.texmap_mode;
        const RgbImage observed = shown(frame, 0);
        const RgbImage textured = shown(frame, 1);
        EXPECT_EQ(differencesAwayFromBlockEdges(observed, textured, c.width, c.height), 0);
    }
}

}  // namespace
}  // namespace velmora

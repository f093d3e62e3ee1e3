// The window, its layout and the drawing modes, in a real window on a private
// X server.
#include <GL/gl.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "gl_display.h"
#include "render.h"

namespace velmora {
namespace {

using Viewport = std::array<GLint, 4>;

// GL counts y up from the window's bottom edge, which is why a main area at the top of a taller
// window has a nonzero y in the expectations below.
Viewport currentViewport()
{
    Viewport v;
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

class Window : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so without a display no test
    // reaches a GL or GLUT call.
    void SetUp() override
    {
        std::string why;
        if (!startDisplay(why)) GTEST_SKIP() << why;
    }
    // Taking camera by value lets tests pass const or temporary cameras although argInit wants a
    // plain pointer. full is argInit's third argument but comes last here so that it can default
    // to 0.
    static void open(ARParam camera, double zoom, int xwin, int ywin, int hmd, int full = 0)
    {
        argInit(&camera, zoom, full, xwin, ywin, hmd);
        settleWindow();
    }
};

struct LayoutCase {
    int width, height;
    double zoom;
    int xwin, ywin, hmd;
    int mini_x, mini_y;            // grid kept
    int win_width, win_height;
    Viewport sub_window_1_1;       // 3D viewport of sub-window (1, 1)
};
// Sub-windows are half the main area each way and sit in rows beneath it. The 3 x 2 case is thus 3
// * 320 = 960 wide and 480 + 2 * 240 = 960 high, with sub-window (1, 1) at y = 960 - 480 - 240 =
// 240. In the 1 x 2 case the grid is just 160 wide, so the main area's 320 sets the window width.
const LayoutCase kLayouts[] = {
    {640, 480, 1.0, 0, 0, 0, 0, 0, 640, 480, {}},                        // the zoomed image
    {320, 240, 1.5, 0, 0, 0, 0, 0, 480, 360, {}},
    {640, 480, 1.0, 3, 4, 0, 3, 2, 960, 960, {0, 240, 320, 240}},       // 12 > 8: 3 x 2
    {320, 240, 1.0, 10, 1, 0, 8, 1, 1280, 360, {0, 0, 160, 120}},       // 10 x 1: 8 x 1
    {320, 240, 1.0, 1, 2, 0, 1, 2, 320, 480, {0, 120, 160, 120}},       // narrower grid
    {320, 240, 2.0, 3, 1, 1, 3, 1, 960, 720, {0, 0, 320, 240}},         // head-mounted: 640 x 480
};

TEST_F(Window, LayoutFollowsCameraZoomAndGrid)
{
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " zoom " << c.zoom
                                        << " grid " << c.xwin << "x" << c.ywin);
        open(cameraOfSize(c.width, c.height), c.zoom, c.xwin, c.ywin, c.hmd);
        EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), c.win_width);
        EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), c.win_height);
        argDrawMode2D();
        EXPECT_EQ(currentViewport(), (Viewport{0, 0, c.win_width, c.win_height}));
        int hmd, mini_x, mini_y;
        ARGMouseFunc mouse;
        ARGKeyFunc key;
        ARGMainFunc main_func;
        argInqSetting(&hmd, &mini_x, &mini_y, &mouse, &key, &main_func);
        EXPECT_EQ(hmd, c.hmd);
        EXPECT_EQ(mini_x, c.mini_x);
        EXPECT_EQ(mini_y, c.mini_y);
        argDraw3dCamera(0, 0);
        // The main area hangs from the top of the window, so its y is the height left below it:
        // 960 - 480 = 480 in the 3 x 2 case, and 0 when the window holds just the image.
        const int w = int(c.zoom * c.width), h = int(c.zoom * c.height);
        EXPECT_EQ(currentViewport(), (Viewport{0, c.win_height - h, w, h}));
        // Cases without a grid leave sub_window_1_1 at zeros, so there is nothing to compare.
        if (c.mini_x > 0) {
            argDraw3dCamera(1, 1);
            EXPECT_EQ(currentViewport(), c.sub_window_1_1);
        }
    }
}

TEST_F(Window, FullScreen2DCoversTheScreenWhileTheImageKeepsItsSize)
{
    open(cameraOfSize(320, 240), 1.0, 0, 0, 0, 1);
    const int screen_w = glutGet(GLUT_SCREEN_WIDTH), screen_h = glutGet(GLUT_SCREEN_HEIGHT);
    argDrawMode2D();
    EXPECT_EQ(currentViewport(), (Viewport{0, 0, screen_w, screen_h}));
    argDraw3dCamera(0, 0);
    EXPECT_EQ(currentViewport(), (Viewport{0, screen_h - 240, 320, 240}));
    glutDestroyWindow(glutGetWindow());   // it would cover the windows of later tests
}

// Centre of the pixels of one colour, window pixels from the top left.
bool centreOf(const RgbImage &image, const Rgb &colour, double &x, double &y)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int r = 0; r < image.height; r++) {
        for (int c = 0; c < image.width; c++) {
            // The match is exact: a blended edge pixel would not count.
            if (pixelAt(image, c, r) != colour) continue;
            sx += c;
            sy += r;
            n++;
        }
    }
    // Returning here avoids dividing by zero and leaves x and y unset, so callers must test the
    // result before reading them.
    if (n == 0) return false;
    x = sx / n;
    y = sy / n;
    return true;
}

// A small square at camera point (X, Y, Z), drawn through the camera
// projection, centres on the pixel the camera matrix gives, in the main area
// and in a sub-window.
TEST_F(Window, CameraProjectionPutsA3DPointOnItsPixel)
{
    ARParam camera{640, 480, {{650.0, 0.0, 300.0, 0.0}, {0.0, 620.0, 260.0, 0.0}, {0, 0, 1, 0}},
                   {300.0, 260.0, 0.0, 1.0}};
    open(camera, 1.0, 2, 1, 0);
    struct Point { double x, y, z; };
    for (const Point &p : {Point{0, 0, 500}, Point{-120, 80, 700}, Point{200, -150, 1200}}) {
        // For (-120, 80, 700) this gives u = 188.6 and v = 330.9. Sub-window (2, 1) shows the same
        // point at half scale from (320, 480), so at about (414.3, 645.4).
        const double u = 650.0 * p.x / p.z + 300.0, v = 620.0 * p.y / p.z + 260.0;
        struct Target { int xwin, ywin; double left, top, scale; };
        for (const Target &t : {Target{0, 0, 0, 0, 1.0}, Target{2, 1, 320, 480, 0.5}}) {
            SCOPED_TRACE(testing::Message() << "point " << p.x << "," << p.y << "," << p.z
                                            << " target " << t.xwin << "," << t.ywin);
            argDrawMode2D();
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            argDrawMode3D();
            argDraw3dCamera(t.xwin, t.ywin);
            glMatrixMode(GL_MODELVIEW);
            // A half side of 3z / 650 projects to 650 * half / z = 3 pixels at any depth, so far
            // points stay as easy to find as near ones.
            const double half = 3.0 * p.z / 650.0;   // about 6 pixels across
            glColor3f(1.0f, 0.0f, 0.0f);
            glBegin(GL_QUADS);
            glVertex3d(p.x - half, p.y - half, p.z);
            glVertex3d(p.x + half, p.y - half, p.z);
            glVertex3d(p.x + half, p.y + half, p.z);
            glVertex3d(p.x - half, p.y + half, p.z);
            glEnd();
            double x, y;
            ASSERT_TRUE(centreOf(readBackBuffer(), {255, 0, 0}, x, y));
            // One pixel of tolerance absorbs rasterisation and the half pixel between a pixel's
            // index and its centre.
            EXPECT_NEAR(x, t.left + t.scale * u, 1.0);
            EXPECT_NEAR(y, t.top + t.scale * v, 1.0);
        }
    }
}

TEST_F(Window, EyeProjectionsWaitForTheHeadMountedParameters)
{
    const ARParam camera = cameraOfSize(640, 480);
    open(camera, 1.0, 0, 0, 1);
    // An arbitrary viewport serves as a marker: if either eye call did anything before the
    // parameters are loaded, it would be replaced.
    glViewport(1, 2, 3, 4);
    argDraw3dLeft();
    argDraw3dRight();
    EXPECT_EQ(currentViewport(), (Viewport{1, 2, 3, 4}));

    ARParam left = camera, right = camera;
    // This shifts u by -42000 / z, 60 pixels to the left at depth 700, and makes the right
    // projection differ from the left one.
    right.mat[0][3] = -700.0 * 60.0;   // 60 mm to the right
    argLoadHMDparam(&left, &right);
    double expected[16], loaded[16];
    argConvGLcpara(&right, 50.0, 5000.0, expected);
    argDraw3dRight();
    EXPECT_EQ(currentViewport(), (Viewport{0, 0, 640, 480}));
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    GLint func, ref;
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    glGetIntegerv(GL_STENCIL_REF, &ref);
    EXPECT_EQ(func, GL_EQUAL);
    EXPECT_EQ(ref, 2);
    glGetDoublev(GL_PROJECTION_MATRIX, loaded);
    // The tolerance is relative because the entries differ widely in size, and it leaves room for
    // a GL that stores floats. Where the expected entry is 0 the loaded one must be exactly 0.
    for (int i = 0; i < 16; i++) EXPECT_NEAR(loaded[i], expected[i], 1e-6 * std::abs(expected[i]));
    argDraw2dLeft();
    glGetIntegerv(GL_STENCIL_REF, &ref);
    EXPECT_EQ(ref, 1);
    argDrawMode2D();
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

// What the first turns of the event loop showed the per-frame callback.
struct LoopRecord {
    int calls = 0;
    bool both_buffers_black = false;
    std::array<GLint, 2> stencil_of_bottom_rows{};   // main area of a head-mounted window
    ARGMainFunc registered = nullptr;
};
// The loop callback takes no arguments, so perFrame can report only through this global; runLoop
// resets it before each loop.
LoopRecord record;

bool allBlack(GLenum buffer)
{
    glReadBuffer(buffer);
    // A row is 64 * 3 = 192 bytes, a multiple of GL's default pack alignment of 4, so the rows
    // arrive without padding and fill the vector exactly.
    std::vector<uint8_t> pixels(64 * 64 * 3);
    glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 0; });
}

void perFrame()
{
    // Only the first call inspects the buffers, while they still show what argMainLoop left in
    // them.
    if (record.calls++ == 0) {
        record.both_buffers_black = allBlack(GL_FRONT) && allBlack(GL_BACK);
        // Takes the main area as 480 rows at the top of the window, so bottom is its lowest row.
        // Only the head-mounted test looks at the two stencil values.
        const GLint bottom = glutGet(GLUT_WINDOW_HEIGHT) - 480;
        glReadPixels(10, bottom, 1, 1, GL_STENCIL_INDEX, GL_INT, &record.stencil_of_bottom_rows[0]);
        glReadPixels(10, bottom + 1, 1, 1, GL_STENCIL_INDEX, GL_INT,
                     &record.stencil_of_bottom_rows[1]);
        int hmd, mini_x, mini_y;
        ARGMouseFunc mouse;
        ARGKeyFunc key;
        argInqSetting(&hmd, &mini_x, &mini_y, &mouse, &key, &record.registered);
    }
    if (record.calls == 3) glutLeaveMainLoop();   // idle turns keep calling
}

void paintBothBuffersWhite()
{
    // Each pass whitens the back buffer and swaps it forward, so after two passes both are white.
    // Otherwise a buffer that was black from the start would pass as cleared.
    for (int i = 0; i < 2; i++) {
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        argSwapBuffers();
    }
}

// Leaving GLUT's loop ends GLUT, so each of these tests needs a process of its
// own, as ctest gives it.
LoopRecord runLoop(int hmd)
{
    ARParam camera = cameraOfSize(320, 240);
    argInit(&camera, 1.0, 0, 0, 0, hmd);
    settleWindow();
    paintBothBuffersWhite();
    record = {};
    argMainLoop(nullptr, nullptr, perFrame);
    return record;
}

TEST_F(Window, MainLoopClearsBothBuffersThenRunsTheCallbackWhenIdle)
{
    const LoopRecord seen = runLoop(0);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_TRUE(seen.both_buffers_black);
    EXPECT_EQ(seen.registered, &perFrame);
}

TEST_F(Window, HeadMountedLoopMarksTheMainAreaRowsForAlternateEyes)
{
    const LoopRecord seen = runLoop(1);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_TRUE(seen.both_buffers_black);
    // These values match the stencil references of the eye modes, 1 for left and 2 for right, so a
    // GL_EQUAL test lets each eye draw on its own rows.
    EXPECT_EQ(seen.stencil_of_bottom_rows, (std::array<GLint, 2>{1, 2}));
}

void leaveLoop(int) { glutLeaveMainLoop(); }

TEST_F(Window, MainLoopRunsWithoutAnyCallback)
{
    open(cameraOfSize(320, 240), 1.0, 0, 0, 0);
    // With no callback to end the loop, the timer has to, and it must be set first because
    // argMainLoop returns only once the loop has ended.
    glutTimerFunc(800, leaveLoop, 0);
    argMainLoop(nullptr, nullptr, nullptr);
    SUCCEED() << "the loop ran and ended";
}

}  // namespace
}  // namespace velmora

#include "gl_display.h"

#include <GL/gl.h>
#include <GL/freeglut.h>

#include <algorithm>
#include <memory>
#include <string>

#include "private_display.h"
#include "render.h"

// Under AddressSanitizer the leak check stays off in these tests: it stops
// every thread at exit, and stopping Mesa's rasteriser threads while they wind
// down now and then crashes the checker itself. What the display layer keeps
// lives in GL objects and static arrays, not on the heap; every other check
// stays on.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace velmora {

bool startDisplay(std::string &why)
{
    static std::unique_ptr<PrivateDisplay> display;
    if (!display) display = std::make_unique<PrivateDisplay>();
    if (!display->ok()) {
        why = display->error();
        return false;
    }
    static bool glut_started = false;
    if (glut_started && !glutGet(GLUT_INIT_STATE)) {
        why = "an earlier test of this process left GLUT's main loop, which ends GLUT; "
              "run each test in a process of its own (ctest does)";
        return false;
    }
    if (!glut_started) {
        glut_started = true;
        int argc = 1;
        char name[] = "gl_test";
        char *argv[] = {name, nullptr};
        glutInit(&argc, argv);
        // A test ends its main loop with glutLeaveMainLoop and goes on.
        glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    }
    return true;
}

ARParam cameraOfSize(int width, int height, double distortion_f)
{
    ARParam camera = ourCamera(distortion_f);
    ARParam sized;
    arParamChangeSize(&camera, width, height, &sized);
    return sized;
}

void settleWindow()
{
    glutDisplayFunc([] {});   // GLUT wants one before it handles the window's events
    for (int i = 0; i < 5; i++) glutMainLoopEvent();
}

RgbImage readBackBuffer()
{
    RgbImage image;
    image.width = glutGet(GLUT_WINDOW_WIDTH);
    image.height = glutGet(GLUT_WINDOW_HEIGHT);
    std::vector<uint8_t> bottom_up(size_t(image.width) * image.height * 3);
    glFinish();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    image.pixels.resize(bottom_up.size());
    const size_t row = size_t(image.width) * 3;
    for (int y = 0; y < image.height; y++) {
        std::copy_n(&bottom_up[(image.height - 1 - y) * row], row, &image.pixels[y * row]);
    }
    return image;
}

Rgb pixelAt(const RgbImage &image, int x, int y)
{
    const uint8_t *p = &image.pixels[(size_t(y) * image.width + x) * 3];
    return {p[0], p[1], p[2]};
}

RgbImage codedFrame(int width, int height)
{
    RgbImage frame{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint8_t *p = &frame.pixels[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x >> 8) * 16 + (y >> 8) * 64 + 7);
        }
    }
    return frame;
}

RgbImage blockFrame(int width, int height)
{
    RgbImage frame{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const int bx = x / 16, by = y / 16;
            uint8_t *p = &frame.pixels[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(bx * 37 % 256);
            p[1] = uint8_t(by * 53 % 256);
            p[2] = uint8_t((bx + by) % 2 ? 200 : 40);
        }
    }
    return frame;
}

}  // namespace velmora

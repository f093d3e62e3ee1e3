// The camera image in a real window: pixel transfer lands pixel for pixel, the
// texture meshes show the same picture, and with lens distortion they undo it.
#include <GL/gl.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "gl_display.h"
#include "render.h"

namespace velmora {
namespace {

// Draws synthetic frames into a GLUT window through the display layer, reads the back buffer and
// compares pixels. Drawing with argDrawMode 0 is first checked exactly against the source frame;
// its picture then serves as the reference for drawing with argDrawMode 1. The fixture's open()
// must come before anything is drawn, and shown() clears, draws and reads in one step. Distorted
// scenes are judged instead by where the marker's true edges fall. argDrawMode and argTexmapMode
// are globals shared by the tests, so SetUp puts them back to 1.
constexpr Rgb kClearColour = {255, 0, 255};

class ImageDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without
        // a usable display reports a skip instead of a failure.
        if (!startDisplay(why)) GTEST_SKIP() << why;
        argDrawMode = 1;
        argTexmapMode = 1;
    }

    void open(ARParam camera, double zoom = 1.0, int xwin = 0, int ywin = 0)
    {
        // argInit makes the window, and settleWindow then lets GLUT map and size it;
        // readBackBuffer takes its dimensions from GLUT, so reading before that could use a stale
        // size.
        argInit(&camera, zoom, 0, xwin, ywin, 0);
        settleWindow();
    }

    static void clear()
    {
        argDrawMode2D();
        // Magenta marks pixels nothing was drawn on. It cannot be mistaken for frame content: blue
        // is 200 or 40 in a block frame, 55 or 215 in its inverse, and at most 23 in a 320 x 240
        // coded frame, but 255 here.
        glClearColor(kClearColour[0] / 255.0f, kClearColour[1] / 255.0f, kClearColour[2] / 255.0f,
                     1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // What the window shows after drawing `frame` into (xwin, ywin) in `mode`.
    static RgbImage shown(RgbImage &frame, int mode, int xwin = 0, int ywin = 0)
    {
        clear();
        // The mode stays set after the call, so a test that later draws directly must choose its
        // own. The picture is read before any buffer swap, while the back buffer still holds it.
        argDrawMode = mode;
        argDispImage(frame.pixels.data(), xwin, ywin);
        return readBackBuffer();
    }
};

struct Placement {
    double zoom;
    int grid_x, grid_y;   // sub-windows in argInit
    // 0,0 is the main area; sub-windows count from 1 in both directions.
    int xwin, ywin;       // target
    // At zoom 2 a 320 x 240 frame fills a main area of 640 x 480, and the sub-windows below it are
    // 320 x 240. Target 2,1 therefore starts at (320, 480), and target 3,2 at (640, 480 + 240) =
    // (640, 720).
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
    // Red and green repeat every 256 pixels, but blue carries the higher bits of x and y, so a
    // shift by a whole 256 pixels is caught too.
    RgbImage frame = codedFrame(320, 240);
    for (const Placement &p : kPlacements) {
        SCOPED_TRACE(testing::Message() << "zoom " << p.zoom << " target " << p.xwin << ","
                                        << p.ywin);
        open(cameraOfSize(320, 240), p.zoom, p.grid_x, p.grid_y);
        const RgbImage window = shown(frame, 0, p.xwin, p.ywin);
        int wrong = 0;
        for (int y = 0; y < 240 * p.scale; y++) {
            for (int x = 0; x < 320 * p.scale; x++) {
                // Integer division maps a scale x scale group of window pixels to one frame pixel:
                // at scale 2, window columns 6 and 7 both compare with frame column 3.
                wrong += pixelAt(window, p.left + x, p.top + y) !=
                         pixelAt(frame, x / p.scale, y / p.scale);
            }
        }
        EXPECT_EQ(wrong, 0);
        // The neighbours just left of and above the target must still be clear, which catches a
        // picture that spills over. A target at the window's edge has no such neighbour.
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
            // Positions are taken in frame pixels from the target's corner: at scale 2, x = 37 is
            // frame column 18, position 2 of its block, and is judged. Positions 2 to 13 count;
            // the two at either end are left out because filtering may blend neighbouring blocks
            // there.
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

// With no distortion the texture mesh has nothing to correct, so both ways of drawing must agree
// inside the blocks.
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

TEST_F(ImageDisplay, EachTargetAndTexmapModeKeepsItsOwnMeshAndNewFramesShow)
{
    open(cameraOfSize(320, 240), 2.0, 2, 2);
    struct Target { int xwin, ywin, left, top, scale; };
    const Target targets[] = {{0, 0, 0, 0, 2}, {1, 1, 0, 480, 1}, {2, 2, 320, 720, 1}};
    RgbImage frames[] = {blockFrame(320, 240), blockFrame(320, 240)};
    // Works on single channel bytes. 255 - v differs from v for every byte, so a stale texture
    // from the first frame cannot pass for the second.
    for (auto &pixel : frames[1].pixels) pixel = uint8_t(255 - pixel);
    // Mode 0 comes round again after mode 1, so a mesh overwritten by the other mode would show on
    // the return.
    for (int texmap_mode : {0, 1, 0}) {
        argTexmapMode = texmap_mode;
        for (RgbImage &frame : frames) {
            for (const Target &t : targets) {
                SCOPED_TRACE(testing::Message() << "texmap " << texmap_mode << " target "
                                                << t.xwin << "," << t.ywin);
                const RgbImage observed = shown(frame, 0, t.xwin, t.ywin);
                const RgbImage textured = shown(frame, 1, t.xwin, t.ywin);
                EXPECT_EQ(differencesAwayFromBlockEdges(observed, textured, 320, 240, t.left,
                                                        t.top, t.scale),
                          0);
                if (t.top > 0) {
                    EXPECT_EQ(pixelAt(textured, t.left, t.top - 1), kClearColour)
                        << "drawn outside its target";
                }
            }
        }
    }
}

// A pair outside the grid has no cache entry: nothing is drawn and the caller
// is told once.
TEST_F(ImageDisplay, APairTheWindowDoesNotHaveDrawsNothing)
{
    // The grid has columns 1 and 2 and the single row 1. The pairs below miss it by column, by
    // mixing a sub-window column with row 0, by row, and by both.
    open(cameraOfSize(320, 240), 1.0, 2, 1);
    RgbImage frame = blockFrame(320, 240);
    // Capture starts after the window is open, so output from opening it cannot upset the exact
    // comparison at the end.
    testing::internal::CaptureStdout();
    for (int mode : {1, 0}) {
        for (auto display : {argDispImage, argDispHalfImage}) {
            clear();
            argDrawMode = mode;
            display(frame.pixels.data(), 3, 1);
            display(frame.pixels.data(), 2, 0);
            display(frame.pixels.data(), 1, 2);
            display(frame.pixels.data(), 8, 8);   // far past the caches' ten entries
            const RgbImage window = readBackBuffer();
            int drawn = 0;
            for (int y = 0; y < window.height; y++) {
                for (int x = 0; x < window.width; x++) drawn += pixelAt(window, x, y) != kClearColour;
            }
            EXPECT_EQ(drawn, 0) << "mode " << mode;
        }
    }
    // Sixteen refused calls leave one line, and it names the first: argDispImage with (3,1).
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "argDispImage: this window has no target (3,1); nothing drawn\n");
}

TEST_F(ImageDisplay, ANewCameraOfAnotherSizeGetsAMeshOfItsOwn)
{
    // Going back to 320 after 640 catches a mesh kept from the wrong camera in either direction.
    for (int width : {320, 640, 320}) {
        const int height = width * 3 / 4;
        SCOPED_TRACE(width);
        open(cameraOfSize(width, height));
        RgbImage frame = blockFrame(width, height);
        const RgbImage observed = shown(frame, 0);
        const RgbImage textured = shown(frame, 1);
        EXPECT_EQ(differencesAwayFromBlockEdges(observed, textured, width, height), 0);
    }
}

TEST_F(ImageDisplay, HalfFrameFillsTheTargetLikeAFullFrame)
{
    RgbImage full = blockFrame(640, 480);
    RgbImage half{320, 240, std::vector<uint8_t>(320 * 240 * 3)};
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) {
            // Takes every second pixel of every second row: half (x, y) is full (2x, 2y), so a
            // 16-pixel block becomes 8 pixels wide and regains its size when stretched over the
            // target.
            std::copy_n(&full.pixels[(size_t(2 * y) * 640 + 2 * x) * 3], 3,
                        &half.pixels[(size_t(y) * 320 + x) * 3]);
        }
    }
    open(cameraOfSize(640, 480), 1.0, 2, 1);
    // Both references are taken first, since shown() clears the whole window. The loop then draws
    // both targets into one picture, so one that disturbs the other is caught.
    const RgbImage expected = shown(full, 0);
    const RgbImage expected_sub = shown(full, 0, 2, 1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        clear();
        argDrawMode = mode;
        argDispHalfImage(half.pixels.data(), 0, 0);
        argDispHalfImage(half.pixels.data(), 2, 1);
        const RgbImage window = readBackBuffer();
        EXPECT_EQ(differencesAwayFromBlockEdges(expected, window, 640, 480), 0);
        EXPECT_EQ(differencesAwayFromBlockEdges(expected_sub, window, 320, 240, 320, 480), 0);
    }
}

TEST_F(ImageDisplay, TextureDrawingLeavesTheStateItPromises)
{
    open(cameraOfSize(640, 480));
    RgbImage frame = blockFrame(640, 480);
    argDrawMode2D();
    GLdouble projection[16], modelview[16], after[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glMatrixMode(GL_TEXTURE);
    // Leaves the texture matrix scaled and selected on purpose, so the checks for an identity
    // matrix and for GL_MODELVIEW pass only if the drawing call sets them itself.
    glScaled(2.0, 2.0, 2.0);
    for (auto display : {argDispImage, argDispHalfImage}) {
        display(frame.pixels.data(), 0, 0);
        GLint mode, bound, row_length;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        glGetDoublev(GL_TEXTURE_MATRIX, after);
        EXPECT_EQ(after[0], 1.0);
        glGetDoublev(GL_PROJECTION_MATRIX, after);
        EXPECT_TRUE(std::equal(after, after + 16, projection));
        glGetDoublev(GL_MODELVIEW_MATRIX, after);
        EXPECT_TRUE(std::equal(after, after + 16, modelview));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        // Asking for rectangle-texture state without the extension would raise a GL error and fail
        // the glGetError check below.
        if (glutExtensionSupported("GL_NV_texture_rectangle")) {
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE_NV));
            glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_NV, &bound);
            EXPECT_EQ(bound, 0);
        }
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
        EXPECT_EQ(row_length, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// A copy of a frame that ends right before an inaccessible page, so that any
// read past its last byte ends the test with a fault.
class GuardedFrame {
public:
    explicit GuardedFrame(const RgbImage &frame) : bytes_(frame.pixels.size())
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds one as the guard. With 4096-byte pages, a 320 x 240
        // frame of 230400 bytes needs 57 data pages and starts 3072 bytes into them, so its last
        // byte touches the guard.
        const size_t data_pages = (bytes_ + page - 1) / page;
        length_ = (data_pages + 1) * page;
        void *mapped = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
        // On failure data_ stays null, which the caller must check, and the destructor has nothing
        // to unmap.
        if (mapped == MAP_FAILED) return;
        base_ = static_cast<uint8_t *>(mapped);
        mprotect(base_ + data_pages * page, page, PROT_NONE);
        data_ = base_ + data_pages * page - bytes_;
        std::memcpy(data_, frame.pixels.data(), bytes_);
    }
    ~GuardedFrame()
    {
        if (base_ != nullptr) munmap(base_, length_);
    }
    // The object owns its mapping; a copy would unmap the same pages twice.
    GuardedFrame(const GuardedFrame &) = delete;
    GuardedFrame &operator=(const GuardedFrame &) = delete;
    uint8_t *data() const { return data_; }

private:
    size_t bytes_, length_ = 0;
    uint8_t *base_ = nullptr, *data_ = nullptr;
};

TEST_F(ImageDisplay, UploadsNeverReadPastTheFrame)
{
    for (const TextureCase &c : kTextureCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " texmap "
                                        << c.texmap_mode);
        open(cameraOfSize(c.width, c.height));
        const RgbImage frame = blockFrame(c.width, c.height);
        const GuardedFrame guarded(frame);
        ASSERT_NE(guarded.data(), nullptr);
        // Half of a 300-pixel frame has rows of 450 bytes, not a multiple of 4. Read with 4-byte
        // row alignment, its 100 rows would span 45198 bytes instead of 45000 and hit the guard
        // page.
        RgbImage half = blockFrame(c.width / 2, c.height / 2);
        const GuardedFrame guarded_half(half);
        argTexmapMode = c.texmap_mode;
        argDrawMode = 1;
        argDrawMode2D();
        argDispImage(guarded.data(), 0, 0);
        // The repeat covers a target that has already been drawn once, besides its first use.
        argDispImage(guarded.data(), 0, 0);
        argDispHalfImage(guarded_half.data(), 0, 0);
        // Completes the drawing while both mappings still exist; they are unmapped at the end of
        // this pass.
        glFinish();
    }
}

// A big marker near the frame's corner, through a lens with strong barrel
// distortion: its edges bow in the observed frame.
struct DistortedScene {
    ARParam camera = ourCamera(25.0);
    RenderedFrame frame;
    MarkerTruth truth;
    DistortedScene()
    {
        PlacedMarker marker{gridDesign(0), 80.0, 20.0, {}};
        // The pose must be filled in before rendering, which places the marker by it and yields
        // the true corners.
        buildPose(camera, {400.0, 10.0, 0.0, 15.0, -150.0, -110.0}, marker.pose);
        frame = renderMarkers(camera, {marker});
        truth = frame.markers[0];
    }
};

// How many points along the marker's ideal edges, 4 pixels off the edge,
// show the wrong side of it (dark outside or light inside) in the window.
int pointsOnTheWrongSide(const RgbImage &window, const MarkerTruth &truth)
{
    constexpr double kOffset = 4.0;
    int wrong = 0;
    for (int k = 0; k < 4; k++) {
        const Point2 a = truth.ideal[k], b = truth.ideal[(k + 1) % 4];
        const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
        // This normal points outward only if the corners run clockwise on screen: for a top edge
        // going right, (10, 0), it is (0, -1), which is up because y grows downward.
        const double nx = (b[1] - a[1]) / length, ny = -(b[0] - a[0]) / length;   // outward
        // Gives 15 points an edge, from 0.15 to 0.85, clear of the corners. The limit of 0.86
        // keeps rounding in the repeated sum from dropping the last one.
        for (double t = 0.15; t < 0.86; t += 0.05) {
            const double x = a[0] + t * (b[0] - a[0]), y = a[1] + t * (b[1] - a[1]);
            const Rgb outside = pixelAt(window, int(x + kOffset * nx), int(y + kOffset * ny));
            const Rgb inside = pixelAt(window, int(x - kOffset * nx), int(y - kOffset * ny));
            // A point can count twice, once for each side, so the result ranges up to 120. Only
            // red is read, which is enough for a black and white marker.
            wrong += (outside[0] < 128) + (inside[0] >= 128);
        }
    }
    return wrong;
}

TEST_F(ImageDisplay, TextureModeStraightensEdgesThatTheLensBends)
{
    DistortedScene scene;
    open(scene.camera);
    RgbImage &frame = scene.frame.image;
    // Proves the scene is a real test: if the observed edges were nearly straight, the zero
    // expected below would say nothing about the correction.
    EXPECT_GT(pointsOnTheWrongSide(shown(frame, 0), scene.truth), 4) << "the lens bends too little";
    for (int texmap_mode : {0, 1}) {
        argTexmapMode = texmap_mode;
        EXPECT_EQ(pointsOnTheWrongSide(shown(frame, 1), scene.truth), 0) << texmap_mode;
    }
}

// Pixels of the overlay colour within `reach` pixels of each point along the
// square's ideal edges; returns the points that have none.
int edgePointsWithoutLine(const RgbImage &window, const MarkerTruth &truth, const Rgb &colour,
                          int reach)
{
    int missing = 0;
    for (int k = 0; k < 4; k++) {
        const Point2 a = truth.ideal[k], b = truth.ideal[(k + 1) % 4];
        for (double t = 0.05; t < 0.96; t += 0.05) {
            const int x = int(a[0] + t * (b[0] - a[0])), y = int(a[1] + t * (b[1] - a[1]));
            bool found = false;
            for (int dy = -reach; dy <= reach && !found; dy++) {
                for (int dx = -reach; dx <= reach && !found; dx++) {
                    // The match is exact, so a blended line colour does not count. pixelAt does
                    // not check bounds, so the edges must lie at least `reach` pixels inside the
                    // window.
                    found = pixelAt(window, x + dx, y + dy) == colour;
                }
            }
            missing += !found;
        }
    }
    return missing;
}

TEST_F(ImageDisplay, SquareOverTheIdealCornersRunsAlongTheCorrectedEdges)
{
    DistortedScene scene;
    open(scene.camera);
    clear();
    argDrawMode = 1;
    argDispImage(scene.frame.image.pixels.data(), 0, 0);
    glColor3f(0.0f, 1.0f, 0.0f);
    glLineWidth(1.0f);
    double vertex[4][2];
    for (int k = 0; k < 4; k++) {
        vertex[k][0] = scene.truth.ideal[k][0];
        vertex[k][1] = scene.truth.ideal[k][1];
    }
    // The corners passed are ideal ones in both halves of this test; the draw mode decides where
    // the lines must land.
    argDrawSquare(vertex, 0, 0);
    const RgbImage window = readBackBuffer();
    EXPECT_EQ(edgePointsWithoutLine(window, scene.truth, {0, 255, 0}, 1), 0);
    // Green has no red, so a line straying 4 pixels outside the edge would count as dark here.
    EXPECT_EQ(pointsOnTheWrongSide(window, scene.truth), 0);

    // Over the observed image the lines run straight between the observed
    // corners: they meet its bent edges at the corners only.
    clear();
    argDrawMode = 0;
    argDispImage(scene.frame.image.pixels.data(), 0, 0);
    argDrawSquare(vertex, 0, 0);
    MarkerTruth seen = scene.truth;
    // Puts the observed corners in place of the ideal ones, so the same helper follows the
    // straight lines between them.
    seen.ideal = scene.truth.observed;
    EXPECT_EQ(edgePointsWithoutLine(readBackBuffer(), seen, {0, 255, 0}, 1), 0);
}

}  // namespace
}  // namespace velmora

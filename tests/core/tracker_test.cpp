// Trackers as values: two trackers with their own settings, cameras and
// templates, interleaved, give what each gives alone and what the specified
// functions give with the same settings; frames of every layout and stride
// give the markers of the packed RGB picture; failures come back as statuses
// with their reasons, and nothing is printed.
#include <AR/ar.h>
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arFrameLayout.h"
#include "pattern_testing.h"
#include "render.h"
#include "sample_scene.h"
#include "scratch_path.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

// Consecutive frames of the sample scene, then one in which nothing is seen
// (the id history keeps the markers of the frames before) and one in which a
// grey smudge on the first marker weakens its identification (the history
// lends it the id it had).
constexpr int kFirstFrame  = 118;
// The scene gives frames 118 to 121, then come the white frame at index 4 and the smudged frame
// 122 at index 5, six in all.
constexpr int kSceneFrames = 4;
constexpr int kFrames      = kSceneFrames + 2;

// Paints a grey disc around the mean of the four observed corners. Its radius is a share of the
// marker's first side: with a side of 100 px and a share of 0.3, each pixel less than 30 px from
// the centre becomes 128 in all three channels.
void smudge(RenderedFrame &frame, const MarkerTruth &marker, double share)
{
    double cx = 0, cy = 0;
    for (const Point2 &p : marker.observed) {
        cx += p[0] / 4;
        cy += p[1] / 4;
    }
    const double radius = share * std::hypot(marker.observed[0][0] - marker.observed[1][0],
                                             marker.observed[0][1] - marker.observed[1][1]);
    RgbImage &image     = frame.image;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            if (std::hypot(x - cx, y - cy) < radius)
                std::fill_n(&image.pixels[(static_cast<size_t>(y) * image.width + x) * 3], 3, 128);
}

// The order of the list matters to trackers with a history: the white frame and the smudged one
// get their ids from the frames before them, so a test must feed the frames from first to last.
std::vector<RenderedFrame> sampleFrames()
{
    const SampleScene scene(VELMORA_SOURCE_DIR "/Data");
    std::vector<RenderedFrame> frames;
    for (int n = kFirstFrame; n < kFirstFrame + kSceneFrames; n++)
        frames.push_back(scene.render(n));
    // A copy of frame 121 with its pixels painted white; it keeps that frame's size and its ground
    // truth, although no marker shows.
    RenderedFrame empty = frames.back();
    std::fill(empty.image.pixels.begin(), empty.image.pixels.end(), 255);
    frames.push_back(empty);
    frames.push_back(scene.render(kFirstFrame + kSceneFrames));
    smudge(frames.back(), frames.back().markers[0], 0.3);
    return frames;
}

// Reads the file as it is, line ends included. A file that cannot be opened gives an empty string
// rather than an error, so a missing template shows up later, when the text is loaded.
std::string fileText(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// One way to track: settings, a camera (calibrated at any size of the frames'
// aspect) and templates, loaded in order from files or from their text.
struct TrackingWay {
    const char *name;
    ARTrackerSettings settings;
    ARParam camera;
    std::vector<std::string> patterns;
    bool from_memory;
};

ARTrackerSettings defaults()
{
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    return s;
}

TrackingWay plainWay()
{
    return {"defaults, our camera",
            defaults(),
            ourCamera(),
            {"4x4_95.patt", "4x4_6900.patt", "4x4_7723.patt"},
            false};
}

// Everything another way: half size, grey matching, refined corners, the
// observed fitting mode, an automatic threshold, no history, fewer and larger
// squares, and a camera with a lens calibrated at twice the frames' size.
TrackingWay otherWay()
{
    // Starts from the defaults, so a setting not named here has the same value as in plainWay.
    ARTrackerSettings s    = defaults();
    s.imageProcMode        = AR_IMAGE_PROC_HALF_SIZE;
    s.templateMatchingMode = AR_TEMPLATE_MATCHING_GREY;
    s.cornerRefineMode     = 1;
    s.fittingMode          = AR_FITTING_OBSERVED;
    s.thresholdMode        = AR_TRACKER_THRESHOLD_OTSU;
    s.useHistory           = 0;
    s.squareMax            = 4;
    s.areaMin              = 400;
    s.poseFlipMode         = AR_POSE_FLIP_AVOID;
    s.poseContMode         = AR_POSE_CONT_FRESH;
    // The lens camera is enlarged from the frames' 640 x 480 to 1280 x 960, so both the tracker
    // and useGlobally have to bring it back to the size of the frames.
    ARParam lens           = ourCamera(20.0), camera;
    arParamChangeSize(&lens, 1280, 960, &camera);
    return {"half size, grey, refined, observed fit, auto threshold, no history, flips avoided",
            s,
            camera,
            {"4x4_13506.patt", "4x4_11143.patt", "4x4_95.patt"},
            true};
}

// Builds a tracker from a setup, either on a shared store or with templates of its own. Templates
// get their ids in loading order, so the index in setup.patterns is the id the tests look for,
// such as 0 for the first file.
TrackerPtr makeTracker(const TrackingWay &setup, ARPatternStore *store = nullptr)
{
    TrackerPtr t(arTrackerCreate());
    EXPECT_EQ(arTrackerSetSettings(t.get(), &setup.settings), AR_TRACKER_OK);
    EXPECT_EQ(arTrackerSetCamera(t.get(), &setup.camera), AR_TRACKER_OK);
    // Returns before the loading loop, because a tracker on a shared store refuses to load
    // templates; the store must already hold the setup's patterns in the same order.
    if (store != nullptr) {
        EXPECT_EQ(arTrackerUsePatternStore(t.get(), store), AR_TRACKER_OK);
        return t;
    }
    for (size_t k = 0; k < setup.patterns.size(); k++) {
        const std::string path = dataFile(setup.patterns[k]);
        const std::string text = fileText(path);
        const int id           = setup.from_memory
                                     ? arTrackerLoadPatternMemory(t.get(), text.data(), text.size())
                                     : arTrackerLoadPattern(t.get(), path.c_str());
        EXPECT_EQ(id, static_cast<int>(k)) << arTrackerLastError(t.get());
    }
    return t;
}

// The settings of a setup as the library's globals, its templates in the
// process's store and its camera resized to the frames and installed.
void useGlobally(const TrackingWay &setup, int width, int height)
{
    // The templates of an earlier setup have to go first: the loop below expects ids that start at
    // 0 again.
    resetIdentification();
    const ARTrackerSettings &s = setup.settings;
    arImageProcMode            = s.imageProcMode;
    arTemplateMatchingMode     = s.templateMatchingMode;
    arMatchingPCAMode          = s.matchingPCAMode;
    arFittingMode              = s.fittingMode;
    arCornerRefineMode         = s.cornerRefineMode;
    arDetectAreaMin            = s.areaMin;
    arDetectAreaMax            = s.areaMax;
    arDetectSquareMax          = s.squareMax;
    arPoseFlipMode             = s.poseFlipMode;
    arPoseContMode             = s.poseContMode;
    for (size_t k = 0; k < setup.patterns.size(); k++)
        ASSERT_EQ(arLoadPatt(dataFile(setup.patterns[k]).c_str()), static_cast<int>(k));
    // arParamChangeSize takes a pointer it could write through, so it gets a copy and the const
    // setup stays as it is.
    ARParam camera = setup.camera, resized;
    ASSERT_EQ(arParamChangeSize(&camera, width, height, &resized), 0);
    arInitCparam(&resized);
    // Three frames without markers age out whatever the history holds.
    std::vector<ARUint8> blank(static_cast<size_t>(width) * height * 3, 255);
    // Comes after arInitCparam, because arDetectMarker is given no size of its own and the blank
    // picture is made for the camera just installed.
    for (int i = 0; i < 3; i++) {
        ARMarkerInfo *markers;
        int count;
        arDetectMarker(blank.data(), 100, &markers, &count);
    }
}

// The counterpart of trackerDetection for the global functions. useGlobally must have run with the
// same setup, since only the threshold and the choice of the history are taken from setup here;
// everything else is read from the globals.
Detected globalDetection(const TrackingWay &setup, RgbImage &image)
{
    ARUint8 *pixels       = image.pixels.data();
    // With an automatic threshold the value is computed from this very picture before detection,
    // so it can differ from frame to frame; otherwise the fixed setting is passed.
    const int thresh      = setup.settings.thresholdMode == AR_TRACKER_THRESHOLD_OTSU
                                ? arThresholdAuto(pixels)
                                : setup.settings.threshold;
    ARMarkerInfo *markers = nullptr;
    int count             = 0;
    const int status      = setup.settings.useHistory
                                ? arDetectMarker(pixels, thresh, &markers, &count)
                                : arDetectMarkerLite(pixels, thresh, &markers, &count);
    // Both sides are posed with a centre of 0, 0 and the same width, so that a difference in the
    // results comes from the library and not from the arguments.
    return copyDetection(status, markers, count, [](const ARMarkerInfo &m, double conv[3][4]) {
        double center[2] = {0.0, 0.0};
        return arGetTransMat(const_cast<ARMarkerInfo *>(&m), center, kPoseWidth, conv);
    });
}

// Counts markers over a whole run that have both an id and a pose; a negative err means the pose
// failed. The count shows that a comparison had something to compare.
int identified(const std::vector<Detected> &run)
{
    int n = 0;
    for (const Detected &d : run)
        for (const PosedMarker &m : d.markers) n += m.marker.id >= 0 && m.err >= 0.0;
    return n;
}

// useGlobally changes globals of the process, which would leak into the next test, so TearDown
// writes them back even for tests that used trackers alone.
class Trackers : public ::testing::Test {
protected:
    void TearDown() override
    {
        arImageProcMode    = AR_IMAGE_PROC_FULL_SIZE;
        arFittingMode      = AR_FITTING_IDEAL;
        arCornerRefineMode = 0;
        arDetectAreaMin    = 70;
        arDetectAreaMax    = 100000;
        arDetectSquareMax  = AR_SQUARE_MAX;
        arPoseFlipMode     = AR_POSE_FLIP_KEEP;
        arPoseContMode     = AR_POSE_CONT_PLAIN;
        resetIdentification();
        removeScratchFiles();
    }

    // googletest builds a new fixture for each test, so the frames are rendered afresh and a test
    // may change their pixels.
    std::vector<RenderedFrame> frames_ = sampleFrames();
};

// ---- independence ---------------------------------------------------------

TEST_F(Trackers, InterleavedTrackersGiveWhatEachGivesAloneAndWhatTheGlobalsGive)
{
    const TrackingWay setups[2] = {plainWay(), otherWay()};
    std::vector<Detected> alone[2], interleaved[2], global[2];
    for (int k = 0; k < 2; k++) {
        // Each run has a new tracker, so its history starts empty; reusing one would carry ids
        // from the smudged last frame into the first.
        TrackerPtr t = makeTracker(setups[k]);
        for (RenderedFrame &f : frames_)
            alone[k].push_back(trackerDetection(t.get(), rgbFrame(f.image)));
    }
    // Both trackers live at once and take turns on each frame, so state shared between them would
    // be overwritten by the other before its next frame.
    TrackerPtr both[2] = {makeTracker(setups[0]), makeTracker(setups[1])};
    for (RenderedFrame &f : frames_)
        for (int k = 0; k < 2; k++)
            interleaved[k].push_back(trackerDetection(both[k].get(), rgbFrame(f.image)));
    // The globals can hold one setup at a time, so the two global runs follow each other instead
    // of alternating, and useGlobally clears templates and history between them.
    for (int k = 0; k < 2; k++) {
        useGlobally(setups[k], frames_[0].image.width, frames_[0].image.height);
        for (RenderedFrame &f : frames_) global[k].push_back(globalDetection(setups[k], f.image));
    }

    for (int k = 0; k < 2; k++) {
        // At least one identified and posed marker per frame on average, six in the run. Empty
        // lists would agree with each other and prove nothing.
        EXPECT_GE(identified(alone[k]), kFrames) << setups[k].name;   // something to compare
        for (int n = 0; n < kFrames; n++) {
            EXPECT_TRUE(sameDetection(interleaved[k][n], alone[k][n]))
                << setups[k].name << ", frame " << n;
            EXPECT_TRUE(sameDetection(global[k][n], alone[k][n]))
                << setups[k].name << ", frame " << n;
        }
    }
    // If both setups gave the same markers, trackers that mixed up their settings would still pass
    // the checks above.
    EXPECT_FALSE(sameDetection(alone[0][0], alone[1][0]));   // the two setups differ
}

TEST_F(Trackers, TrackersSharingAStoreGiveWhatTrackersWithTheirOwnTemplatesGive)
{
    const TrackingWay setup = plainWay();
    // The store is filled before a tracker takes it, because it is read-only from then on.
    StorePtr store(arPatternStoreCreate());
    for (size_t k = 0; k < setup.patterns.size(); k++)
        ASSERT_EQ(arPatternStoreLoad(store.get(), dataFile(setup.patterns[k]).c_str()),
                  static_cast<int>(k));
    TrackerPtr own       = makeTracker(setup);
    // Two users of one store, each with its own history: both see every frame in order, so both
    // must match the tracker that loaded the files itself.
    TrackerPtr shared[2] = {makeTracker(setup, store.get()), makeTracker(setup, store.get())};
    store.reset();   // the trackers keep it alive
    for (RenderedFrame &f : frames_) {
        const Detected expected = trackerDetection(own.get(), rgbFrame(f.image));
        for (TrackerPtr &t : shared)
            EXPECT_TRUE(sameDetection(trackerDetection(t.get(), rgbFrame(f.image)), expected));
    }
}

// ---- frames ---------------------------------------------------------------

struct Layout {
    // Describes one way to lay out a pixel. In ARGB, for example, byte 0 is alpha and red, green
    // and blue are at 1, 2 and 3; the byte that no offset names is the alpha.
    ARPixelFormat format;
    int bytes;
    int red, green, blue;   // offsets in a pixel; grey has one byte for all three
};
const Layout kLayouts[] = {
    {AR_PIXEL_FORMAT_RGB, 3, 0, 1, 2},  {AR_PIXEL_FORMAT_BGR, 3, 2, 1, 0},
    {AR_PIXEL_FORMAT_RGBA, 4, 0, 1, 2}, {AR_PIXEL_FORMAT_BGRA, 4, 2, 1, 0},
    {AR_PIXEL_FORMAT_ARGB, 4, 1, 2, 3}, {AR_PIXEL_FORMAT_ABGR, 4, 3, 2, 1},
    {AR_PIXEL_FORMAT_GREY, 1, 0, 0, 0},
};

// The picture written in layout as a sub-rectangle of a larger buffer filled
// with noise: `left` pixels and `pad` bytes of noise on every row, `top` rows above.
struct Embedded {
    // The frame points into this buffer. Moving an Embedded keeps that pointer good, since the
    // vector hands over its memory; a copy would still point into the original's buffer.
    std::vector<ARUint8> buffer;
    ARTrackerFrame frame;
};

Embedded embed(const RgbImage &image, const Layout &layout, int left, int top, int pad)
{
    // For a 640 px RGB picture with 13 px on the left and 7 bytes of padding, a row takes (13 +
    // 640) x 3 + 7 = 1966 bytes. With 5 rows above, the picture starts at byte 5 x 1966 + 39 =
    // 9869.
    const ptrdiff_t stride = static_cast<ptrdiff_t>(left + image.width) * layout.bytes + pad;
    Embedded e;
    // Three more rows of noise lie below the picture, so reading past its last row picks up noise
    // inside the buffer.
    e.buffer.resize(static_cast<size_t>(stride) * (top + image.height + 3));
    std::mt19937 rng(5);
    // The noise is laid down first and the picture over it. Alpha bytes are not written afterwards
    // and stay random, so a reader that mistook alpha for a colour would give different markers.
    for (ARUint8 &b : e.buffer) b = static_cast<ARUint8>(rng());
    ARUint8 *origin = e.buffer.data() + top * stride + left * layout.bytes;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const uint8_t *rgb = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            ARUint8 *p         = origin + y * stride + x * layout.bytes;
            // A grey pixel is a single byte. Its three offsets are all 0, so without this branch
            // the blue value would be written last and stay.
            if (layout.format == AR_PIXEL_FORMAT_GREY) {
                p[0] = rgb[0];
                continue;
            }
            p[layout.red]   = rgb[0];
            p[layout.green] = rgb[1];
            p[layout.blue]  = rgb[2];
        }
    e.frame = {origin, image.width, image.height, stride, layout.format};
    return e;
}

// What the grey layout stands for: each pixel's red byte in all three channels.
RgbImage asGrey(const RgbImage &image)
{
    // The loop steps from pixel to pixel in threes and copies the first byte over the other two,
    // which is what embed keeps of a pixel in the grey layout.
    RgbImage grey = image;
    for (size_t i = 0; i < grey.pixels.size(); i += 3)
        grey.pixels[i + 1] = grey.pixels[i + 2] = grey.pixels[i];
    return grey;
}

// The picture inside the rectangle at (left, top) of width x height.
RgbImage crop(const RgbImage &image, int left, int top, int width, int height)
{
    // The rectangle must lie inside the image, as nothing checks it here: the part used below ends
    // at column 2 + 637 = 639 and row 3 + 473 = 476, within 640 x 480.
    RgbImage part{width, height, {}};
    for (int y = top; y < top + height; y++) {
        const auto row =
            image.pixels.begin() + (static_cast<ptrdiff_t>(y) * image.width + left) * 3;
        // A row is 3 x width bytes, appended directly after the one before, so the part comes out
        // packed even though it is cut from wider rows.
        part.pixels.insert(part.pixels.end(), row, row + width * 3);
    }
    return part;
}

// Whole frames, and frames of a width that no block of pixels divides.
TEST_F(Trackers, EveryLayoutAndStrideGivesTheMarkersOfThePackedRgbFrame)
{
    struct Part {
        int left, top, width, height;
    };
    for (const Part size : {Part{0, 0, 640, 480}, Part{2, 3, 637, 473}}) {
        TrackingWay setup  = plainWay();
        // The camera takes the size of the part directly. Left at 640 x 480 it would have another
        // aspect than 637 x 473 and would have to be rescaled.
        setup.camera.xsize = size.width;
        setup.camera.ysize = size.height;
        for (const Layout &layout : kLayouts) {
            for (const int pad : {0, 7}) {
                // New trackers for each layout and padding, one for the packed picture and one for
                // the embedded one; both see the same frames in the same order, so their histories
                // stay in step.
                TrackerPtr packed = makeTracker(setup), strided = makeTracker(setup);
                for (RenderedFrame &f : frames_) {
                    RgbImage picture = crop(f.image, size.left, size.top, size.width, size.height);
                    // Colour is lost in the grey layout, so the packed picture to compare with
                    // must lose it too.
                    if (layout.format == AR_PIXEL_FORMAT_GREY) picture = asGrey(picture);
                    const Embedded e        = embed(picture, layout, 13, 5, pad);
                    const Detected expected = trackerDetection(packed.get(), rgbFrame(picture));
                    // This includes the white frame, whose markers come from the history; it would
                    // fail if that frame were fed to a new tracker.
                    EXPECT_FALSE(expected.markers.empty());
                    EXPECT_TRUE(sameDetection(trackerDetection(strided.get(), e.frame), expected))
                        << "format " << layout.format << ", " << size.width << " x " << size.height
                        << ", row padding " << pad;
                }
            }
        }
    }
}

// Every pixel of every row, at widths that leave every remainder of the
// blocks converted at once, becomes the red, green and blue of its layout;
// RGB frames are read where they lie.
TEST(FrameLayouts, EveryLayoutGivesTheRedGreenAndBlueOfItsPixels)
{
    std::mt19937 rng(11);
    for (const Layout &layout : kLayouts) {
        for (const int width : {1, 2, 3, 4, 5, 6, 7, 11, 15, 16, 17, 20, 21, 31, 33, 64, 637}) {
            // With 5 bytes of padding and three rows, a reader that took the rows as packed would
            // be off by 5 bytes in the second row and by 10 in the third.
            constexpr int kHeight = 3, kPad = 5;
            const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * layout.bytes + kPad;
            std::vector<ARUint8> bytes(static_cast<size_t>(stride) * kHeight);
            for (ARUint8 &b : bytes) b = static_cast<ARUint8>(rng());
            const ARTrackerFrame frame = {bytes.data(), width, kHeight, stride, layout.format};
            GrowingArray<ARUint8> rgb;
            ErrorText error;
            Frame read;
            int status;
            ASSERT_TRUE(readableFrame(&frame, rgb, read, error, status)) << error.text();
            if (layout.format == AR_PIXEL_FORMAT_RGB) {
                // The same address shows that nothing was copied; equal bytes alone would not
                // tell.
                EXPECT_EQ(read.pixels, bytes.data());
            }
            for (int y = 0; y < kHeight; y++)
                for (int x = 0; x < width; x++) {
                    // The expected colours are worked out from stride and offsets alone, one pixel
                    // at a time, so they do not depend on how the conversion groups its pixels.
                    // For grey all three offsets are 0 and the same byte is expected three times.
                    const ARUint8 *p = bytes.data() + y * stride + x * layout.bytes;
                    const ARUint8 *q = read.at(x, y);
                    ASSERT_TRUE(q[0] == p[layout.red] && q[1] == p[layout.green] &&
                                q[2] == p[layout.blue])
                        << "format " << layout.format << ", width " << width << ", pixel " << x
                        << ", row " << y;
                }
        }
    }
}

TEST_F(Trackers, AFrameOfTheCameraAspectAtAnotherSizeUsesTheCameraRescaled)
{
    TrackingWay setup    = plainWay();
    TrackingWay at_frame = setup;
    // Reads the 640 x 480 camera from at_frame and writes it, three times as large, into setup.
    // The trackers built next then differ in nothing but the size their camera was given at.
    arParamChangeSize(&at_frame.camera, 1920, 1440, &setup.camera);
    TrackerPtr scaled = makeTracker(setup), exact = makeTracker(at_frame);
    RgbImage &image  = frames_[0].image;
    const Detected d = trackerDetection(scaled.get(), rgbFrame(image));
    EXPECT_TRUE(sameDetection(d, trackerDetection(exact.get(), rgbFrame(image))));
    ARParam used, expected;
    ASSERT_EQ(arTrackerDetectionCamera(scaled.get(), &used), AR_TRACKER_OK);
    // The expected camera is computed from the enlarged one, the way the tracker has to do it, and
    // not taken from the 640 x 480 original; the bytes must then agree exactly.
    arParamChangeSize(&setup.camera, image.width, image.height, &expected);
    EXPECT_EQ(std::memcmp(&used, &expected, sizeof used), 0);
}

// ---- what a detection is recorded with -------------------------------------

// The pose of a marker detected with refined corners is polished, whatever
// arCornerRefineMode says by the time it is asked for; and it uses the camera
// the marker was detected with.
TEST_F(Trackers, APoseUsesTheCornerModeAndCameraOfItsDetection)
{
    const TrackingWay setup = plainWay();
    useGlobally(setup, 640, 480);
    // Set after useGlobally, which writes the corner mode of the setup over whatever was there.
    arCornerRefineMode = 1;
    ARMarkerInfo *markers;
    int count;
    ASSERT_EQ(arDetectMarkerLite(frames_[0].image.pixels.data(), 100, &markers, &count), 0);
    const ARMarkerInfo *marker = bestOfTemplate(markers, count, 0);
    ASSERT_NE(marker, nullptr);
    // The copy is taken before any pose is asked for; it is used first unchanged, to show that a
    // marker is known by its contents, and later altered.
    ARMarkerInfo copy = *marker;
    double center[2]  = {0.0, 0.0}, refined[3][4], later[3][4], copied[3][4], plain[3][4];
    const double err  = arGetTransMat(&copy, center, kPoseWidth, refined);
    ASSERT_GE(err, 0.0);

    // The specified functions read the camera at each call, as they always
    // did; the corner mode is the detection's.
    arCornerRefineMode = 0;
    EXPECT_EQ(arGetTransMat(const_cast<ARMarkerInfo *>(marker), center, kPoseWidth, later), err);
    EXPECT_EQ(std::memcmp(later, refined, sizeof later), 0);
    EXPECT_EQ(arGetTransMat(&copy, center, kPoseWidth, copied), err);   // a copy is the same marker

    // A marker no detection returned is posed with the settings of the moment.
    copy.vertex[0][0] += 0.25;
    // Moving one corner by a quarter of a pixel makes the copy differ from each marker returned.
    // It is therefore posed with corner mode 0, which is in force by now, and the result must
    // differ from the refined one.
    ASSERT_GE(arGetTransMat(&copy, center, kPoseWidth, plain), 0.0);
    EXPECT_NE(std::memcmp(plain, refined, sizeof plain), 0);

    // A tracker: settings changed after the detection do not reach its pose.
    ARTrackerSettings s = setup.settings;
    s.cornerRefineMode  = 1;
    TrackerPtr t        = makeTracker(setup);
    ASSERT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    // trackerDetection also takes the poses, so before holds what refined corners and the first
    // camera gave. The loop below asks for the same poses again after both have been changed.
    const Detected before = trackerDetection(t.get(), rgbFrame(frames_[0].image));
    s.cornerRefineMode    = 0;
    s.fittingMode         = AR_FITTING_OBSERVED;
    ASSERT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    const ARParam other_camera = ourCamera(60.0);
    ASSERT_EQ(arTrackerSetCamera(t.get(), &other_camera), AR_TRACKER_OK);
    for (const PosedMarker &m : before.markers) {
        // Markers without an id are passed over, as a marker without a valid direction has no pose
        // to ask for.
        if (m.marker.id < 0) continue;
        double conv[3][4], e;
        ASSERT_EQ(arTrackerGetTransMat(t.get(), &m.marker, center, kPoseWidth, conv, &e),
                  AR_TRACKER_OK);
        EXPECT_EQ(e, m.err);
        EXPECT_EQ(std::memcmp(conv, m.conv, sizeof conv), 0);
    }
}

// From frame to frame: the continued pose from the previous frame's, the
// threshold chosen and the candidates found are those of the specified
// functions with the same settings.
TEST_F(Trackers, ContinuedPosesThresholdsAndCandidatesAreThoseOfTheSpecifiedFunctions)
{
    TrackingWay setup         = otherWay();
    // History is switched on because the global side uses arDetectMarker, which keeps one; both
    // then carry ids over in the same way.
    setup.settings.useHistory = 1;
    TrackerPtr t              = makeTracker(setup);
    useGlobally(setup, frames_[0].image.width, frames_[0].image.height);
    double previous[3][4] = {}, global_previous[3][4] = {};
    // Whether the marker was posed in the frame before. It chooses between a fresh pose and one
    // continued from previous, which holds nothing usable until then.
    bool seen     = false;
    int continued = 0;
    for (RenderedFrame &f : frames_) {
        const ARTrackerFrame frame = rgbFrame(f.image);
        ARMarkerInfo *markers, *global;
        int count, global_count;
        ASSERT_EQ(arTrackerDetect(t.get(), &frame, &markers, &count), AR_TRACKER_OK);
        // The global function gets the same pixels as the tracker, and its result is also the
        // threshold of the global detection and labelling below, so a difference here would
        // explain any that follow.
        const int thresh = arThresholdAuto(f.image.pixels.data());
        EXPECT_EQ(arTrackerLastThreshold(t.get()), thresh);
        ASSERT_EQ(arDetectMarker(f.image.pixels.data(), thresh, &global, &global_count), 0);

        ARMarkerInfo2 *candidates, *staged;
        int candidate_count, staged_count, label_num;
        ASSERT_EQ(arTrackerCandidates(t.get(), &candidates, &candidate_count), AR_TRACKER_OK);
        int *area, *clip, *label_ref;
        double *pos;
        // Runs the stages one by one, since arDetectMarker does not hand out its candidates: the
        // label image and its tables go straight into arDetectMarker2.
        ARInt16 *labels =
            arLabeling(f.image.pixels.data(), thresh, &label_num, &area, &pos, &clip, &label_ref);
        ASSERT_NE(labels, nullptr);
        staged = arDetectMarker2(labels, label_num, label_ref, area, pos, clip, arDetectAreaMax,
                                 arDetectAreaMin, 1.0, &staged_count);
        ASSERT_EQ(candidate_count, staged_count);
        // Candidates are compared in order and bit for bit, with as many contour points as
        // coord_num says; what lies behind them in the arrays is left out.
        for (int i = 0; i < staged_count; i++) {
            const ARMarkerInfo2 &a = candidates[i], &b = staged[i];
            EXPECT_TRUE(a.area == b.area && a.coord_num == b.coord_num &&
                        std::memcmp(a.pos, b.pos, sizeof a.pos) == 0 &&
                        std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0 &&
                        std::equal(a.x_coord, a.x_coord + a.coord_num, b.x_coord) &&
                        std::equal(a.y_coord, a.y_coord + a.coord_num, b.y_coord))
                << "candidate " << i;
        }

        // Template 2 is the last file of otherWay, 4x4_95.patt, the same design that plainWay has
        // as template 0.
        const ARMarkerInfo *marker        = bestOfTemplate(markers, count, 2);
        const ARMarkerInfo *global_marker = bestOfTemplate(global, global_count, 2);
        // Either both sides see the marker or neither does; the code after this relies on it,
        // since it uses both pointers once one is known to be set.
        ASSERT_EQ(marker == nullptr, global_marker == nullptr);
        if (marker == nullptr) {
            // After a frame without the marker the old pose no longer counts, so the next sighting
            // starts with a fresh pose on both sides.
            seen = false;
            continue;
        }
        double center[2] = {0.0, 0.0}, conv[3][4], global_conv[3][4], err;
        const double global_err =
            seen ? arGetTransMatCont(const_cast<ARMarkerInfo *>(global_marker), global_previous,
                                     center, kPoseWidth, global_conv)
                 : arGetTransMat(const_cast<ARMarkerInfo *>(global_marker), center, kPoseWidth,
                                 global_conv);
        ASSERT_EQ(seen ? arTrackerGetTransMatCont(t.get(), marker, previous, center, kPoseWidth,
                                                  conv, &err)
                       : arTrackerGetTransMat(t.get(), marker, center, kPoseWidth, conv, &err),
                  AR_TRACKER_OK);
        EXPECT_EQ(err, global_err);
        EXPECT_EQ(std::memcmp(conv, global_conv, sizeof conv), 0);
        continued += seen;
        // Each side goes on from its own last pose, so a difference would be carried into the
        // following frames and not hidden by a common start.
        std::memcpy(previous, conv, sizeof conv);
        std::memcpy(global_previous, global_conv, sizeof conv);
        seen = true;
    }
    // The four scene frames give one fresh pose and three continued ones, so the continued
    // functions are compared at least three times.
    EXPECT_GE(continued, 3);
}

TEST_F(Trackers, TheDebugImageAndASavedPatternAreThoseOfTheSpecifiedFunctions)
{
    TrackingWay setup         = plainWay();
    setup.settings.debug      = 1;
    // Without a history, because the global side uses arDetectMarkerLite, which has none.
    setup.settings.useHistory = 0;
    TrackerPtr t              = makeTracker(setup);
    RgbImage &image           = frames_[0].image;
    ARTrackerFrame frame      = rgbFrame(image);
    ARMarkerInfo *markers;
    int count;
    ASSERT_EQ(arTrackerDetect(t.get(), &frame, &markers, &count), AR_TRACKER_OK);
    const ARMarkerInfo *marker = bestOfTemplate(markers, count, 0);
    ASSERT_NE(marker, nullptr);
    const std::string mine = scratchPath("tracker.patt"), theirs = scratchPath("global.patt");
    // The pattern is cut from the frame the marker was found in; another frame would have
    // something else at those corners.
    ASSERT_EQ(arTrackerSavePattern(t.get(), &frame, marker, mine.c_str()), AR_TRACKER_OK);
    const ARUint8 *picture;
    int width, height;
    ASSERT_EQ(arTrackerDebugImage(t.get(), &picture, &width, &height), AR_TRACKER_OK);

    useGlobally(setup, image.width, image.height);
    // Switched on for this one detection, which fills arImage, and off again before the pattern is
    // saved.
    arDebug = 1;
    ARMarkerInfo *global;
    int global_count;
    // The setup leaves the threshold at its default, so the 100 passed here has to equal that
    // default for the two debug images to agree.
    ASSERT_EQ(arDetectMarkerLite(image.pixels.data(), 100, &global, &global_count), 0);
    arDebug = 0;
    ASSERT_EQ(arSavePatt(image.pixels.data(),
                         const_cast<ARMarkerInfo *>(bestOfTemplate(global, global_count, 0)),
                         const_cast<char *>(theirs.c_str())),
              0);
    EXPECT_EQ(fileText(mine), fileText(theirs));
    ASSERT_EQ(width, image.width);
    ASSERT_EQ(height, image.height);
    // The tracker's picture is read after the global detection has run, so it must be an image of
    // its own and not the one the globals draw into.
    EXPECT_EQ(std::memcmp(picture, arImage, static_cast<size_t>(width) * height * 3), 0);
    arLabelingCleanup();
}

// ---- failures ---------------------------------------------------------------

struct Failure {
    // One row of the table below. The text has to occur somewhere in the message, not fill it, so
    // a row can pin down the part that matters, such as "stride 255".
    const char *what;
    std::function<int(ARTracker *)> call;   // on a tracker with no templates,
    int status;
    const char *text;     // in the error text
    // Rows that leave this out get a camera; the row for the missing camera is the one that sets
    // it to false.
    bool camera = true;   // and our camera unless this is false
};

// The picture lives in a static variable because frames point into its pixels after the call. Each
// call replaces it, so a frame made from an earlier call must not be used any more.
const RgbImage &whiteFrame(int width, int height)
{
    static RgbImage image;
    image = {width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 255)};
    return image;
}

// Discards the markers, since the rows look at the status and the error text. The frame is passed
// by value, so a row can write one out in braces.
int detectFrame(ARTracker *t, ARTrackerFrame frame)
{
    ARMarkerInfo *markers;
    int count;
    return arTrackerDetect(t, &frame, &markers, &count);
}

// Starts from the defaults, so the value set by change is what the tracker objects to.
int withSettings(ARTracker *t, const std::function<void(ARTrackerSettings &)> &change)
{
    ARTrackerSettings s = defaults();
    change(s);
    return arTrackerSetSettings(t, &s);
}

int poseWidth(ARTracker *t, double width)
{
    // A pose needs a detection first, otherwise the tracker would complain about that and not
    // about the width. A white frame is enough, as the marker is made by hand with direction 0.
    if (detectFrame(t, rgbFrame(whiteFrame(640, 480))) != AR_TRACKER_OK) return 1;
    ARMarkerInfo marker{};
    marker.dir             = 0;
    const double center[2] = {0, 0};
    double conv[3][4], err;
    return arTrackerGetTransMat(t, &marker, center, width, conv, &err);
}

std::string writtenFile(const std::string &name, const std::string &text)
{
    const std::string path = scratchPath(name);
    // The stream is a temporary, so the file is written out and closed at the end of this line,
    // before the path is handed to the pattern loader.
    std::ofstream(path) << text;
    return path;
}

std::string numbers(int count)
{
    std::string text;
    // The space after each number, the last included, lets a row append something and have it read
    // as the next item.
    for (int i = 0; i < count; i++) text += "128 ";
    return text;
}

const Failure kFailures[] = {
    {"no camera", [](ARTracker *t) { return detectFrame(t, rgbFrame(whiteFrame(640, 480))); },
     AR_TRACKER_ERROR_NO_CAMERA, "no camera", false},
    {"a wide frame", [](ARTracker *t) { return detectFrame(t, rgbFrame(whiteFrame(640, 360))); },
     AR_TRACKER_ERROR_FRAME, "640 x 360 has another aspect ratio than the camera's 640 x 480"},
    {"a frame of another aspect",
     [](ARTracker *t) { return detectFrame(t, rgbFrame(whiteFrame(480, 480))); },
     AR_TRACKER_ERROR_FRAME, "480 x 480"},
    {"a frame of width 0",
     [](ARTracker *t) {
         // The stride of 12 bytes fits four RGB pixels and the buffer is real, so the width is the
         // one thing to object to.
         return detectFrame(t, {whiteFrame(4, 3).pixels.data(), 0, 3, 12, AR_PIXEL_FORMAT_RGB});
     },
     AR_TRACKER_ERROR_ARGUMENT, "frame size 0 x 3"},
    {"a negative width",
     [](ARTracker *t) {
         return detectFrame(t, {whiteFrame(4, 3).pixels.data(), -4, 3, 12, AR_PIXEL_FORMAT_RGB});
     },
     AR_TRACKER_ERROR_ARGUMENT, "frame size -4 x 3"},
    {"a stride shorter than a row",
     [](ARTracker *t) {
         // An RGBA row of 64 pixels needs 256 bytes; 255 is one too few.
         return detectFrame(
             t, {whiteFrame(64, 48).pixels.data(), 64, 48, 64 * 4 - 1, AR_PIXEL_FORMAT_RGBA});
     },
     AR_TRACKER_ERROR_ARGUMENT, "stride 255"},
    {"an unknown pixel format",
     [](ARTracker *t) {
         ARTrackerFrame frame = rgbFrame(whiteFrame(64, 48));
         const int unknown    = 9;   // as a C caller may store it
         // Copying the bytes stores the 9 without converting an int outside the enumeration to its
         // type, which C++ does not define for every such value.
         std::memcpy(&frame.format, &unknown, sizeof unknown);
         return detectFrame(t, frame);
     },
     AR_TRACKER_ERROR_ARGUMENT, "pixel format 9"},
    {"a null frame",
     [](ARTracker *t) {
         ARMarkerInfo *m;
         int n;
         return arTrackerDetect(t, nullptr, &m, &n);
     },
     AR_TRACKER_ERROR_ARGUMENT, "no frame"},
    {"a threshold above 255",
     [](ARTracker *t) { return withSettings(t, [](ARTrackerSettings &s) { s.threshold = 256; }); },
     AR_TRACKER_ERROR_ARGUMENT, "threshold = 256 is outside 0..255"},
    {"more squares than the capacity",
     [](ARTracker *t) { return withSettings(t, [](ARTrackerSettings &s) { s.squareMax = 251; }); },
     AR_TRACKER_ERROR_ARGUMENT, "squareMax = 251 is outside 0..250"},
    {"a smallest area above the largest",
     [](ARTracker *t) {
         // The largest area is the upper bound for the smallest, so the message names 0..100, not
         // a fixed range.
         return withSettings(t, [](ARTrackerSettings &s) {
             s.areaMin = 200;
             s.areaMax = 100;
         });
     },
     AR_TRACKER_ERROR_ARGUMENT, "areaMin = 200 is outside 0..100"},
    {"an unknown corner mode",
     [](ARTracker *t) {
         return withSettings(t, [](ARTrackerSettings &s) { s.cornerRefineMode = 2; });
     },
     AR_TRACKER_ERROR_ARGUMENT, "cornerRefineMode = 2"},
    {"a flip mode beyond avoiding",
     [](ARTracker *t) { return withSettings(t, [](ARTrackerSettings &s) { s.poseFlipMode = 2; }); },
     AR_TRACKER_ERROR_ARGUMENT, "poseFlipMode = 2 is outside 0..1"},
    {"a negative continued-pose mode",
     [](ARTracker *t) { return withSettings(t, [](ARTrackerSettings &s) { s.poseContMode = -1; }); },
     AR_TRACKER_ERROR_ARGUMENT, "poseContMode = -1 is outside 0..1"},
    {"a camera of no pixels",
     [](ARTracker *t) {
         ARParam c = ourCamera();
         c.xsize   = 0;
         return arTrackerSetCamera(t, &c);
     },
     AR_TRACKER_ERROR_ARGUMENT, "camera size 0 x 480"},
    {"a camera without a distortion scale",
     [](ARTracker *t) {
         ARParam c        = ourCamera();
         c.dist_factor[3] = 0;
         return arTrackerSetCamera(t, &c);
     },
     AR_TRACKER_ERROR_ARGUMENT, "scale"},
    {"a camera with a NaN",
     [](ARTracker *t) {
         ARParam c   = ourCamera();
         c.mat[0][2] = std::nan("");
         return arTrackerSetCamera(t, &c);
     },
     AR_TRACKER_ERROR_ARGUMENT, "not finite"},
    {"an unreadable pattern file",
     [](ARTracker *t) { return arTrackerLoadPattern(t, "/nonexistent/x.patt"); },
     AR_TRACKER_ERROR_FILE, "cannot open pattern file \"/nonexistent/x.patt\""},
    {"a pattern file one number short",
     [](ARTracker *t) {
         // After 3071 good numbers the file ends, so the message must name number 3072 as the one
         // that could not be read.
         return arTrackerLoadPattern(t, writtenFile("short.patt", numbers(3071)).c_str());
     },
     AR_TRACKER_ERROR_FILE, "number 3072 of 3072"},
    {"pattern text that is not numbers",
     [](ARTracker *t) {
         // Ten numbers are read before the x, which makes it number 11. Text from memory has no
         // file name, so the message begins with "pattern text".
         const std::string text = numbers(10) + "x";
         return arTrackerLoadPatternMemory(t, text.data(), text.size());
     },
     AR_TRACKER_ERROR_FILE, "pattern text: number 11 of 3072"},
    {"pattern text with a value beyond 800",
     [](ARTracker *t) {
         // 801 and 3071 more make the full 3072 numbers, so the count is right and the first value
         // alone is out of range.
         const std::string text = "801 " + numbers(3071);
         return arTrackerLoadPatternMemory(t, text.data(), text.size());
     },
     AR_TRACKER_ERROR_FILE, "number 1 of 3072"},
    {"freeing a template never loaded", [](ARTracker *t) { return arTrackerFreePattern(t, 3); },
     AR_TRACKER_ERROR_ARGUMENT, "template 3 is not loaded"},
    {"a pose before any detection",
     [](ARTracker *t) {
         ARMarkerInfo m{};
         const double c[2] = {0, 0};
         double conv[3][4], e;
         return arTrackerGetTransMat(t, &m, c, 80.0, conv, &e);
     },
     AR_TRACKER_ERROR, "no detection yet"},
    {"a pose of width 0", [](ARTracker *t) { return poseWidth(t, 0.0); }, AR_TRACKER_ERROR_ARGUMENT,
     "width 0 is not finite and positive"},
    {"a pose of negative width", [](ARTracker *t) { return poseWidth(t, -80.0); },
     AR_TRACKER_ERROR_ARGUMENT, "width -80"},
    {"a pose of width NaN", [](ARTracker *t) { return poseWidth(t, std::nan("")); },
     AR_TRACKER_ERROR_ARGUMENT, "width nan"},
    {"a pose of an unidentified marker",
     [](ARTracker *t) {
         // Without this detection the tracker would report that there has been none yet, as in the
         // row "a pose before any detection".
         detectFrame(t, rgbFrame(whiteFrame(640, 480)));
         ARMarkerInfo m{};
         m.dir             = -1;
         const double c[2] = {0, 0};
         double conv[3][4], e;
         return arTrackerGetTransMat(t, &m, c, 80.0, conv, &e);
     },
     AR_TRACKER_ERROR_ARGUMENT, "direction -1"},
    {"a frame with more dark regions than labels",
     [](ARTracker *t) {
         static RgbImage dots;
         dots = whiteFrame(640, 480);   // combs: a label per tooth, none recyclable
         // In every three rows the first has a dark pixel in every other column, the second is
         // dark throughout and the third stays white. Scanned from the top, the 320 teeth of a row
         // each need a label before the row below joins them, and the white row separates the
         // combs: 160 x 320 = 51200 labels.
         for (int y = 0; y < 480; y++)
             for (int x = 0; x < 640; x++)
                 if (y % 3 == 1 || (y % 3 == 0 && x % 2 == 0))
                     std::fill_n(&dots.pixels[(static_cast<size_t>(y) * 640 + x) * 3], 3, 0);
         return detectFrame(t, rgbFrame(dots));
     },
     AR_TRACKER_ERROR_LABELS, "too many dark regions"},
    {"loading templates of its own while using a shared store",
     [](ARTracker *t) {
         // The lambda's own hold on the store ends with the call; until then the tracker uses it.
         // The file exists and would load elsewhere, so the refusal comes from the sharing.
         StorePtr store(arPatternStoreCreate());
         arTrackerUsePatternStore(t, store.get());
         return arTrackerLoadPattern(t, dataFile("4x4_95.patt").c_str());
     },
     AR_TRACKER_ERROR, "uses a shared pattern store"},
};

TEST(TrackerFailures, AFailureReturnsItsStatusAndSaysWhyWithoutPrinting)
{
    for (const Failure &f : kFailures) {
        // A new tracker for each row, so neither the error text nor a detection of an earlier row
        // can satisfy this one.
        TrackerPtr t(arTrackerCreate());
        const ARParam camera = ourCamera();
        if (f.camera) {
            ASSERT_EQ(arTrackerSetCamera(t.get(), &camera), AR_TRACKER_OK);
        }
        ARTrackerSettings before;
        arTrackerGetSettings(t.get(), &before);
        // Capturing starts after the setup, so that it covers the failing call and little else.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status      = f.call(t.get());
        // Both captures end before the first check, otherwise a failure message of googletest
        // would itself be caught and counted as output.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, f.status) << f.what << ": " << arTrackerLastError(t.get());
        EXPECT_NE(std::string(arTrackerLastError(t.get())).find(f.text), std::string::npos)
            << f.what << ": " << arTrackerLastError(t.get());
        EXPECT_EQ(out + err, "") << f.what;
        ARTrackerSettings after;
        arTrackerGetSettings(t.get(), &after);
        // Settings are taken as a whole or not at all: in the row with areaMin 200 and areaMax
        // 100, neither value may remain in the tracker after the refusal.
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << f.what << ": settings kept";
    }
    removeScratchFiles();
}

TEST(PatternStores, AStoreIsReadOnlyExactlyWhileATrackerUsesIt)
{
    StorePtr store(arPatternStoreCreate());
    const std::string path = dataFile("4x4_95.patt");
    ASSERT_EQ(arPatternStoreLoad(store.get(), path.c_str()), 0);
    {
        // Both trackers end with this block, and with them their use of the store, which the
        // loading after it depends on.
        TrackerPtr a(arTrackerCreate()), b(arTrackerCreate());
        arTrackerUsePatternStore(a.get(), store.get());
        arTrackerUsePatternStore(b.get(), store.get());
        EXPECT_EQ(arPatternStoreFree(store.get(), 0), AR_TRACKER_ERROR);
        EXPECT_STREQ(arPatternStoreLastError(store.get()),
                     "cannot free a template: the store is read-only while 2 trackers use it");
        arTrackerUsePatternStore(a.get(), nullptr);   // back to templates of its own
        // The store already has a template 0, so getting id 0 here shows that the tracker counts
        // in a set of its own again.
        EXPECT_EQ(arTrackerLoadPattern(a.get(), path.c_str()), 0);
        // The other tracker still uses the store, so one of two leaving is not enough to make it
        // writable.
        EXPECT_EQ(arPatternStoreLoad(store.get(), path.c_str()), AR_TRACKER_ERROR);
    }
    // The same file is loaded a second time and gets the next id, 1; templates are not merged when
    // they are equal.
    EXPECT_EQ(arPatternStoreLoad(store.get(), path.c_str()), 1);
    EXPECT_EQ(arPatternStoreCount(store.get()), 2);
    EXPECT_EQ(arPatternStoreFree(store.get(), 0), AR_TRACKER_OK);
    // The count is of templates loaded, not of ids given out: with 0 freed, template 1 is the one
    // left.
    EXPECT_EQ(arPatternStoreCount(store.get()), 1);
}

}  // namespace
}  // namespace velmora

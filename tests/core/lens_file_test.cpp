// Calibration files of OpenCV and ROS read into a lens camera: the files as
// cv::FileStorage and ROS write them load to their numbers, and every broken
// one is refused with a line naming the file, the line and the key.
#include <AR/lens.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "scratch_path.h"

namespace velmora {
namespace {

// The trailing slash lets a case append its bare file name. The directory comes from the build
// through VELMORA_SOURCE_DIR, so the fixtures are found whatever directory the test runs in.
const std::string kFixtures = std::string(VELMORA_SOURCE_DIR) + "/tests/data/calibrations/";

// Binary mode keeps each '\n' a single byte on every platform, so the file holds exactly the text
// given. An existing file at the path is truncated, which lets the tests reuse one name for many
// texts.
bool writeText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

struct Loaded {
    int          status;
    ARLensCamera camera;
    std::string  message;
};

// A camera filled with a pattern before the call, to see that a refusal leaves it so.
Loaded load(const std::string &path)
{
    Loaded l;
    // The fill covers the whole object, not just its named fields, because untouched() later
    // compares raw bytes. The value is not zero, so a camera that a failed load had cleared would
    // be noticed too.
    std::memset(&l.camera, 0x5a, sizeof l.camera);
    char message[512];
    l.status = arLensCameraLoad(path.c_str(), &l.camera, message, sizeof message);
    // The buffer starts uninitialised, so this copy relies on the call ending its text with a zero
    // on success as well as on failure. A successful load is expected to leave an empty string.
    l.message = message;
    return l;
}

// Rebuilds the pattern load() starts from and compares byte by byte, so it catches even a single
// field stored before the file was refused. The fill byte here and in load() must stay the same.
bool untouched(const ARLensCamera &camera)
{
    ARLensCamera pattern;
    std::memset(&pattern, 0x5a, sizeof pattern);
    return std::memcmp(&camera, &pattern, sizeof camera) == 0;
}

// A fixture file and the camera it must give. The expected camera is written out by hand in the
// field order of ARLensCamera: size, fx, fy, cx, cy, skew, model, then the eight coefficients.
struct FixtureCase {
    const char  *file;
    ARLensCamera expected;
};

// The coefficients stand in OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6. The tangential pair
// therefore sits at k[2] and k[3], and k3 = -0.015 comes only at k[4].
constexpr ARLensCamera kWebcam = {640, 480, 612.5, 611.75, 319.25, 241.5, 0.0, AR_LENS_MODEL_OPENCV,
                                  {-0.28, 0.09, 0.0012, -0.0007, -0.015, 0, 0, 0}};
// The fisheye model has only k1 to k4, so the last four places must be 0.
constexpr ARLensCamera kFisheye = {1280, 960, 402.0, 401.25, 641.5, 479.75, 0.0, AR_LENS_MODEL_FISHEYE,
                                   {0.1, -0.02, 0.003, -0.0004, 0, 0, 0, 0}};

// The same camera is expected from several formats: webcam.yml and ros.yaml must agree on kWebcam,
// and both fisheye files on kFisheye. A change to either constant needs the matching change in
// every fixture that uses it.
const FixtureCase kFixtureCases[] = {
    {"webcam.yml", kWebcam},   // OpenCV's sample: flags, fisheye_model 0 and the error beside
    {"webcam_rational.xml",
     {640, 480, 612.5, 611.75, 319.25, 241.5, 0.0, AR_LENS_MODEL_OPENCV,
      {-0.28, 0.09, 0.0012, -0.0007, -0.015, 0.02, -0.01, 0.003}}},
    {"fisheye.yml", kFisheye},
    {"fisheye.xml", kFisheye},   // its camera matrix in floats
    {"ros.yaml", kWebcam},
    {"ros_equidistant.yaml",
     {640, 480, 612.5, 611.75, 319.25, 241.5, 0.0, AR_LENS_MODEL_FISHEYE, {0.1, -0.02, 0.003, -0.0004, 0, 0, 0, 0}}},
};

TEST(LensFile, OpenCvAndRosFilesLoadToTheirNumbers)
{
    for (const auto &c : kFixtureCases) {
        SCOPED_TRACE(c.file);
        const Loaded l = load(kFixtures + c.file);
        ASSERT_EQ(l.status, AR_LENS_OK) << l.message;
        EXPECT_EQ(l.message, "");
        const ARLensCamera &got = l.camera, &want = c.expected;
        // Exact comparison works because the decimal text in a file and the literal here round to
        // the same double. The matrix stored in floats survives it as well, since 402, 401.25,
        // 641.5 and 479.75 are all exact in a float; a value such as 401.3 would not be.
        EXPECT_EQ(got.xsize, want.xsize);
        EXPECT_EQ(got.ysize, want.ysize);
        EXPECT_EQ(got.fx, want.fx);
        EXPECT_EQ(got.fy, want.fy);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.skew, want.skew);
        EXPECT_EQ(got.model, want.model);
        // All eight places are checked, so a file with four or five terms must also set the
        // remaining ones to 0 and not leave the fill from load() in them.
        for (int i = 0; i < AR_LENS_COEFFICIENTS; ++i) EXPECT_EQ(got.k[i], want.k[i]) << "k[" << i << "]";
    }
}

// A calibration as cv::FileStorage writes one, to be broken one piece at a time.
const std::string kYaml =
    "%YAML:1.0\n"
    "---\n"
    "image_width: 640\n"
    "image_height: 480\n"
    "camera_matrix: !!opencv-matrix\n"
    "   rows: 3\n"
    "   cols: 3\n"
    "   dt: d\n"
    "   data: [ 612.5, 0., 319.25, 0., 611.75, 241.5, 0., 0., 1. ]\n"
    "distortion_coefficients: !!opencv-matrix\n"
    "   rows: 1\n"
    "   cols: 5\n"
    "   dt: d\n"
    "   data: [ -0.28, 0.09, 0.0012, -0.0007, 0. ]\n";

const std::string kXml =
    "<?xml version=\"1.0\"?>\n"
    "<opencv_storage>\n"
    "<image_width>640</image_width>\n"
    "<image_height>480</image_height>\n"
    "<camera_matrix type_id=\"opencv-matrix\">\n"
    "  <rows>3</rows>\n"
    "  <cols>3</cols>\n"
    "  <dt>d</dt>\n"
    "  <data>\n"
    "    612.5 0. 319.25 0. 611.75 241.5 0. 0. 1.</data></camera_matrix>\n"
    "<distortion_coefficients type_id=\"opencv-matrix\">\n"
    "  <rows>1</rows>\n"
    "  <cols>5</cols>\n"
    "  <dt>d</dt>\n"
    "  <data>\n"
    "    -0.28 0.09 0.0012 -0.0007 0.</data></distortion_coefficients>\n"
    "</opencv_storage>\n";

const std::string kRos =
    "image_width: 640\n"
    "image_height: 480\n"
    "camera_name: webcam\n"
    "camera_matrix:\n"
    "  rows: 3\n"
    "  cols: 3\n"
    "  data: [612.5, 0, 319.25, 0, 611.75, 241.5, 0, 0, 1]\n"
    "distortion_model: plumb_bob\n"
    "distortion_coefficients:\n"
    "  rows: 1\n"
    "  cols: 5\n"
    "  data: [-0.28, 0.09, 0.0012, -0.0007, 0]\n";

// The text with its first `from` replaced by `to`.
std::string with(const std::string &text, const std::string &from, const std::string &to)
{
    // A piece that is not in the text fails the test here; otherwise the case would go on with an
    // unbroken file. As only the first match is replaced, "dt: d" or "rows: 3" changes the camera
    // matrix, which comes before the distortion.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

// The body of the distortion matrix, which must match kYaml character for character because with()
// searches for it.
const std::string kYamlDistortion = "   rows: 1\n   cols: 5\n   dt: d\n   data: [ -0.28, 0.09, 0.0012, -0.0007, 0. ]\n";

// One broken text and how its refusal must begin. The status defaults to AR_LENS_ERROR, so only
// files that are no calibration at all have to name another.
struct BrokenCase {
    const char *label;
    std::string text;
    const char *message;   // after "FILE"
    int         status = AR_LENS_ERROR;
};

constexpr int kNoCalibration = AR_LENS_ERROR_FORMAT;

TEST(LensFile, BrokenFilesAreRefusedWithTheirLineAndKey)
{
    const BrokenCase cases[] = {
        // OpenCV's YAML
        {"YAML cut short", "%YAML:1.0\ncamera_matrix: [ 1, 2\n", ":3: not YAML (", kNoCalibration},
        {"a list at the top", "- 1\n- 2\n", ": not a calibration (no mapping at the top)", kNoCalibration},
        {"empty", "", ": not a calibration (no mapping at the top)", kNoCalibration},
        {"no width", with(kYaml, "image_width: 640\n", ""), ": no image_width"},
        {"width 0", with(kYaml, "image_width: 640", "image_width: 0"), ":3: image_width: 0 is not an image side"},
        {"half a pixel", with(kYaml, "image_height: 480", "image_height: 480.5"),
         ":4: image_height: 480.5 is not an image side"},
        {"a word for a size", with(kYaml, "image_width: 640", "image_width: wide"), ":3: image_width: not a number"},
        {"no camera matrix", with(kYaml, "camera_matrix:", "camera_matrices:"), ": no camera_matrix"},
        {"no distortion", kYaml.substr(0, kYaml.find("distortion_coefficients")), ": no distortion_coefficients"},
        {"camera 3 x 4", with(with(kYaml, "cols: 3", "cols: 4"), "0., 0., 1. ]", "0., 0., 1., 0., 0., 0. ]"),
         ":5: camera_matrix: 3 x 4, not 3 x 3"},
        {"an element short", with(kYaml, "0., 0., 1. ]", "0., 0. ]"),
         ":5: camera_matrix: data holds 8 numbers, not rows x cols = 9"},
        {"integer elements", with(kYaml, "dt: d", "dt: i"), ":8: camera_matrix: dt is not d or f"},
        {"another tag", with(kYaml, "!!opencv-matrix", "!!opencv-nd-matrix"), ":5: camera_matrix: tagged"},
        {"rows beyond reason", with(kYaml, "rows: 3", "rows: 1e9"), ":6: camera_matrix: rows is not a count"},
        {"no cols", with(kYaml, "   cols: 3\n", ""), ":5: camera_matrix: no cols"},
        {"data not a list", with(kYaml, "[ 612.5, 0., 319.25, 0., 611.75, 241.5, 0., 0., 1. ]", "612.5"),
         ":9: camera_matrix: data is not a list"},
        {"a word among the data", with(kYaml, "611.75", "f"), ":9: camera_matrix: data: not a number"},
        {"not a number", with(kYaml, "611.75", ".nan"), ":5: camera_matrix: a number that is not finite"},
        {"negative focal length", with(kYaml, "612.5", "-612.5"), ":5: camera_matrix: not a camera"},
        {"projective last row", with(kYaml, "0., 0., 1. ]", "0., 0., 2. ]"), ":5: camera_matrix: not a camera"},
        {"three coefficients", with(with(kYaml, "cols: 5", "cols: 3"), "0.0012, -0.0007, 0. ]", "0.0012 ]"),
         ":10: distortion_coefficients: 3 numbers, not 4, 5, 8, 12 or 14"},
        {"coefficients in 2 x 3",
         with(kYaml, kYamlDistortion, "   rows: 2\n   cols: 3\n   dt: d\n   data: [ 0, 0, 0, 0, 0, 0 ]\n"),
         ":10: distortion_coefficients: 2 x 3, not one row or one column"},
        {"thin prism", with(with(kYaml, "cols: 5", "cols: 12"), "-0.0007, 0. ]", "-0.0007, 0., 0., 0., 0., 0.01, 0., 0., 0. ]"),
         ":10: distortion_coefficients: thin-prism or tilt terms (beyond k6)"},
        {"fisheye of five terms", with(kYaml, "camera_matrix:", "fisheye_model: 1\ncamera_matrix:"),
         ":11: distortion_coefficients: 5 numbers, not 4 (the fisheye model's k1..k4)"},
        {"fisheye flag 2", with(kYaml, "camera_matrix:", "fisheye_model: 2\ncamera_matrix:"),
         ":5: fisheye_model: not 0 or 1"},
        // OpenCV's XML
        {"XML cut short", kXml.substr(0, kXml.find("<distortion_coefficients")), ":11: not XML (no element found)",
         kNoCalibration},
        {"another root", "<?xml version=\"1.0\"?>\n<calibration/>\n", ":2: not a calibration (no <opencv_storage>)",
         kNoCalibration},
        {"XML matrix without its type", with(kXml, " type_id=\"opencv-matrix\"", ""),
         ":5: camera_matrix: not a matrix (type_id \"opencv-matrix\")"},
        {"XML word among the data", with(kXml, "611.75", "six"), ":9: camera_matrix: data: 'six' is not a number"},
        {"XML two widths", with(kXml, ">640<", ">640 480<"), ":3: image_width: not one number"},
        {"XML no dt", with(kXml, "  <dt>d</dt>\n", ""), ":5: camera_matrix: dt is not d or f"},
        {"XML no height", with(kXml, "<image_height>480</image_height>\n", ""), ": no image_height"},
        // ROS camera_info
        {"ROS without its model", with(kRos, "distortion_model: plumb_bob\n", ""), ": no distortion_model"},
        {"ROS model of another kind", with(kRos, "plumb_bob", "kannala_brandt"),
         ":8: distortion_model: not plumb_bob, rational_polynomial or equidistant"},
        {"ROS equidistant of five terms", with(kRos, "plumb_bob", "equidistant"),
         ":9: distortion_coefficients: 5 numbers, not 4"},
        {"ROS matrix without data", with(kRos, "  data: [612.5, 0, 319.25, 0, 611.75, 241.5, 0, 0, 1]\n", ""),
         ":4: camera_matrix: no data"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = scratchPath("broken.calib");
        ASSERT_TRUE(writeText(path, c.text));
        const Loaded l = load(path);
        EXPECT_EQ(l.status, c.status);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Whatever follows the prefix, such as a parser's own wording, is left open, which
        // is why line breaks are looked for separately.
        EXPECT_EQ(l.message.rfind(path + c.message, 0), 0u) << l.message;
        EXPECT_EQ(l.message.find('\n'), std::string::npos) << "one line";
        EXPECT_TRUE(untouched(l.camera));
    }
    removeScratchFiles();
}

// Guards the table of broken files: if a base were itself refused, its cases would no longer show
// that the single change is what gets refused. All three formats are loaded under the same file
// name, so the format has to be told from the contents. The value 611.75 appears in every base.
TEST(LensFile, TheUnbrokenBasesLoad)
{
    for (const std::string *text : {&kYaml, &kXml, &kRos}) {
        const std::string path = scratchPath("base.calib");
        ASSERT_TRUE(writeText(path, *text));
        const Loaded l = load(path);
        EXPECT_EQ(l.status, AR_LENS_OK) << l.message;
        EXPECT_EQ(l.camera.fy, 611.75);
    }
    removeScratchFiles();
}

TEST(LensFile, FilesThatCannotBeReadAndCallsWithoutRoom)
{
    const Loaded missing = load(scratchPath("missing.yml"));
    EXPECT_EQ(missing.status, AR_LENS_ERROR_FILE);
    EXPECT_NE(missing.message.find("missing.yml: cannot open the calibration file (No such file"), std::string::npos)
        << missing.message;
    EXPECT_TRUE(untouched(missing.camera));

    // A path that exists but is not a file must give the same status as a missing one.
    EXPECT_EQ(load(::testing::TempDir()).status, AR_LENS_ERROR_FILE) << "a directory";

    // A calibration followed by a megabyte of comment is no calibration file.
    const std::string huge = scratchPath("huge.yml");
    // The comment alone is 1 << 20 characters, so with kYaml in front the file is just over 1 MiB.
    // The text is still valid YAML that would load if it were shorter, so only its size can be the
    // reason for the refusal.
    ASSERT_TRUE(writeText(huge, kYaml + "#" + std::string(1 << 20, 'x') + "\n"));
    const Loaded l = load(huge);
    EXPECT_EQ(l.status, AR_LENS_ERROR_FORMAT);
    EXPECT_EQ(l.message, huge + ": larger than a calibration file (over 1 MiB)");

    // The message is cut to its room, and may be left out.
    char small[8];
    ARLensCamera camera;
    EXPECT_EQ(arLensCameraLoad(huge.c_str(), &camera, small, sizeof small), AR_LENS_ERROR_FORMAT);
    // Eight bytes of room hold seven characters of the message and the closing zero. The message
    // starts with the path, so the path's first seven characters are what remains, and the status
    // is the same as with full room.
    EXPECT_EQ(std::string(small), huge.substr(0, 7));
    EXPECT_EQ(arLensCameraLoad(huge.c_str(), &camera, nullptr, 0), AR_LENS_ERROR_FORMAT);
    EXPECT_EQ(arLensCameraLoad(nullptr, &camera, small, sizeof small), AR_LENS_ERROR_ARGUMENT);
    // The file is the oversized one, yet the status is the argument error, so the missing camera
    // has to be noticed before the file's size is judged. With no room for a message, the status
    // is all the caller gets.
    EXPECT_EQ(arLensCameraLoad(huge.c_str(), nullptr, nullptr, 0), AR_LENS_ERROR_ARGUMENT);
    removeScratchFiles();
}

}  // namespace
}  // namespace velmora

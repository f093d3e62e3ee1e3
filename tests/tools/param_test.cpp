// velmora-param: our camera file made byte for byte, OpenCV calibrations of
// our own converted and checked against OpenCV's lens model written here
// independently, the bound on the conversion's error, and the error paths.
#include <AR/param.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <sstream>

#include "scratch_path.h"
#include "tool_run.h"

namespace velmora {
namespace {

const std::string kData = std::string(VELMORA_SOURCE_DIR) + "/Data/";
const std::string kCalibrationFiles = std::string(VELMORA_SOURCE_DIR) + "/tests/data/calibrations/";

TEST(ParamTool, MakeWritesOurCameraFileByteForByte)
{
    const std::string out = scratchPath("camera.dat");
    // The four numbers of --dist are the centre x and y, the coefficient and the scale, so
    // 320,240,0,1 describes a lens without distortion.
    const ToolRun run = runTool(VELMORA_PARAM, {"make", "--size", "640x480", "--fx", "700", "--fy", "700",
                                                "--cx", "320", "--cy", "240", "--dist", "320,240,0,1",
                                                "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileBytes(out), fileBytes(kData + "camera_para.dat"));
}

TEST(ParamTool, ShowPrintsTheCameraAsTheLibraryDoes)
{
    const ToolRun run = runTool(VELMORA_PARAM, {"show", kData + "camera_para.dat"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("SIZE = 640, 480\nDistortion factor = 320.000000 240.000000 0.000000 1.000000\n"
                           "700.00000 0.00000 320.00000 0.00000 \n"),
              std::string::npos)
        << run.out;
}

// Camera records as the file format lays them out, written here: fields one
// after another, most significant byte first.
class RecordBytes {
public:
    // The cast to unsigned keeps the shifts in put well defined for negative values too. Each
    // writing method returns the object, so a record is written as one chain in file order.
    RecordBytes &integer(int32_t value) { return put(static_cast<uint32_t>(value), 4); }
    RecordBytes &numbers(std::initializer_list<double> values)
    {
        for (double v : values) {
            // memcpy takes the bit pattern of the double as it is stored; a cast would convert the
            // value instead, 700.0 to the integer 700. Going through an integer makes the byte
            // order independent of the host.
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            put(bits, 8);
        }
        return *this;
    }
    const std::string &bytes() const { return bytes_; }

private:
    RecordBytes &put(uint64_t bits, int count)
    {
        // Shifts the highest byte out first, and the cast keeps the low eight bits: 640 in 4 bytes
        // becomes 00 00 02 80 in hexadecimal.
        for (int i = count - 1; i >= 0; --i) bytes_.push_back(static_cast<char>(bits >> (8 * i)));
        return *this;
    }
    std::string bytes_;
};

// Our camera's matrix, row by row.
const std::initializer_list<double> kOurMatrix = {700, 0, 320, 0, 0, 700, 240, 0, 0, 0, 1, 0};

std::string cameraRecord(int32_t xsize, int32_t ysize, std::initializer_list<double> dist_factor)
{
    // One record is 2 * 4 + 12 * 8 + 4 * 8 = 136 bytes. bytes() refers into the temporary, and
    // returning by value copies the string before the temporary ends.
    return RecordBytes().integer(xsize).integer(ysize).numbers(kOurMatrix).numbers(dist_factor).bytes();
}

struct ShowCase {
    const char *label;
    std::string bytes;
    const char *message;
};

// Records the library loads, but no camera has: show refuses them and shows nothing.
TEST(ParamTool, ShowRefusesCamerasThatMakeNoSense)
{
    const std::string good = cameraRecord(640, 480, {320, 240, 0, 1});
    // Two integers, three 3 x 4 matrices and two sets of distortion numbers: 8 + 3 * 96 + 2 * 32 =
    // 360 bytes, which is no multiple of the 136 of a single camera. The refusal expected for it
    // quotes the two leading integers as an image size.
    const std::string stereo = RecordBytes()
                                   .integer(930738658)
                                   .integer(2145156728)
                                   .numbers(kOurMatrix)
                                   .numbers(kOurMatrix)
                                   .numbers({1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0})
                                   .numbers({320, 240, 0, 1})
                                   .numbers({320, 240, 0, 1})
                                   .bytes();
    // In the third row a good record precedes the bad one, so the refusal has to cover the whole
    // file and not print the first camera. The last row is one record's length of zero bytes;
    // there the message reports the library's refusal, not a check of a single number.
    const ShowCase cases[] = {
        {"stereo record of a huge image", stereo, "image size 930738658 x 2145156728"},
        {"negative distortion scale", cameraRecord(640, 480, {-9973.3, 238.4, 525934.6, -0.0096}),
         "record 1: distortion scale -0.0096"},
        {"a sound record, then a broken one", good + cameraRecord(640, 480, {320, 240, -1e300, 1}),
         "record 2: distortion coefficient -1e+300"},
        {"all zero", std::string(136, '\0'), "the library refuses the numbers of its records"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = scratchPath("shown.dat");
        ASSERT_TRUE(writeFile(file, c.bytes));
        const ToolRun run = runTool(VELMORA_PARAM, {"show", file});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(file + ": not a camera file (" + c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// An OpenCV calibration: intrinsics and k1, k2, p1, p2, k3.
struct Calibration {
    const char *label;
    double fx, fy, cx, cy;
    double k[5];
    int rows, cols;          // shape of the distortion matrix as OpenCV wrote it
    double max_error_px;     // what the best fit of our model can reach, at most
};

// A calibration file as cv::FileStorage writes it.
std::string openCvYaml(const Calibration &c)
{
    std::ostringstream y;
    // 17 significant digits let a double survive the trip through text, which the close comparison
    // of the intrinsics after the conversion relies on.
    y.precision(17);
    y << "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
      << "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
      << "   data: [ " << c.fx << ", 0., " << c.cx << ", 0., " << c.fy << ", " << c.cy
      << ",\n       0., 0., 1. ]\n"
      << "distortion_coefficients: !!opencv-matrix\n   rows: " << c.rows << "\n   cols: " << c.cols
      << "\n   dt: d\n   data: [ ";
    // Writes only as many coefficients as the shape holds: a 4 x 1 matrix leaves out k[4], which
    // must then be 0 for openCvObserved to describe the same lens.
    for (int i = 0; i < c.rows * c.cols; ++i) y << (i ? ", " : "") << c.k[i];
    y << " ]\n";
    return y.str();
}

// OpenCV's lens model, ideal pixel -> observed pixel.
void openCvObserved(const Calibration &c, double ix, double iy, double &ox, double &oy)
{
    // The pixel is first brought to units of the focal length. With a focal length of 700, centre
    // (320, 240) and k1 = -0.2 alone, the ideal point (670, 240) has x = 0.5, r2 = 0.25 and radial
    // = 0.95, so it is observed at 700 * 0.475 + 320 = 652.5.
    const double x = (ix - c.cx) / c.fx, y = (iy - c.cy) / c.fy;
    const double r2 = x * x + y * y;
    const double radial = 1 + c.k[0] * r2 + c.k[1] * r2 * r2 + c.k[4] * r2 * r2 * r2;
    ox = c.fx * (x * radial + 2 * c.k[2] * x * y + c.k[3] * (r2 + 2 * x * x)) + c.cx;
    oy = c.fy * (y * radial + c.k[2] * (r2 + 2 * y * y) + 2 * c.k[3] * x * y) + c.cy;
}

// The largest distance between OpenCV's and our model over ideal points that
// OpenCV shows inside the image.
double largestDeviation(const Calibration &c, const double dist_factor[4])
{
    double largest = 0.0;
    // The grid starts 100 px outside the 640 x 480 image, because a barrel lens draws ideal points
    // from beyond the edge into view.
    for (double iy = -100; iy <= 580; iy += 7) {
        for (double ix = -100; ix <= 740; ix += 7) {
            double cvx, cvy, ox, oy;
            openCvObserved(c, ix, iy, cvx, cvy);
            if (cvx < 0 || cvy < 0 || cvx > 639 || cvy > 479) continue;
            arParamIdeal2Observ(dist_factor, ix, iy, &ox, &oy);
            largest = std::max(largest, std::hypot(ox - cvx, oy - cvy));
        }
    }
    return largest;
}

// The numbers after "largest error" and "mean error" in the tool's report.
void reportedErrors(const std::string &out, double &largest, double &mean)
{
    // Set first because a failed ASSERT leaves only this function: the caller goes on and must not
    // read uninitialised numbers.
    largest = mean = -1.0;
    const size_t l = out.find("largest error "), m = out.find("mean error ");
    ASSERT_NE(l, std::string::npos) << out;
    ASSERT_NE(m, std::string::npos) << out;
    // 14 and 11 are the lengths of the two labels with their trailing space; std::stod stops at
    // whatever follows the number.
    largest = std::stod(out.substr(l + 14));
    mean = std::stod(out.substr(m + 11));
}

const Calibration kCalibrations[] = {
    // Pure k1 with fx = fy is exactly our model.
    {"k1 only", 700, 700, 320, 240, {-0.2, 0, 0, 0, 0}, 1, 5, 0.01},
    {"k1 and k2, column of four", 690, 705, 316, 243, {-0.25, 0.08, 0, 0, 0}, 4, 1, 2.0},
    {"every term", 820, 815, 330, 236, {-0.3, 0.12, 0.0008, -0.0005, -0.02}, 1, 5, 2.0},
};

TEST(ParamTool, FromOpenCvFitsOurLensModelAndKeepsTheIntrinsics)
{
    for (const auto &c : kCalibrations) {
        SCOPED_TRACE(c.label);
        const std::string yml = scratchPath("calib.yml"), out = scratchPath("calib.dat");
        ASSERT_TRUE(writeFile(yml, openCvYaml(c)));
        // --force is needed because two of the calibrations are allowed an error of up to 2 px,
        // while the tool refuses to write above 1 px.
        const ToolRun run = runTool(VELMORA_PARAM, {"from-opencv", yml, "--force", "-o", out});
        ASSERT_EQ(run.status, 0) << run.err;
        double largest, mean;
        reportedErrors(run.out, largest, mean);
        EXPECT_LE(mean, largest);
        EXPECT_LT(largest, c.max_error_px);

        ARParam camera;
        ASSERT_EQ(arParamLoad(out.c_str(), 1, &camera), 0);
        EXPECT_EQ(camera.xsize, 640);
        EXPECT_EQ(camera.ysize, 480);
        const double mat[3][4] = {{c.fx, 0, c.cx, 0}, {0, c.fy, c.cy, 0}, {0, 0, 1, 0}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(camera.mat[r][k], mat[r][k]) << r << k;

        // The report tells the truth about the file, on a grid of our own;
        // and the fit does at least as well as taking k1 alone.
        const double measured = largestDeviation(c, camera.dist_factor);
        // The tool and this test need not sample the same points, so the largest error found here
        // may lie a little above the reported one: 10 percent, plus 0.01 px for fits whose error
        // is almost 0.
        EXPECT_LT(measured, largest * 1.1 + 0.01);
        // The library scales by 1 - d / 1e8 * r^2 with r in pixels, OpenCV by 1 + k1 * r^2 with r
        // divided by the focal length, hence d = -k1 * 1e8 / (fx * fy): k1 = -0.2 at 700 gives
        // about 40.8. The 1e-6 below absorbs rounding where the fit ends up at this same value.
        const double k1_alone[4] = {c.cx, c.cy, -c.k[0] * 1e8 / (c.fx * c.fy), 1.0};
        EXPECT_LE(measured, largestDeviation(c, k1_alone) + 1e-6);
    }
}

// status is 1 where an input file cannot be used and 2 where the command line itself is wrong,
// including numbers given to make that no camera has. OUT in args stands for the output path.
struct ErrorCase {
    const char *label;
    std::vector<std::string> args;   // "YAML" stands for a file holding `yaml`
    std::string yaml;
    int status;
    const char *message;
};

// Ends before the distortion, so it serves both as a file without coefficients and as the
// beginning of files with bad ones.
const char kGoodStart[] =
    "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
    "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
    "   data: [ 700., 0., 320., 0., 700., 240., 0., 0., 1. ]\n";

// A calibration of a 640 x 480 camera with focal length 700 and the principal
// point at (cx, 240), with its k1 and k2.
std::string calibrationYaml(double cx, double k1, double k2)
{
    Calibration c = {"", 700, 700, cx, 240, {k1, k2, 0, 0, 0}, 1, 5, 0};
    return openCvYaml(c);
}

// Above 1 px the tool says our model cannot hold the lens and writes nothing;
// --force writes the file and says it all the same.
TEST(ParamTool, FromOpenCvRefusesALensOurModelCannotHoldUnlessForced)
{
    const std::string out = scratchPath("webcam.dat");
    const std::string webcam = kCalibrationFiles + "webcam.yml";
    // A file left by an earlier run would make the check that nothing was written fail.
    std::remove(out.c_str());
    const ToolRun refused = runTool(VELMORA_PARAM, {"from-opencv", webcam, "-o", out});
    EXPECT_EQ(refused.status, 1);
    double largest, mean;
    reportedErrors(refused.out, largest, mean);
    EXPECT_GT(largest, 1.0);
    char verdict[64];
    std::snprintf(verdict, sizeof verdict, "largest error %.1f px: ", largest);
    // The refusal and the warning share this text. Its number comes from the tool's own report, so
    // the test does not fix the size of the error, only that both outputs agree on it.
    const std::string told = webcam + ": " + verdict + "our one-term lens model cannot hold this lens; use the "
                             "calibration file itself with --camera";
    EXPECT_EQ(refused.err, "velmora-param: " + told + " (--force writes it anyway)\n");
    EXPECT_TRUE(fileBytes(out).empty());

    const ToolRun forced = runTool(VELMORA_PARAM, {"from-opencv", webcam, "--force", "-o", out});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "velmora-param: warning: " + told + "\n");
    EXPECT_FALSE(fileBytes(out).empty());

    // With fx = fy and k1 alone our model holds the lens, so the same command works without
    // --force and without a warning.
    const std::string k1_only = scratchPath("k1.yml");
    ASSERT_TRUE(writeFile(k1_only, calibrationYaml(320, -0.2, 0)));
    const ToolRun held = runTool(VELMORA_PARAM, {"from-opencv", k1_only, "-o", out});
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(held.err, "");

    // A wide fisheye lens is far beyond our model.
    const ToolRun fisheye = runTool(VELMORA_PARAM, {"from-opencv", kCalibrationFiles + "fisheye.xml", "-o", out});
    EXPECT_EQ(fisheye.status, 1);
    EXPECT_NE(fisheye.err.find("cannot hold this lens"), std::string::npos) << fisheye.err;
}

// OpenCV's YAML and XML and ROS's camera_info of one calibration convert to the same bytes.
TEST(ParamTool, FromOpenCvTakesEveryFormOfACalibration)
{
    const std::pair<const char *, const char *> same[] = {{"webcam.yml", "webcam.xml"},
                                                          {"webcam.yml", "ros.yaml"}};
    for (const auto &[first, second] : same) {
        SCOPED_TRACE(second);
        const std::string a = scratchPath("first.dat"), b = scratchPath("second.dat");
        const ToolRun run_a = runTool(VELMORA_PARAM, {"from-opencv", kCalibrationFiles + first, "--force", "-o", a});
        const ToolRun run_b = runTool(VELMORA_PARAM, {"from-opencv", kCalibrationFiles + second, "--force", "-o", b});
        ASSERT_EQ(run_a.status, 0) << run_a.err;
        ASSERT_EQ(run_b.status, 0) << run_b.err;
        // 136 bytes is one camera record, and the check keeps two empty results from passing as
        // equal.
        EXPECT_EQ(fileBytes(a).size(), 136u);
        EXPECT_EQ(fileBytes(a), fileBytes(b));
    }
}

TEST(ParamTool, BadInputsFailWithALineNamingTheCause)
{
    const std::string patt = kData + "4x4_95.patt";
    // Both put the principal point at x = 5000 in an image 640 px wide. The one with distortion is
    // reported as converting to no camera, even with --force; the one without is refused by naming
    // the point itself.
    const std::string far_centre = calibrationYaml(5000, -0.2, 0.05);
    const std::string far_undistorted = calibrationYaml(5000, 0, 0);
    const std::string d5 = std::string(kGoodStart) +
                           "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n";
    const std::string thin_prism = std::string(kGoodStart) +
                                   "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 12\n"
                                   "   dt: d\n   data: [ -0.2, 0., 0., 0., 0., 0., 0., 0., 0.1, 0., 0., 0. ]\n";
    // In the barrel that folds back, the coefficient 100 gives an observed radius of r * (1 - 1e-6
    // * r^2). It peaks at about 385 px, for r near 577, and then shrinks, while the image corners
    // lie 400 px from the centre: no ideal point before the fold is seen there.
    const ErrorCase cases[] = {
        {"missing calibration", {"from-opencv", "nothere.yml", "-o", "x.dat"}, "", 1, "nothere.yml"},
        {"garbled YAML", {"from-opencv", "YAML", "-o", "OUT"}, "%YAML:1.0\ncamera_matrix: [ 1, 2\n", 1, "not YAML"},
        {"no camera matrix", {"from-opencv", "YAML", "-o", "OUT"}, "%YAML:1.0\nimage_width: 640\nimage_height: 480\n",
         1, "no camera_matrix"},
        {"no distortion", {"from-opencv", "YAML", "-o", "OUT"}, kGoodStart, 1, "no distortion_coefficients"},
        {"short data", {"from-opencv", "YAML", "-o", "OUT"}, d5 + "   data: [ -0.2, 0., 0. ]\n", 1, "rows x cols"},
        {"thin-prism terms", {"from-opencv", "YAML", "-o", "OUT"}, thin_prism, 1,
         ":10: distortion_coefficients: thin-prism or tilt terms (beyond k6)"},
        {"no output", {"from-opencv", "YAML"}, kGoodStart, 2, "needs -o"},
        {"size without height", {"make", "--size", "640x", "--fx", "1", "--fy", "1", "--cx", "0", "--cy", "0",
                                 "-o", "OUT"}, "", 2, "--size"},
        {"make without fy", {"make", "--size", "640x480", "--fx", "1", "--cx", "0", "--cy", "0", "-o", "OUT"},
         "", 2, "--fy"},
        {"three distortion numbers", {"make", "--size", "64x48", "--fx", "1", "--fy", "1", "--cx", "0", "--cy",
                                      "0", "--dist", "1,2,3", "-o", "OUT"}, "", 2, "--dist"},
        {"unknown command", {"frobnicate"}, "", 2, "unknown command frobnicate"},
        {"no command", {}, "", 2, "no command"},
        {"show a pattern file", {"show", patt}, "", 1, "not a camera file"},
        {"show a missing file", {"show", "nothere.dat"}, "", 1, "nothere.dat"},
        // Cameras no lens makes.
        {"huge focal length", {"make", "--size", "640x480", "--fx", "1e308", "--fy", "700", "--cx", "320", "--cy",
                               "240", "-o", "OUT"}, "", 2, "focal length 1e+308"},
        {"negative focal length", {"make", "--size", "640x480", "--fx", "-700", "--fy", "700", "--cx", "320", "--cy",
                                   "240", "-o", "OUT"}, "", 2, "focal length -700"},
        {"principal point far off", {"make", "--size", "640x480", "--fx", "700", "--fy", "700", "--cx", "5000",
                                     "--cy", "240", "-o", "OUT"}, "", 2, "principal point (5000, 240)"},
        {"huge pincushion", {"make", "--size", "640x480", "--fx", "700", "--fy", "700", "--cx", "320", "--cy", "240",
                             "--dist", "320,240,-1e300,1", "-o", "OUT"}, "", 2, "distortion coefficient -1e+300"},
        {"barrel that folds back", {"make", "--size", "640x480", "--fx", "700", "--fy", "700", "--cx", "320", "--cy",
                                    "240", "--dist", "320,240,100,1", "-o", "OUT"}, "", 2, "folds back"},
        {"zero scale", {"make", "--size", "640x480", "--fx", "700", "--fy", "700", "--cx", "320", "--cy", "240",
                        "--dist", "320,240,0,0", "-o", "OUT"}, "", 2, "distortion scale 0"},
        {"principal point far outside the image", {"from-opencv", "YAML", "--force", "-o", "OUT"}, far_centre, 1,
         "it converts to no camera"},
        {"undistorted, principal point far outside", {"from-opencv", "YAML", "-o", "OUT"}, far_undistorted, 1,
         "principal point (5000, 240)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string yml = scratchPath("bad.yml"), out = scratchPath("bad.dat");
        // Written for each case, with an empty text where the command reads no calibration.
        ASSERT_TRUE(writeFile(yml, c.yaml));
        // The cases share one output name, so a file from the case before must not be taken for
        // this one's.
        std::remove(out.c_str());
        std::vector<std::string> args = c.args;
        // Only an argument equal to the whole word is replaced, so options and paths that merely
        // contain it stay as they are.
        std::replace(args.begin(), args.end(), std::string("YAML"), yml);
        std::replace(args.begin(), args.end(), std::string("OUT"), out);
        const ToolRun run = runTool(VELMORA_PARAM, args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(fileBytes(out).empty()) << "no camera file is written";
    }
}

}  // namespace
}  // namespace velmora

// Camera parameter files and their printouts.
#include <AR/param.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "scratch_path.h"

namespace {

// A camera the loader accepts: positive size, finite numbers and a scale, dist_factor[3], that is
// not zero. Tests take a fresh copy and change single fields of it, so a refusal can be traced to
// the field they changed.
ARParam sampleCamera()
{
    return {320, 240,
            {{350.0, 0.0, 160.0, 0.0}, {0.0, 350.0, 120.0, 0.0}, {0.0, 0.0, 1.0, 0.0}},
            {160.0, 120.0, 25.0, 1.0}};
}

// Fills the two cameras by different formulas, so that swapped or misplaced blocks show up:
// matL[1][2] is 1.5 + 2 = 3.5 while matR[1][2] is -2.25 + 2 = -0.25. The distortion factors run 10
// to 13 on the left and 20 to 23 on the right, which also keeps both scales, at index 3, away from
// zero.
ARSParam sampleStereo()
{
    ARSParam s{};
    s.xsize = 640;
    s.ysize = 480;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) {
            s.matL[j][i] = 1.5 * j + i;
            s.matR[j][i] = -2.25 * j + i;
            s.matL2R[j][i] = (i == j) ? 1.0 : 0.125 * (j + 1);
        }
    for (int i = 0; i < 4; i++) {
        s.dist_factorL[i] = 10.0 + i;
        s.dist_factorR[i] = 20.0 + i;
    }
    return s;
}

// Reads through the stream buffer, so no whitespace is skipped and no byte is converted. A file
// that cannot be opened yields an empty vector, which then fails the caller's comparison.
std::vector<uint8_t> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The stream closes as the function returns, so the bytes are in the
// file before a following load opens it.
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The big-endian encoding of one field, written out independently of the library.
void appendBigEndian(std::vector<uint8_t> &out, uint64_t bits, int bytes)
{
    // Starts from the highest byte: 640 in four bytes is shifted by 24, 16, 8 and 0 and gives 00
    // 00 02 80. Shifting the value, rather than copying its memory, makes the result independent
    // of the host's byte order.
    for (int i = bytes - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}
void appendDouble(std::vector<uint8_t> &out, double value)
{
    uint64_t bits;
    // Copies the bit pattern instead of converting the number, so NaN, infinity and -0.0 pass
    // through unchanged.
    std::memcpy(&bits, &value, 8);
    appendBigEndian(out, bits, 8);
}

// One record is 4 + 4 bytes of size, 12 matrix doubles row by row and 4 distortion doubles: 8 + 96
// + 32 = 136 bytes. It checks nothing, so it can also encode cameras that load must refuse; a
// height of -240 becomes FF FF FF 10.
std::vector<uint8_t> expectedBytes(const ARParam &p)
{
    std::vector<uint8_t> out;
    appendBigEndian(out, static_cast<uint32_t>(p.xsize), 4);
    appendBigEndian(out, static_cast<uint32_t>(p.ysize), 4);
    for (auto &row : p.mat)
        for (double v : row) appendDouble(out, v);
    for (double v : p.dist_factor) appendDouble(out, v);
    return out;
}

// Stricter than comparing fields with ==: it tells -0.0 from 0.0, and finds a NaN equal to itself
// when the bits agree.
bool sameBits(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

class CameraFile : public ::testing::Test {
protected:
    // Runs after each test, even when a failed ASSERT has left the body early, so the tests need
    // no cleanup of their own.
    void TearDown() override { velmora::removeScratchFiles(); }
    std::string path(const char *name) const { return velmora::scratchPath(name); }
};

TEST_F(CameraFile, SavedRecordIsBigEndianFieldByField)
{
    ARParam camera = sampleCamera();
    // A negative fraction with no exact binary form, BF D5 55 55 55 55 55 55, brings the sign and
    // the full mantissa into the comparison.
    camera.mat[0][1] = -1.0 / 3.0;
    std::string file = path("bytes.dat");
    // The save functions take a writable char pointer, hence &file[0] rather than c_str().
    ASSERT_EQ(arParamSave(&file[0], 1, &camera), 0);
    const auto bytes = readBytes(file);
    EXPECT_EQ(bytes, expectedBytes(camera));

    ARParam vga = sampleCamera();
    vga.xsize = 640;
    vga.ysize = 480;
    // Saves over the first file. Had the record been appended, the file would still begin with 320
    // x 240 and the size check below would fail.
    ASSERT_EQ(arParamSave(&file[0], 1, &vga), 0);
    const auto head = readBytes(file);
    const std::vector<uint8_t> size_bytes = {0, 0, 0x02, 0x80, 0, 0, 0x01, 0xE0};
    const std::vector<uint8_t> one = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};   // mat[2][2] = 1.0
    EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 8), size_bytes);
    // mat[2][2] is matrix element 2 * 4 + 2 = 10, so ten doubles follow the 8 size bytes before it
    // and it fills bytes 88 to 95.
    EXPECT_EQ(std::vector<uint8_t>(head.begin() + 8 + 10 * 8, head.begin() + 8 + 11 * 8), one);
}

TEST_F(CameraFile, RoundTripIsBitExactAndLeavesCallerRecordsAlone)
{
    ARParam first = sampleCamera(), second = sampleCamera();
    // 1e-300 would become zero if it passed through a float, and the lost sign of -0.0 would be
    // visible only to a bitwise comparison.
    second.dist_factor[2] = 1e-300;
    second.mat[1][3] = -0.0;
    // Save gets pointers to the caller's own records; these copies reveal a byte swap done in
    // place and not undone.
    const ARParam first_before = first, second_before = second;
    std::string file = path("two.dat");
    ASSERT_EQ(arParamSave(&file[0], 2, &first, &second), 0);
    EXPECT_TRUE(sameBits(&first, &first_before, sizeof first));
    EXPECT_TRUE(sameBits(&second, &second_before, sizeof second));
    // Two records of 136 bytes, with no header or padding around them.
    EXPECT_EQ(readBytes(file).size(), 272u);

    ARParam a{}, b{};
    ASSERT_EQ(arParamLoad(file.c_str(), 2, &a, &b), 0);
    EXPECT_TRUE(sameBits(&a, &first, sizeof a));
    EXPECT_TRUE(sameBits(&b, &second, sizeof b));
}

TEST_F(CameraFile, LoadChecksLengthRecordByRecord)
{
    ARParam camera = sampleCamera();
    std::string file = path("one.dat");
    ASSERT_EQ(arParamSave(&file[0], 1, &camera), 0);
    const auto record = readBytes(file);

    ARParam a{}, b{};
    // A marker value, since a zeroed record could not show whether zeros had been stored in it.
    b.xsize = 77;
    EXPECT_EQ(arParamLoad(file.c_str(), 2, &a, &b), -1);
    EXPECT_TRUE(sameBits(&a, &camera, sizeof a)) << "the complete first record is kept";
    EXPECT_EQ(b.xsize, 77) << "nothing is stored from a short record";

    // Two records in the file and one requested: bytes beyond the requested records are no error.
    auto doubled = record;
    doubled.insert(doubled.end(), record.begin(), record.end());
    writeBytes(file, doubled);
    ARParam only{};
    EXPECT_EQ(arParamLoad(file.c_str(), 1, &only), 0);
    EXPECT_TRUE(sameBits(&only, &camera, sizeof only));

    // 135 bytes, one short of a record. The size fields at the front are complete, yet even they
    // must not reach the caller's record.
    writeBytes(file, std::vector<uint8_t>(record.begin(), record.end() - 1));
    ARParam untouched = sampleCamera();
    untouched.xsize = 1234;
    EXPECT_EQ(arParamLoad(file.c_str(), 1, &untouched), -1);
    EXPECT_EQ(untouched.xsize, 1234);
}

TEST_F(CameraFile, BadRequestsAndPathsFail)
{
    ARParam camera = sampleCamera();
    std::string file = path("never.dat");
    // Removes what an earlier run may have left, as the check below relies on the file being
    // absent.
    std::remove(file.c_str());
    EXPECT_EQ(arParamSave(&file[0], 0, &camera), -1);
    EXPECT_FALSE(std::ifstream(file).good()) << "num 0 creates no file";

    // The file exists and holds a good record, so the failure of the load can only come from the
    // count of 0.
    std::string existing = path("exists.dat");
    ASSERT_EQ(arParamSave(&existing[0], 1, &camera), 0);
    EXPECT_EQ(arParamLoad(existing.c_str(), 0, &camera), -1);

    const ARParam before = camera;
    std::string missing_dir = "no_such_directory/camera.dat";
    EXPECT_EQ(arParamSave(&missing_dir[0], 1, &camera), -1);
    EXPECT_TRUE(sameBits(&camera, &before, sizeof camera));
    EXPECT_EQ(arParamLoad("no_such_file.dat", 1, &camera), -1);
    // On Linux a directory can be opened for reading and only the read fails, so a successful open
    // is not enough.
    EXPECT_EQ(arParamLoad(".", 1, &camera), -1) << "a directory is not a camera file";
    EXPECT_TRUE(sameBits(&camera, &before, sizeof camera));

    ARSParam stereo = sampleStereo();
    // The stereo functions take a writable char pointer, to which C++ does not convert a string
    // literal.
    char dir[] = ".";
    EXPECT_EQ(arsParamLoad(dir, &stereo), -1);
    EXPECT_EQ(arsParamSave(&missing_dir[0], &stereo), -1);
}

// /dev/full takes the open and every buffered write; the bytes are refused
// only when they are flushed, at the close.
TEST_F(CameraFile, AWriteRefusedAtTheFlushIsAFailure)
{
    char full[] = "/dev/full";
    ARParam camera = sampleCamera();
    EXPECT_EQ(arParamSave(full, 1, &camera), -1);
    // Two records are 272 bytes and a stereo record is 360, still small enough for a usual stream
    // buffer, so these saves too learn of the failure only at the close.
    EXPECT_EQ(arParamSave(full, 2, &camera, &camera), -1);
    ARSParam stereo = sampleStereo();
    EXPECT_EQ(arsParamSave(full, &stereo), -1);
}

TEST_F(CameraFile, StereoRecordRoundTripsAndIgnoresTrailingBytes)
{
    ARSParam stereo = sampleStereo();
    const ARSParam before = stereo;
    std::string file = path("stereo.dat");
    ASSERT_EQ(arsParamSave(&file[0], &stereo), 0);
    EXPECT_TRUE(sameBits(&stereo, &before, sizeof stereo));
    auto bytes = readBytes(file);
    // 8 size bytes, three 3 x 4 matrices of 96 bytes and two distortion sets of 32: 8 + 288 + 64 =
    // 360. This is an ASSERT because the ranges taken below need that length.
    ASSERT_EQ(bytes.size(), 360u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0, 0, 0x02, 0x80, 0, 0, 0x01, 0xE0}));

    bytes.push_back(0xAB);
    writeBytes(file, bytes);
    ARSParam loaded{};
    ASSERT_EQ(arsParamLoad(&file[0], &loaded), 0);
    EXPECT_TRUE(sameBits(&loaded, &stereo, sizeof loaded));

    // bytes now holds 361 entries; taking 359 leaves the record one byte short.
    writeBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 359));
    EXPECT_EQ(arsParamLoad(&file[0], &loaded), -1);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Cameras the library cannot work with: no image, numbers that are not finite,
// a distortion scale it would divide by.
template <typename Record> struct Broken {
    // Shown when an expectation fails, to tell which case of the loop it was.
    const char                    *name;
    // Spoils one field of a good record in place.
    std::function<void(Record &)> breakIt;
};
// Each case changes one field only, so no check can hide behind another. -0.0 has its own entry
// because its bits differ from those of 0.0 although it compares equal to it.
const Broken<ARParam> kBrokenCameras[] = {
    {"zero width", [](ARParam &p) { p.xsize = 0; }},
    {"negative height", [](ARParam &p) { p.ysize = -240; }},
    {"width with the sign bit", [](ARParam &p) { p.xsize = INT32_MIN; }},
    {"NaN focal length", [](ARParam &p) { p.mat[0][0] = kNaN; }},
    {"infinite translation", [](ARParam &p) { p.mat[2][3] = -kInf; }},
    {"NaN distortion centre", [](ARParam &p) { p.dist_factor[1] = kNaN; }},
    {"infinite distortion", [](ARParam &p) { p.dist_factor[2] = kInf; }},
    {"zero distortion scale", [](ARParam &p) { p.dist_factor[3] = 0.0; }},
    {"negative zero distortion scale", [](ARParam &p) { p.dist_factor[3] = -0.0; }},
};

// Each broken variant of good, once written by save, fails load, and the
// record load was given keeps its bits.
template <typename Record, size_t N, typename Save, typename Load>
void expectEachRefused(const Record &good, const Broken<Record> (&cases)[N], Save save, Load load)
{
    // Every pass starts from a new copy of good, so damage does not add up, and save must run
    // before load because both use the same file. The record passed to load holds good while the
    // file holds the broken variant, so storing the broken field would change its bits.
    for (const auto &c : cases) {
        Record broken = good;
        c.breakIt(broken);
        save(broken);
        Record untouched = good;
        EXPECT_EQ(load(&untouched), -1) << c.name;
        EXPECT_TRUE(sameBits(&untouched, &good, sizeof good)) << c.name;
    }
}

TEST_F(CameraFile, BrokenCameraIsAReadFailure)
{
    std::string file = path("broken.dat");
    const ARParam good = sampleCamera();
    expectEachRefused(
        good, kBrokenCameras, [&](const ARParam &broken) { writeBytes(file, expectedBytes(broken)); },
        [&](ARParam *record) { return arParamLoad(file.c_str(), 1, record); });

    // After a good first record the broken second one is not stored.
    ARParam first{};
    // Starts zeroed, so the check after the loop proves that the good first record was stored
    // although each call returned -1.
    expectEachRefused(
        good, kBrokenCameras,
        [&](const ARParam &broken) {
            auto both = expectedBytes(good);
            const auto second = expectedBytes(broken);
            both.insert(both.end(), second.begin(), second.end());
            writeBytes(file, both);
        },
        [&](ARParam *record) { return arParamLoad(file.c_str(), 2, &first, record); });
    EXPECT_TRUE(sameBits(&first, &good, sizeof good));

    ARParam odd = sampleCamera();   // usable, if unusual: a negative scale, a 1 x 1 image
    // Marks the edge of what is refused: a size need only be above zero, and a scale need only be
    // finite and not zero.
    odd.xsize = odd.ysize = 1;
    odd.dist_factor[3] = -0.5;
    writeBytes(file, expectedBytes(odd));
    ARParam loaded{};
    EXPECT_EQ(arParamLoad(file.c_str(), 1, &loaded), 0);
    EXPECT_TRUE(sameBits(&loaded, &odd, sizeof odd));
}

// Covers both cameras and the matrix between them; the left and right scales have separate cases,
// so checking one side alone would not pass.
const Broken<ARSParam> kBrokenStereos[] = {
    {"zero height", [](ARSParam &s) { s.ysize = 0; }},
    {"negative width", [](ARSParam &s) { s.xsize = -1; }},
    {"NaN in the left camera", [](ARSParam &s) { s.matL[1][2] = kNaN; }},
    {"infinity in the right camera", [](ARSParam &s) { s.matR[0][0] = kInf; }},
    {"NaN between the cameras", [](ARSParam &s) { s.matL2R[2][3] = kNaN; }},
    {"infinite left distortion", [](ARSParam &s) { s.dist_factorL[0] = -kInf; }},
    {"zero left distortion scale", [](ARSParam &s) { s.dist_factorL[3] = 0.0; }},
    {"zero right distortion scale", [](ARSParam &s) { s.dist_factorR[3] = 0.0; }},
};

TEST_F(CameraFile, BrokenStereoPairIsAReadFailure)
{
    std::string file = path("broken_stereo.dat");
    expectEachRefused(
        sampleStereo(), kBrokenStereos,
        [&](ARSParam broken) { ASSERT_EQ(arsParamSave(&file[0], &broken), 0); },
        [&](ARSParam *record) { return arsParamLoad(&file[0], record); });
}

TEST(CameraPrintout, SingleCameraLayout)
{
    ARParam camera = sampleCamera();
    // Capture has to start before the call that prints; fetching the text also ends it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(arParamDisp(&camera), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--------------------------------------\n"
              "SIZE = 320, 240\n"
              "Distortion factor = 160.000000 120.000000 25.000000 1.000000\n"
              "350.00000 0.00000 160.00000 0.00000 \n"
              "0.00000 350.00000 120.00000 0.00000 \n"
              "0.00000 0.00000 1.00000 0.00000 \n"
              "--------------------------------------\n");
}

TEST(CameraPrintout, StereoLayout)
{
    // All zero but for one value in each block, at differing positions, so a swapped block or
    // transposed matrix changes the text. The left scale stays 0, which load would refuse;
    // printing accepts it.
    ARSParam stereo{};
    stereo.xsize = 2;
    stereo.ysize = 3;
    stereo.dist_factorL[0] = 1.5;
    stereo.dist_factorR[3] = -2.0;
    stereo.matL[0][0] = 10.0;
    stereo.matR[1][1] = 20.0;
    stereo.matL2R[2][3] = 30.0;
    const std::string zeros = "0.00000 0.00000 0.00000 0.00000 \n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(arsParamDisp(&stereo), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--------------------------------------\n"
              "SIZE = 2, 3\n"
              "-- Left --\n"
              "Distotion factor = 1.500000 0.000000 0.000000 0.000000\n"
              "10.00000 0.00000 0.00000 0.00000 \n" + zeros + zeros +
              "-- Right --\n"
              "Distotion factor = 0.000000 0.000000 0.000000 -2.000000\n" + zeros +
              "0.00000 20.00000 0.00000 0.00000 \n" + zeros +
              "-- Left => Right --\n" + zeros + zeros +
              "0.00000 0.00000 0.00000 30.00000 \n"
              "--------------------------------------\n");
}

}  // namespace

// Calibration files of other programs, read into a camera with a full lens
// model: the file's form is told by its content, its reader says what it
// states, and the statement is checked here as one camera.
#include <AR/lens.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "arFile.h"
#include "arFinite.h"
#include "lensFile.h"

namespace velmora::lensfile {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;   // a calibration is a few kilobytes
// Larger than any sensor, and width x height stays far inside an int.
constexpr double kMaxImageSide = 32768;
constexpr char   kUtf8Mark[] = "\xEF\xBB\xBF";

// A failure to read the file itself, rather than its content.
struct FileFailure {
    std::string reason;
};

std::string readWhole(const char *filename)
{
    File file(std::fopen(filename, "rb"));
    if (!file) throw FileFailure{std::string("cannot open the calibration file (") + std::strerror(errno) + ")"};
    // One byte more than the limit is asked for, so an oversized file shows itself by the count
    // read: 1048576 bytes pass, 1048577 are refused.
    std::string text(kMaxFileBytes + 1, '\0');
    const size_t got = std::fread(&text[0], 1, text.size(), file.get());
    // fread returns a short count both at the end of the file and on an error; without this test a
    // partly read file would be parsed as if complete.
    if (std::ferror(file.get())) throw FileFailure{"cannot read the calibration file"};
    if (got > kMaxFileBytes) throw Refusal{0, "larger than a calibration file (over 1 MiB)", true};
    text.resize(got);
    return text;
}

// XML starts with its declaration or an element; everything else is taken as YAML.
bool looksLikeXml(const std::string &text)
{
    // sizeof counts the closing NUL of the mark, hence the - 1: three bytes are compared and
    // skipped.
    size_t start = text.compare(0, sizeof kUtf8Mark - 1, kUtf8Mark) == 0 ? sizeof kUtf8Mark - 1 : 0;
    start = text.find_first_not_of(" \t\r\n", start);
    // An empty or blank text gives npos and so goes to the YAML reader.
    return start != std::string::npos && text[start] == '<';
}

int imageSide(const StatedNumber &side, const char *key)
{
    if (side.line == 0) throw Refusal{0, std::string("no ") + key};
    // The range is tested in negated form so that NaN, which fails both comparisons, is refused
    // too. 640 passes; 640.5 differs from its floor and does not. What passes converts to int
    // exactly.
    if (!(side.value >= 1 && side.value <= kMaxImageSide) || side.value != std::floor(side.value)) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "%s: %g is not an image side of 1 to %.0f pixels", key, side.value,
                      kMaxImageSide);
        throw Refusal{side.line, reason};
    }
    return static_cast<int>(side.value);
}

// takeCameraMatrix sets no range for the skew and the image centre, so this is what keeps NaN and
// infinity out of them.
void checkFinite(const StatedMatrix &m, const char *key)
{
    if (!allFinite(m.data.data(), m.data.size()))
        throw Refusal{m.line, std::string(key) + ": a number that is not finite"};
}

// fx, skew, cx / 0, fy, cy / 0, 0, 1, with positive focal lengths.
void takeCameraMatrix(const StatedMatrix &m, ARLensCamera &camera)
{
    // A matrix the file lacks has empty data, so this must come before the elements are indexed.
    if (m.line == 0) throw Refusal{0, std::string("no ") + kCameraKey};
    // Together with the reader's shape check, 3 x 3 guarantees nine elements, which makes k[0] to
    // k[8] valid below.
    if (m.rows.value != 3 || m.cols.value != 3) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "%s: %g x %g, not 3 x 3", kCameraKey, m.rows.value, m.cols.value);
        throw Refusal{m.line, reason};
    }
    checkFinite(m, kCameraKey);
    const std::vector<double> &k = m.data;
    // Elements lie row by row, so k[3] is the first of the second row and k[6] to k[8] are the
    // last row. The comparisons with 0 and 1 are exact: a last element of 0.999 is refused, not
    // rescaled.
    if (!(k[0] > 0.0) || !(k[4] > 0.0) || k[3] != 0.0 || k[6] != 0.0 || k[7] != 0.0 || k[8] != 1.0) {
        throw Refusal{m.line, std::string(kCameraKey) +
                                  ": not a camera (fx, fy above 0, 0 below the diagonal, last row 0 0 1)"};
    }
    camera.fx = k[0];
    camera.skew = k[1];
    camera.cx = k[2];
    camera.fy = k[4];
    camera.cy = k[5];
}

bool openCvCount(size_t count)
{
    return count == 4 || count == 5 || count == 8 || count == 12 || count == 14;
}

// OpenCV's k1 k2 p1 p2[ k3[ k4 k5 k6[ s1..s4[ tau_x tau_y]]]]: the thin-prism
// and tilt terms are beyond our record, so they must be 0. The fisheye model
// has k1..k4.
void takeDistortion(const StatedMatrix &m, ARLensModel model, ARLensCamera &camera)
{
    if (m.line == 0) throw Refusal{0, std::string("no ") + kDistortionKey};
    // Either orientation is accepted, 1 x 5 as well as 5 x 1, since the elements come in the same
    // order.
    if (m.rows.value != 1 && m.cols.value != 1) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "%s: %g x %g, not one row or one column", kDistortionKey,
                      m.rows.value, m.cols.value);
        throw Refusal{m.line, reason};
    }
    checkFinite(m, kDistortionKey);
    const size_t n = m.data.size();
    const bool fisheye = model == AR_LENS_MODEL_FISHEYE;
    if (fisheye ? n != 4 : !openCvCount(n)) {
        throw Refusal{m.line, std::string(kDistortionKey) + ": " + std::to_string(n) + " numbers, not " +
                                  (fisheye ? "4 (the fisheye model's k1..k4)" : "4, 5, 8, 12 or 14")};
    }
    // Longer lists are accepted as long as the terms that have no place in the record are zero,
    // because dropping those changes nothing.
    for (size_t i = AR_LENS_COEFFICIENTS; i < n; ++i) {
        if (m.data[i] != 0.0)
            throw Refusal{m.line, std::string(kDistortionKey) + ": thin-prism or tilt terms (beyond k6), "
                                                                "which we do not model, are not 0"};
    }
    camera.model = model;
    // Coefficients the file does not give become 0, so a four-number list fills k[0] to k[3] and
    // clears the rest.
    for (size_t i = 0; i < AR_LENS_COEFFICIENTS; ++i) camera.k[i] = i < n ? m.data[i] : 0.0;
}

// Fills a local camera and returns it only when each part has passed, so a refusal leaves the
// caller's camera untouched. With several faults in a file, the first in this order is the one
// reported.
ARLensCamera cameraOf(const StatedCalibration &stated)
{
    ARLensCamera camera = {};
    camera.xsize = imageSide(stated.width, kWidthKey);
    camera.ysize = imageSide(stated.height, kHeightKey);
    takeCameraMatrix(stated.camera, camera);
    takeDistortion(stated.distortion, stated.model, camera);
    return camera;
}

// Accepts a null or zero-sized buffer and cuts a long text to fit, still terminated. The text goes
// through "%s" so that a percent sign in a file name is not taken as a format.
void writeMessage(char *message, size_t size, const std::string &text)
{
    if (message != nullptr && size > 0) std::snprintf(message, size, "%s", text.c_str());
}

// A matrix's rows or cols: a count the file states.
void checkCount(const StatedNumber &count, int matrix_line, const char *key, const char *what)
{
    // A missing count has no line of its own, so the matrix's line is reported instead.
    if (count.line == 0) throw Refusal{matrix_line, std::string(key) + ": no " + what};
    if (!(count.value >= 1 && count.value <= kMaxMatrixSide) || count.value != std::floor(count.value))
        throw Refusal{count.line, std::string(key) + ": " + what + " is not a count of 1 to " +
                                      std::to_string(kMaxMatrixSide)};
}

std::string located(const char *filename, int line, const std::string &reason)
{
    return std::string(filename) + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason;
}

}  // namespace

void checkMatrixShape(const StatedMatrix &m, const char *key)
{
    checkCount(m.rows, m.line, key, "rows");
    checkCount(m.cols, m.line, key, "cols");
    // Both counts are now whole and at most 64, so the product is at most 4096 and exact both as a
    // double and as an int. A 3 x 3 matrix with eight numbers is refused here.
    const double expected = m.rows.value * m.cols.value;
    if (static_cast<double>(m.data.size()) != expected) {
        throw Refusal{m.line, std::string(key) + ": data holds " + std::to_string(m.data.size()) +
                                  " numbers, not rows x cols = " + std::to_string(static_cast<int>(expected))};
    }
}

ARLensModel fisheyeModel(const StatedNumber &flag)
{
    // A file without the flag gets the OpenCV model, the same as a flag of 0.
    if (flag.line == 0 || flag.value == 0) return AR_LENS_MODEL_OPENCV;
    if (flag.value == 1) return AR_LENS_MODEL_FISHEYE;
    throw Refusal{flag.line, std::string(kFisheyeKey) + ": not 0 or 1"};
}

}  // namespace velmora::lensfile

int arLensCameraLoad(const char *filename, ARLensCamera *camera, char *message, size_t message_size)
{
    using namespace velmora::lensfile;
    // Emptied first, so that a successful load leaves no earlier text in the caller's buffer.
    writeMessage(message, message_size, "");
    // Tested before the try block because the handlers build their message from filename.
    if (filename == nullptr || camera == nullptr) {
        writeMessage(message, message_size, "arLensCameraLoad: a null file name or camera");
        return AR_LENS_ERROR_ARGUMENT;
    }
    try {
        const std::string text = readWhole(filename);
        *camera = cameraOf(looksLikeXml(text) ? readXmlCalibration(text) : readYamlCalibration(text));
        return AR_LENS_OK;
    } catch (const Refusal &refusal) {
        writeMessage(message, message_size, located(filename, refusal.line, refusal.reason));
        // Separates a file in no known form from a recognised calibration with a fault in it.
        return refusal.no_calibration ? AR_LENS_ERROR_FORMAT : AR_LENS_ERROR;
    } catch (const FileFailure &failure) {
        writeMessage(message, message_size, located(filename, 0, failure.reason));
        return AR_LENS_ERROR_FILE;
    } catch (const std::bad_alloc &) {
        writeMessage(message, message_size, located(filename, 0, "out of memory"));
        return AR_LENS_ERROR_MEMORY;
    }
}

// OpenCV's calibration files, read for the fit of our lens model in
// opencv_lens.
//
// cv::FileStorage writes YAML with two departures from the standard, handled
// here before and after parsing:
// - the first line is "%YAML:1.0", a directive with a colon that YAML parsers
//   reject; it is blanked (keeping line numbers for messages);
// - matrices are mappings tagged "!!opencv-matrix" with rows, cols, an element
//   type dt and the elements row by row in data; they are read as such.
#include "velmora_param_opencv.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::param {
namespace {

constexpr std::streamsize kMaxFileBytes = 1 << 20;   // a calibration is a few kilobytes
constexpr char kOpenCvDirective[] = "%YAML:";
constexpr char kMatrixTag[]       = "tag:yaml.org,2002:opencv-matrix";   // "!!opencv-matrix" resolved
constexpr char kMatrixShortTag[]  = "!!opencv-matrix";

struct ParseError {
    std::string message;
};

std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ParseError{"cannot open the calibration file"};
    std::string text(static_cast<size_t>(kMaxFileBytes) + 1, '\0');
    in.read(&text[0], kMaxFileBytes + 1);
    if (in.bad()) throw ParseError{"cannot read the calibration file"};
    if (in.gcount() > kMaxFileBytes) throw ParseError{"larger than a calibration file (over 1 MiB)"};
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Blanks OpenCV's "%YAML:1.0" first line.
std::string withoutOpenCvDirective(std::string text)
{
    if (text.compare(0, sizeof kOpenCvDirective - 1, kOpenCvDirective) != 0) return text;
    const size_t end = text.find('\n');
    text.erase(0, end == std::string::npos ? text.size() : end);
    return text;
}

YAML::Node field(const YAML::Node &root, const char *name)
{
    const YAML::Node node = root[name];
    if (!node) throw ParseError{std::string("no ") + name};
    return node;
}

double finiteNumber(const YAML::Node &node, const std::string &what)
{
    double value;
    if (!node.IsScalar() || !YAML::convert<double>::decode(node, value) || !std::isfinite(value))
        throw ParseError{what + " is not a number"};
    return value;
}

int imageSide(const YAML::Node &root, const char *name)
{
    const double value = finiteNumber(field(root, name), name);
    if (value != std::floor(value) || value < 1 || value > kMaxImageSide)
        throw ParseError{std::string(name) + " is not a size from 1 to " + std::to_string(kMaxImageSide)};
    return static_cast<int>(value);
}

// The elements of an opencv-matrix node, row by row.
std::vector<double> matrixElements(const YAML::Node &node, const char *name)
{
    const std::string what = name;
    if (!node.IsMap()) throw ParseError{what + " is not a matrix"};
    if (node.Tag() != kMatrixTag && node.Tag() != kMatrixShortTag && node.Tag() != "?" &&
        !node.Tag().empty()) {
        throw ParseError{what + " has the tag " + node.Tag() + ", not !!opencv-matrix"};
    }
    const double rows = finiteNumber(field(node, "rows"), what + " rows");
    const double cols = finiteNumber(field(node, "cols"), what + " cols");
    const YAML::Node dt = field(node, "dt");
    if (!dt.IsScalar() || (dt.Scalar() != "d" && dt.Scalar() != "f"))
        throw ParseError{what + " does not hold real numbers (dt d or f)"};
    const YAML::Node data = field(node, "data");
    if (!data.IsSequence()) throw ParseError{what + " data is not a list"};
    if (rows < 1 || cols < 1 || rows * cols != static_cast<double>(data.size()))
        throw ParseError{what + " data does not hold rows x cols numbers"};
    std::vector<double> elements;
    for (const auto &item : data) elements.push_back(finiteNumber(item, what + " data"));
    return elements;
}

void readCameraMatrix(const YAML::Node &root, OpenCvCalibration &c)
{
    const std::vector<double> m = matrixElements(field(root, "camera_matrix"), "camera_matrix");
    if (m.size() != 9) throw ParseError{"camera_matrix is not 3 x 3"};
    for (int i = 0; i < 9; ++i) c.camera[i / 3][i % 3] = m[i];
    const std::string problem = cameraMatrixProblem(c.camera);
    if (!problem.empty()) throw ParseError{problem};
}

void readDistortion(const YAML::Node &root, OpenCvCalibration &c)
{
    const std::string problem =
        setDistortion(c, matrixElements(field(root, "distortion_coefficients"), "distortion_coefficients"));
    if (!problem.empty()) throw ParseError{problem};
}

}  // namespace

bool readOpenCvCalibration(const std::string &path, OpenCvCalibration &c, std::string &error)
{
    try {
        const YAML::Node root = YAML::Load(withoutOpenCvDirective(readWhole(path)));
        if (!root.IsMap()) throw ParseError{"not a calibration (no mapping at the top)"};
        c.width = imageSide(root, "image_width");
        c.height = imageSide(root, "image_height");
        readCameraMatrix(root, c);
        readDistortion(root, c);
        return true;
    } catch (const ParseError &e) {
        error = path + ": " + e.message;
    } catch (const YAML::Exception &e) {
        error = path + ": not YAML: " + e.what();
    }
    return false;
}

}  // namespace velmora::param

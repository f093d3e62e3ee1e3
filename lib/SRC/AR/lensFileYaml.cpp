// OpenCV's and ROS's calibration YAML, read with yaml-cpp.
//
// cv::FileStorage departs from YAML twice: its first line "%YAML:1.0" is a
// directive that YAML parsers reject (blanked here, keeping the line numbers),
// and its matrices are mappings tagged !!opencv-matrix with rows, cols, an
// element type dt and the elements row by row in data. ROS writes plain
// mappings of rows, cols and data, and names its lens model in
// distortion_model.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <string>

#include "lensFile.h"

namespace velmora::lensfile {
namespace {

constexpr char kOpenCvDirective[] = "%YAML:";
constexpr char kMatrixTag[]       = "tag:yaml.org,2002:opencv-matrix";   // "!!opencv-matrix" resolved
constexpr char kMatrixShortTag[]  = "!!opencv-matrix";
constexpr char kRosModelKey[]     = "distortion_model";

struct RosModel {
    const char *name;
    ARLensModel model;
};
constexpr RosModel kRosModels[] = {
    {"plumb_bob", AR_LENS_MODEL_OPENCV},             // k1 k2 p1 p2 k3
    {"rational_polynomial", AR_LENS_MODEL_OPENCV},   // and k4 k5 k6
    {"equidistant", AR_LENS_MODEL_FISHEYE},          // OpenCV's fisheye k1..k4
};

// yaml-cpp counts lines from 0, and -1 where it knows none.
int lineOf(const YAML::Node &node) { return node.Mark().line + 1; }

std::string withoutOpenCvDirective(std::string text)
{
    if (text.compare(0, sizeof kOpenCvDirective - 1, kOpenCvDirective) != 0) return text;
    text.erase(0, std::min(text.find('\n'), text.size()));
    return text;
}

// The line of a key of a mapping: a block mapping's value starts on the line after it.
int keyLine(const YAML::Node &map, const char *key)
{
    for (const auto &entry : map)
        if (entry.first.IsScalar() && entry.first.Scalar() == key) return lineOf(entry.first);
    return 0;
}

StatedNumber number(const YAML::Node &node, const std::string &what)
{
    double value;
    if (!node.IsScalar() || !YAML::convert<double>::decode(node, value))
        throw Refusal{lineOf(node), what + ": not a number"};
    return {value, lineOf(node)};
}

// A number of the top mapping, or line 0 when the file does not state it.
StatedNumber topNumber(const YAML::Node &root, const char *key)
{
    const YAML::Node node = root[key];
    return node ? number(node, key) : StatedNumber{};
}

void checkOpenCvMatrix(const YAML::Node &node, const std::string &key)
{
    const std::string &tag = node.Tag();
    if (tag != kMatrixTag && tag != kMatrixShortTag && tag != "?" && !tag.empty())
        throw Refusal{lineOf(node), key + ": tagged " + tag + ", not !!opencv-matrix"};
    const YAML::Node dt = node["dt"];
    if (!dt.IsScalar() || (dt.Scalar() != "d" && dt.Scalar() != "f"))
        throw Refusal{lineOf(dt), key + ": dt is not d or f (real numbers)"};
}

// A matrix of the top mapping, or line 0 when the file has none.
StatedMatrix matrix(const YAML::Node &root, const char *key, bool opencv)
{
    StatedMatrix m;
    const YAML::Node node = root[key];
    if (!node) return m;
    m.line = keyLine(root, key);
    const std::string name = key;
    if (!node.IsMap())
        throw Refusal{m.line, name + ": not a matrix (a mapping of rows, cols" + (opencv ? ", dt" : "") + " and data)"};
    if (opencv) checkOpenCvMatrix(node, name);
    if (const YAML::Node rows = node["rows"]) m.rows = number(rows, name + ": rows");
    if (const YAML::Node cols = node["cols"]) m.cols = number(cols, name + ": cols");
    const YAML::Node data = node["data"];
    if (!data) throw Refusal{m.line, name + ": no data"};
    if (!data.IsSequence()) throw Refusal{lineOf(data), name + ": data is not a list"};
    for (const YAML::Node &element : data) m.data.push_back(number(element, name + ": data").value);
    checkMatrixShape(m, key);
    return m;
}

// ROS names its lens model; OpenCV's matrices state their element type.
bool rosForm(const YAML::Node &root)
{
    if (root[kRosModelKey]) return true;
    const YAML::Node camera = root[kCameraKey];
    return camera && camera.IsMap() && !camera["dt"];
}

ARLensModel rosModel(const YAML::Node &root)
{
    const YAML::Node node = root[kRosModelKey];
    if (!node)
        throw Refusal{0, std::string("no ") + kRosModelKey + " (ROS camera_info names its lens model; "
                                                             "OpenCV's matrices state their dt)"};
    for (const RosModel &m : kRosModels)
        if (node.IsScalar() && node.Scalar() == m.name) return m.model;
    throw Refusal{lineOf(node), std::string(kRosModelKey) +
                                    ": not plumb_bob, rational_polynomial or equidistant"};
}

StatedCalibration statedCalibration(const YAML::Node &root)
{
    if (!root.IsMap()) throw Refusal{0, "not a calibration (no mapping at the top)", true};
    const bool ros = rosForm(root);
    StatedCalibration c;
    c.width = topNumber(root, kWidthKey);
    c.height = topNumber(root, kHeightKey);
    c.camera = matrix(root, kCameraKey, !ros);
    c.distortion = matrix(root, kDistortionKey, !ros);
    c.model = ros ? rosModel(root) : fisheyeModel(topNumber(root, kFisheyeKey));
    return c;
}

}  // namespace

StatedCalibration readYamlCalibration(const std::string &text)
{
    try {
        return statedCalibration(YAML::Load(withoutOpenCvDirective(text)));
    } catch (const YAML::Exception &e) {
        throw Refusal{e.mark.line + 1, "not YAML (" + e.msg + ")", true};
    }
}

}  // namespace velmora::lensfile

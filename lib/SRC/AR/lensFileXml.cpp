// OpenCV's XML storage, read with tinyxml2: <opencv_storage> holds one
// element per key; a matrix is an element of type_id "opencv-matrix" holding
// <rows>, <cols>, <dt> and <data>, its elements row by row, spaced.
#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "lensFile.h"

namespace velmora::lensfile {
namespace {

using tinyxml2::XMLElement;

constexpr char kRootName[]   = "opencv_storage";
constexpr char kMatrixType[] = "opencv-matrix";
constexpr char kSpaces[]     = " \t\r\n";

const char *textOf(const XMLElement &element)
{
    const char *text = element.GetText();
    return text != nullptr ? text : "";
}

// The numbers of a text, spaced; throws when one is not a number.
std::vector<double> numbers(const std::string &text, int line, const std::string &what)
{
    std::vector<double> values;
    size_t at = text.find_first_not_of(kSpaces);
    while (at != std::string::npos) {
        const size_t end = std::min(text.find_first_of(kSpaces, at), text.size());
        double value;
        const auto [stop, error] = std::from_chars(text.data() + at, text.data() + end, value);
        if (error != std::errc() || stop != text.data() + end)
            throw Refusal{line, what + ": '" + text.substr(at, std::min<size_t>(end - at, 32)) + "' is not a number"};
        values.push_back(value);
        at = text.find_first_not_of(kSpaces, end);
    }
    return values;
}

StatedNumber number(const XMLElement &element, const std::string &what)
{
    const std::vector<double> values = numbers(textOf(element), element.GetLineNum(), what);
    if (values.size() != 1) throw Refusal{element.GetLineNum(), what + ": not one number"};
    return {values[0], element.GetLineNum()};
}

StatedNumber topNumber(const XMLElement &root, const char *key)
{
    const XMLElement *element = root.FirstChildElement(key);
    return element != nullptr ? number(*element, key) : StatedNumber{};
}

StatedMatrix matrix(const XMLElement &root, const char *key)
{
    StatedMatrix m;
    const XMLElement *node = root.FirstChildElement(key);
    if (node == nullptr) return m;
    m.line = node->GetLineNum();
    const std::string name = key;
    const char *type = node->Attribute("type_id");
    if (type == nullptr || std::strcmp(type, kMatrixType) != 0)
        throw Refusal{m.line, name + ": not a matrix (type_id \"opencv-matrix\")"};
    if (const XMLElement *rows = node->FirstChildElement("rows")) m.rows = number(*rows, name + ": rows");
    if (const XMLElement *cols = node->FirstChildElement("cols")) m.cols = number(*cols, name + ": cols");
    const XMLElement *dt = node->FirstChildElement("dt");
    const std::string type_code = dt != nullptr ? textOf(*dt) : "";
    if (type_code != "d" && type_code != "f")
        throw Refusal{dt != nullptr ? dt->GetLineNum() : m.line, name + ": dt is not d or f (real numbers)"};
    const XMLElement *data = node->FirstChildElement("data");
    if (data == nullptr) throw Refusal{m.line, name + ": no data"};
    m.data = numbers(textOf(*data), data->GetLineNum(), name + ": data");
    checkMatrixShape(m, key);
    return m;
}

}  // namespace

StatedCalibration readXmlCalibration(const std::string &text)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        throw Refusal{document.ErrorLineNum(), std::string("not XML (") + document.ErrorName() + ")"};
    const XMLElement *root = document.RootElement();
    if (root == nullptr || std::strcmp(root->Name(), kRootName) != 0)
        throw Refusal{root != nullptr ? root->GetLineNum() : 0, "not a calibration (no <opencv_storage>)"};
    StatedCalibration c;
    c.width = topNumber(*root, kWidthKey);
    c.height = topNumber(*root, kHeightKey);
    c.camera = matrix(*root, kCameraKey);
    c.distortion = matrix(*root, kDistortionKey);
    c.model = fisheyeModel(topNumber(*root, kFisheyeKey));
    return c;
}

}  // namespace velmora::lensfile

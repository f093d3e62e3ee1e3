// OpenCV's XML storage, read with expat: <opencv_storage> holds one element
// per key; a matrix is an element of type_id "opencv-matrix" holding <rows>,
// <cols>, <dt> and <data>, its elements row by row, spaced.
#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lensFile.h"

namespace velmora::lensfile {
namespace {

constexpr char kRootName[]   = "opencv_storage";
constexpr char kMatrixType[] = "opencv-matrix";
constexpr char kSpaces[]     = " \t\r\n";
// The storage, its keys and a matrix's fields; what lies deeper is no part of a calibration.
constexpr size_t kKeptDepth = 3;

// An element as far as a calibration needs it: its text, line and children.
struct Element {
    std::string          name;
    // The line where the element's start tag is reported; a bad number further down a long data
    // list is reported at this line too.
    int                  line = 0;
    std::string          type_id;
    std::string          text;
    std::vector<Element> children;

    // Finds the first child of that name, so a repeated key is ignored after its first appearance.
    // The pointer refers into children and holds only while that vector is unchanged.
    const Element *child(const char *key) const
    {
        const auto found = std::find_if(children.begin(), children.end(),
                                        [key](const Element &e) { return e.name == key; });
        return found != children.end() ? &*found : nullptr;
    }
};

// Builds the elements of the kept depths as expat reports them.
class TreeBuilder {
public:
    explicit TreeBuilder(XML_Parser parser) : parser_(parser) {}

    const Element &root() const { return root_; }

    static void start(void *self, const XML_Char *name, const XML_Char **attributes)
    {
        static_cast<TreeBuilder *>(self)->opened(name, attributes);
    }
    // Only the depth drops here; the closed element's pointer stays in open_ until the next opened
    // call trims it.
    static void end(void *self, const XML_Char *) { static_cast<TreeBuilder *>(self)->depth_--; }
    static void text(void *self, const XML_Char *s, int length)
    {
        TreeBuilder &b = *static_cast<TreeBuilder *>(self);
        // expat may deliver one text in several pieces, hence the append. Inside <data> the depth
        // is 3 and the text goes to open_[2]; text nested deeper is dropped.
        if (b.depth_ >= 1 && b.depth_ <= kKeptDepth) b.open_[b.depth_ - 1]->text.append(s, length);
    }

private:
    void opened(const XML_Char *name, const XML_Char **attributes)
    {
        // Counted for elements that are not kept as well, because end lowers the depth for each
        // closing tag.
        ++depth_;
        if (depth_ > kKeptDepth) return;
        // Drops closed elements of this depth or deeper before a sibling is added: when <cols>
        // follows <rows>, the size goes back to 2, the root and the matrix. It also keeps the
        // pointers valid, since emplace_back may move the siblings but not the ancestors that
        // remain in open_.
        open_.resize(depth_ - 1);
        Element *element = &root_;
        if (depth_ > 1) {
            open_.back()->children.emplace_back();
            element = &open_.back()->children.back();
        }
        element->name = name;
        element->line = static_cast<int>(XML_GetCurrentLineNumber(parser_));
        // Attributes come as name and value in turn, ended by a null, so the step is two.
        for (const XML_Char **a = attributes; *a != nullptr; a += 2)
            if (std::strcmp(a[0], "type_id") == 0) element->type_id = a[1];
        open_.push_back(element);
    }

    XML_Parser             parser_;
    Element                root_;
    std::vector<Element *> open_;   // the open elements of the kept depths, outermost first
    size_t                 depth_ = 0;
};

// Lets unique_ptr release the parser, also when a Refusal is thrown out of parsed.
struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

Element parsed(const std::string &text)
{
    const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) throw std::bad_alloc();
    TreeBuilder builder(parser.get());
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), TreeBuilder::start, TreeBuilder::end);
    XML_SetCharacterDataHandler(parser.get(), TreeBuilder::text);
    // The text is passed as one final piece, so an element left open at its end is an error. The
    // length fits an int because readWhole limits the file to 1 MiB.
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) {
        throw Refusal{static_cast<int>(XML_GetCurrentLineNumber(parser.get())),
                      std::string("not XML (") + XML_ErrorString(XML_GetErrorCode(parser.get())) + ")", true};
    }
    return builder.root();
}

// The numbers of a text, spaced; throws when one is not a number.
std::vector<double> numbers(const std::string &text, int line, const std::string &what)
{
    std::vector<double> values;
    size_t at = text.find_first_not_of(kSpaces);
    while (at != std::string::npos) {
        // The last number may have no space after it; find_first_of then gives npos, and min turns
        // that into the end of the text.
        const size_t end = std::min(text.find_first_of(kSpaces, at), text.size());
        double value;
        const auto [stop, error] = std::from_chars(text.data() + at, text.data() + end, value);
        // The conversion must use up the whole word: "1.5x" yields 1.5 but stops at the x and is
        // refused. "nan" and "inf" do convert, and checkFinite refuses them later in a matrix.
        if (error != std::errc() || stop != text.data() + end)
            throw Refusal{line, what + ": '" + text.substr(at, std::min<size_t>(end - at, 32)) + "' is not a number"};
        values.push_back(value);
        at = text.find_first_not_of(kSpaces, end);
    }
    return values;
}

StatedNumber number(const Element &element, const std::string &what)
{
    const std::vector<double> values = numbers(element.text, element.line, what);
    // Refuses an empty element as well as one with several numbers, such as "3 3".
    if (values.size() != 1) throw Refusal{element.line, what + ": not one number"};
    return {values[0], element.line};
}

StatedNumber topNumber(const Element &root, const char *key)
{
    const Element *element = root.child(key);
    return element != nullptr ? number(*element, key) : StatedNumber{};
}

StatedMatrix matrix(const Element &root, const char *key)
{
    StatedMatrix m;
    const Element *node = root.child(key);
    if (node == nullptr) return m;
    m.line = node->line;
    const std::string name = key;
    if (node->type_id != kMatrixType) throw Refusal{m.line, name + ": not a matrix (type_id \"opencv-matrix\")"};
    if (const Element *rows = node->child("rows")) m.rows = number(*rows, name + ": rows");
    if (const Element *cols = node->child("cols")) m.cols = number(*cols, name + ": cols");
    const Element *dt = node->child("dt");
    // The text is compared exactly, so a d with spaces around it is refused like an integer type.
    if (dt == nullptr || (dt->text != "d" && dt->text != "f"))
        throw Refusal{dt != nullptr ? dt->line : m.line, name + ": dt is not d or f (real numbers)"};
    const Element *data = node->child("data");
    if (data == nullptr) throw Refusal{m.line, name + ": no data"};
    m.data = numbers(data->text, data->line, name + ": data");
    // Comes last because it compares the counts with the number of elements read.
    checkMatrixShape(m, key);
    return m;
}

}  // namespace

StatedCalibration readXmlCalibration(const std::string &text)
{
    const Element root = parsed(text);
    // Well-formed XML with another root is flagged as no calibration, which arLensCameraLoad
    // returns as AR_LENS_ERROR_FORMAT.
    if (root.name != kRootName) throw Refusal{root.line, "not a calibration (no <opencv_storage>)", true};
    StatedCalibration c;
    c.width = topNumber(root, kWidthKey);
    c.height = topNumber(root, kHeightKey);
    c.camera = matrix(root, kCameraKey);
    c.distortion = matrix(root, kDistortionKey);
    c.model = fisheyeModel(topNumber(root, kFisheyeKey));
    return c;
}

}  // namespace velmora::lensfile

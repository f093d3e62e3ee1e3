// The board file: a JSON object with the board's name and its markers. Every
// key is checked, and a refusal names the key and the marker it belongs to,
// so that a typo is found where it was made.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "arBoard.h"

namespace velmora {
namespace {

using nlohmann::json;

constexpr double kDegrees = 3.14159265358979323846 / 180.0;
// Squares may touch but not overlap: a shared edge is this far inside each, in mm.
constexpr double kOverlapSlack = 1e-6;

// A new key must be added to these lists as well as read below, since refuseUnknownKeys turns down
// whatever they do not hold.
const char *const kBoardKeys[]  = {"version", "name", "markers"};
const char *const kMarkerKeys[] = {"pattern", "width", "center", "angle", "id"};

// A refusal on its way out of the parser, with the key it is about.
struct Refusal {
    // Empty when the root value itself is at fault; parseBoard then leaves out the space after it.
    std::string key;       // "name", "markers[2].width"
    std::string problem;
};

// Does not return, so the checks below need no else branch. parseBoard catches the Refusal and
// turns it into false with error set.
[[noreturn]] void refuse(const std::string &key, const std::string &problem)
{
    throw Refusal{key, problem};
}

// Index 2 with key "width" gives "markers[2].width"; an empty key gives "markers[2]", the marker
// as a whole. Indices count from 0, in file order.
std::string markerKey(size_t index, const char *key)
{
    return "markers[" + std::to_string(index) + "]" + (key[0] != '\0' ? "." : "") + key;
}

template <size_t N>
void refuseUnknownKeys(const json &object, const char *const (&known)[N], const std::string &where)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        // it.key() is a std::string, so this compares text and not pointers; case matters.
        if (std::find(std::begin(known), std::end(known), it.key()) != std::end(known)) continue;
        refuse(where.empty() ? it.key() : where + "." + it.key(), "unknown key");
    }
}

double finiteNumber(const json &value, const std::string &key)
{
    if (!value.is_number()) refuse(key, "is not a number");
    const double v = value.get<double>();
    if (!std::isfinite(v)) refuse(key, "is not finite");
    return v;
}

std::string name(const json &value, const std::string &key)
{
    if (!value.is_string()) refuse(key, "is not a string");
    const std::string text = value.get<std::string>();
    if (text.empty()) refuse(key, "is empty");
    // The limit counts bytes, so a UTF-8 name with accented letters reaches it in fewer
    // characters.
    if (text.size() >= AR_BOARD_NAME_MAX)
        refuse(key, "is longer than " + std::to_string(AR_BOARD_NAME_MAX - 1) + " bytes");
    return text;
}

// A pattern path as written, found from the board file's directory.
std::string patternPath(const json &value, const std::string &key, const std::filesystem::path &dir)
{
    if (!value.is_string() || value.get<std::string>().empty()) refuse(key, "is not a file name");
    const std::filesystem::path written = value.get<std::string>();
    // A board file given without a directory has an empty dir, which leaves the written path as it
    // is, to be taken from the working directory.
    const std::filesystem::path found = written.is_absolute() ? written : dir / written;
    std::error_code ec;   // an absolute path names the file whatever the working directory becomes
    const std::filesystem::path absolute = std::filesystem::absolute(found, ec);
    // Folding "a/../b" to "b" lets refuseClashes see two spellings of one path as the same
    // pattern. If no absolute path can be had, the path found from dir is used.
    return (ec ? found : absolute).lexically_normal().string();
}

BoardMarker marker(const json &m, size_t index, const std::filesystem::path &dir)
{
    if (!m.is_object()) refuse(markerKey(index, ""), "is not an object");
    // Runs before the check for missing keys, so a misspelt "widht" is reported itself and not as
    // a missing "width".
    refuseUnknownKeys(m, kMarkerKeys, markerKey(index, ""));
    for (const char *required : {"pattern", "width", "center"})
        if (!m.contains(required)) refuse(markerKey(index, required), "is missing");
    BoardMarker out;
    out.pattern = patternPath(m["pattern"], markerKey(index, "pattern"), dir);
    out.width = finiteNumber(m["width"], markerKey(index, "width"));
    // separated divides by the side length, so a zero width must not get past here.
    if (!(out.width > 0.0)) refuse(markerKey(index, "width"), "is not above 0 mm");
    const json &center = m["center"];
    if (!center.is_array() || center.size() != 2) refuse(markerKey(index, "center"), "is not [x, y]");
    for (int k = 0; k < 2; k++) out.center[k] = finiteNumber(center[k], markerKey(index, "center"));
    if (m.contains("angle")) out.angle = finiteNumber(m["angle"], markerKey(index, "angle"));
    // The stem drops the last extension: "patt.a" and "patt.b" both give "patt", and two such
    // markers on one board need an explicit "id" to pass refuseClashes.
    out.id = m.contains("id") ? name(m["id"], markerKey(index, "id"))
                              : std::filesystem::path(out.pattern).stem().string();
    // A name taken from the file has not been through name(), so its length is checked here.
    if (out.id.empty() || out.id.size() >= AR_BOARD_NAME_MAX)
        refuse(markerKey(index, "pattern"), "gives no usable name: give the marker an \"id\"");
    return out;
}

using Square = std::array<std::array<double, 2>, 4>;

// Corners come in boardCorner's order around the square, so neighbours in the array share an edge,
// as separated needs.
Square square(const BoardMarker &m)
{
    Square s;
    for (int k = 0; k < 4; k++) boardCorner(m, k, s[k].data());
    return s;
}

// Whether the squares' projections onto some edge normal of either are apart:
// two convex shapes overlap exactly when no such axis separates them.
bool separated(const Square &a, const Square &b)
{
    for (const Square *s : {&a, &b}) {
        // Two edges are enough: the opposite ones are parallel and give the same axes.
        for (int k = 0; k < 2; k++) {
            const double nx = (*s)[k + 1][1] - (*s)[k][1], ny = (*s)[k][0] - (*s)[k + 1][0];
            const double length = std::hypot(nx, ny);
            double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
            for (int which = 0; which < 2; which++) {
                for (const auto &p : which == 0 ? a : b) {
                    // Dividing by the normal's length makes d a distance in mm, the unit of
                    // kOverlapSlack.
                    const double d = (p[0] * nx + p[1] * ny) / length;
                    lo[which] = std::min(lo[which], d);
                    hi[which] = std::max(hi[which], d);
                }
            }
            // Two upright 40 mm squares centred at x = 0 and x = 40 project to [-20, 20] and [20,
            // 60]: 20 <= 20 holds and they only touch. With the second at x = 39 its low end is
            // 19, and this axis does not separate them.
            if (hi[0] <= lo[1] + kOverlapSlack || hi[1] <= lo[0] + kOverlapSlack) return true;
        }
    }
    return false;
}

// Names and designs tell markers apart, and squares do not overlap on the print.
void refuseClashes(const Board &board)
{
    const auto &markers = board.markers;
    for (size_t i = 0; i < markers.size(); i++) {
        // Takes each pair once and blames the later marker, naming the earlier one.
        for (size_t j = 0; j < i; j++) {
            const std::string other = " as " + markerKey(j, "");
            if (markers[i].pattern == markers[j].pattern)
                refuse(markerKey(i, "pattern"), "is the same" + other);
            if (markers[i].id == markers[j].id) refuse(markerKey(i, "id"), "is the same" + other);
            if (!separated(square(markers[i]), square(markers[j])))
                refuse(markerKey(i, "center"), "puts the square over that of " + markerKey(j, ""));
        }
    }
}

Board board(const json &root, const std::filesystem::path &dir)
{
    if (!root.is_object()) refuse("", "is not a JSON object");
    refuseUnknownKeys(root, kBoardKeys, "");
    if (root.contains("version")) {
        const json &v = root["version"];
        // The type is tested first because get would throw a json exception on a string, which
        // parseBoard reports as not JSON. 1.0 is refused too, being stored as a float.
        if (!v.is_number_integer() || v.get<long long>() != kBoardFormat)
            refuse("version", "is not " + std::to_string(kBoardFormat) + ", the version read here");
    }
    if (!root.contains("name")) refuse("name", "is missing");
    if (!root.contains("markers")) refuse("markers", "is missing");
    Board out;
    out.name = name(root["name"], "name");
    const json &markers = root["markers"];
    if (!markers.is_array() || markers.empty()) refuse("markers", "is not a list of markers");
    if (markers.size() > static_cast<size_t>(kMaxBoardMarkers))
        refuse("markers", "holds more than " + std::to_string(kMaxBoardMarkers) + " markers");
    // File order is kept, so a marker's index in the board is the one that messages show.
    for (size_t i = 0; i < markers.size(); i++) out.markers.push_back(marker(markers[i], i, dir));
    refuseClashes(out);
    return out;
}

}  // namespace

// Turns the corner's offset by the angle, then adds the centre. For width 60, centre (100, 0) and
// angle 90, corner 0 has offset (-30, 30), which turns to (-30, -30) and lands at (70, -30). k
// must be 0 to 3.
void boardCorner(const BoardMarker &m, int k, double corner[2])
{
    static constexpr double kSigns[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    const double x = 0.5 * m.width * kSigns[k][0], y = 0.5 * m.width * kSigns[k][1];
    const double c = std::cos(m.angle * kDegrees), s = std::sin(m.angle * kDegrees);
    corner[0] = m.center[0] + c * x - s * y;
    corner[1] = m.center[1] + s * x + c * y;
}

bool parseBoard(const char *text, std::size_t length, const std::string &path, Board &out,
                ErrorText &error)
{
    try {
        const json root = json::parse(text, text + length);
        // Assigned only once the whole board has passed, so a refused file leaves the caller's
        // board unchanged.
        out = board(root, std::filesystem::path(path).parent_path());
        return true;
    } catch (const Refusal &r) {
        error.fail(AR_TRACKER_ERROR_FILE, "board file \"%s\": %s%s%s", path.c_str(), r.key.c_str(),
                   r.key.empty() ? "" : " ", r.problem.c_str());
    } catch (const json::exception &e) {
        error.fail(AR_TRACKER_ERROR_FILE, "board file \"%s\" is not JSON: %s", path.c_str(),
                   e.what());
    } catch (const std::bad_alloc &) {
        error.fail(AR_TRACKER_ERROR_MEMORY, "no memory for board file \"%s\"", path.c_str());
    }
    return false;
}

bool readBoardFile(const char *filename, Board &out, ErrorText &error)
{
    std::ifstream in(filename, std::ios::binary);
    if (!in) {
        error.fail(AR_TRACKER_ERROR_FILE, "cannot open board file \"%s\"", filename);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error.fail(AR_TRACKER_ERROR_FILE, "cannot read board file \"%s\"", filename);
        return false;
    }
    // An empty file arrives as zero bytes and is refused by the parser as not JSON.
    return parseBoard(text.data(), text.size(), filename, out, error);
}

}  // namespace velmora

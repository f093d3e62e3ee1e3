/*
 * Translates Python keyword settings into an Options record and back through one table,
 * keywords(). Each row holds a name, its help, a setter that checks the Python type and a getter.
 * applyOption looks a name up and runs its setter, while optionsDict and optionsHelp walk the same
 * rows through their getters, so a row added to the table appears in all of them. The code works
 * with Python objects throughout, so the interpreter must be held. Nothing here touches a tracker:
 * callers fill an Options and hand it over.
 */
#include "settings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace velmora::python {
namespace {

// One accepted spelling and the library constant it stands for; several spellings may share a
// value.
struct Choice {
    std::string_view name;
    int              value;
};

// The type's name is compared as well, because a bool_ scalar is not a Python bool and
// PyBool_Check does not recognise it.
bool isBool(py::handle value)
{
    return PyBool_Check(value.ptr()) || py::str(py::type::of(value).attr("__name__")).cast<std::string>() == "bool_";
}

// Bools are excluded first because Python's bool is a subclass of int: without that,
// threshold=True would pass as 1. PyIndex_Check lets in integer-like objects that have __index__,
// such as numpy integers; a float has none and is refused.
bool isInt(py::handle value)
{
    return !isBool(value) && (PyLong_Check(value.ptr()) || PyIndex_Check(value.ptr()));
}

[[noreturn]] void wrongType(const std::string &name, const char *wanted, py::handle value)
{
    throw py::type_error(name + " must be " + wanted + ", not " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
}

bool boolValue(const std::string &name, py::handle value)
{
    if (!isBool(value)) wrongType(name, "True or False", value);
    return value.cast<bool>();
}

// Wrong types give TypeError and numbers outside 32 bits ValueError: 3000000000 fits a long long
// but exceeds 2147483647. Narrower limits, such as 0 to 255 for a threshold, are not checked here.
int intValue(const std::string &name, py::handle value)
{
    if (!isInt(value)) wrongType(name, "an int", value);
    const py::int_ number(py::reinterpret_borrow<py::object>(value));
    const long long v = PyLong_AsLongLong(number.ptr());
    // -1 is both a legal value and PyLong_AsLongLong's error return, so only a pending Python
    // error tells them apart. That error is cleared before the ValueError is thrown in its place.
    const bool overflow = v == -1 && PyErr_Occurred();
    if (overflow) PyErr_Clear();
    if (overflow || v < INT32_MIN || v > INT32_MAX)
        throw py::value_error(name + " " + std::string(py::str(py::object(number))) + " is out of range");
    return static_cast<int>(v);
}

// Names must match exactly, case included. The names passed over are gathered on the way, so when
// the loop ends without a match the message can list them all, as in 'auto', 'otsu'.
template <size_t N> int choiceValue(const std::string &name, py::handle value, const std::array<Choice, N> &choices)
{
    if (!py::isinstance<py::str>(value)) wrongType(name, "a string", value);
    const std::string text = value.cast<std::string>();
    std::string known;
    for (const Choice &c : choices) {
        if (c.name == text) return c.value;
        known += (known.empty() ? "'" : ", '") + std::string(c.name) + "'";
    }
    throw py::value_error(name + " must be one of " + known + ", not '" + text + "'");
}

// Both spellings are accepted, but the getter in the table reports only 'colour' or 'grey', so
// matching="gray" reads back as 'grey'.
constexpr std::array<Choice, 4> kMatching = {{{"colour", AR_TEMPLATE_MATCHING_COLOUR},
                                              {"color", AR_TEMPLATE_MATCHING_COLOUR},
                                              {"grey", AR_TEMPLATE_MATCHING_GREY},
                                              {"gray", AR_TEMPLATE_MATCHING_GREY}}};
constexpr std::array<Choice, 2> kFitting = {{{"ideal", AR_FITTING_IDEAL}, {"observed", AR_FITTING_OBSERVED}}};

constexpr std::array<Choice, 2> kThresholdMethods = {{{"auto", AR_TRACKER_THRESHOLD_AUTO},
                                                      {"otsu", AR_TRACKER_THRESHOLD_OTSU}}};

// One keyword drives two fields. A name changes only the mode and leaves the stored number alone;
// a number sets the value and switches the mode to fixed, without which an earlier 'auto' would
// stay in force.
void setThreshold(Options &o, py::handle value)
{
    if (py::isinstance<py::str>(value)) {
        o.settings.thresholdMode = choiceValue("threshold", value, kThresholdMethods);
        return;
    }
    // Checked here although intValue checks again, so that the message also mentions the two
    // names.
    if (!isInt(value)) wrongType("threshold", "an int, 'auto' or 'otsu'", value);
    o.settings.threshold = intValue("threshold", value);
    o.settings.thresholdMode = AR_TRACKER_THRESHOLD_FIXED;
}

// A row of the settings table. What get returns must be acceptable to set, so that the dict from
// optionsDict can be passed back as keywords.
struct Keyword {
    const char *name;
    std::string help;   // type and meaning; the default is added from the settings
    std::function<void(Options &, py::handle)> set;
    std::function<py::object(const Options &)> get;
};

// The table is built on the first call and shared afterwards. Its order is the order of the
// settings dict, of the help text and of the names in the unknown-setting message.
const std::vector<Keyword> &keywords()
{
    static const std::vector<Keyword> table = {
        {"threshold", "int 0..255, 'auto' or 'otsu': a pixel is dark when R+G+B <= 3 x threshold; 'auto' "
                      "compares each pixel with its neighbourhood, which keeps markers in uneven light and "
                      "shadows; 'otsu' picks one threshold per frame (Otsu's split)",
         setThreshold,
         [](const Options &o) -> py::object {
             // The two automatic modes read back as their names; in fixed mode the number itself
             // is the value.
             if (o.settings.thresholdMode == AR_TRACKER_THRESHOLD_AUTO) return py::str("auto");
             if (o.settings.thresholdMode == AR_TRACKER_THRESHOLD_OTSU) return py::str("otsu");
             return py::int_(o.settings.threshold);
         }},
        {"half_size", "bool: label every second pixel of every second row; about 4x faster labeling, "
                      "corners about twice as far off",
         [](Options &o, py::handle v) {
             o.settings.imageProcMode = boolValue("half_size", v) ? AR_IMAGE_PROC_HALF_SIZE : AR_IMAGE_PROC_FULL_SIZE;
         },
         [](const Options &o) -> py::object { return py::bool_(o.settings.imageProcMode == AR_IMAGE_PROC_HALF_SIZE); }},
        {"matching", "'colour' or 'grey': templates compared on 768 colour samples or 256 grey ones",
         [](Options &o, py::handle v) { o.settings.templateMatchingMode = choiceValue("matching", v, kMatching); },
         [](const Options &o) -> py::object {
             return py::str(o.settings.templateMatchingMode == AR_TEMPLATE_MATCHING_COLOUR ? "colour" : "grey");
         }},
        {"pca", "bool: colour matching on the templates' principal components (faster with many templates)",
         [](Options &o, py::handle v) {
             o.settings.matchingPCAMode = boolValue("pca", v) ? AR_MATCHING_PCA_ON : AR_MATCHING_PCA_OFF;
         },
         [](const Options &o) -> py::object { return py::bool_(o.settings.matchingPCAMode == AR_MATCHING_PCA_ON); }},
        {"fitting", "'ideal' or 'observed': the pose fits the ideal corners, or the corners moved by the lens",
         [](Options &o, py::handle v) { o.settings.fittingMode = choiceValue("fitting", v, kFitting); },
         [](const Options &o) -> py::object {
             return py::str(o.settings.fittingMode == AR_FITTING_OBSERVED ? "observed" : "ideal");
         }},
        {"refine", "bool: sub-pixel corners from the border's edges and poses iterated to their accuracy; "
                   "False gives the contour-fitted corners, faster",
         [](Options &o, py::handle v) { o.settings.cornerRefineMode = boolValue("refine", v) ? 1 : 0; },
         [](const Options &o) -> py::object { return py::bool_(o.settings.cornerRefineMode != 0); }},
        {"area_min", "int: smallest dark region traced, full-resolution pixels",
         [](Options &o, py::handle v) { o.settings.areaMin = intValue("area_min", v); },
         [](const Options &o) -> py::object { return py::int_(o.settings.areaMin); }},
        {"area_max", "int: largest dark region traced, full-resolution pixels",
         [](Options &o, py::handle v) { o.settings.areaMax = intValue("area_max", v); },
         [](const Options &o) -> py::object { return py::int_(o.settings.areaMax); }},
        {"max_squares", "int: markers kept per frame, at most " + std::to_string(AR_SQUARE_CAPACITY),
         [](Options &o, py::handle v) { o.settings.squareMax = intValue("max_squares", v); },
         [](const Options &o) -> py::object { return py::int_(o.settings.squareMax); }},
        {"threads", "int: threads each frame's detection uses, 1 to " +
                        std::to_string(AR_TRACKER_MAX_THREADS) +
                        "; more pay on large frames with many markers, with the same results",
         [](Options &o, py::handle v) { o.settings.threads = intValue("threads", v); },
         [](const Options &o) -> py::object { return py::int_(o.settings.threads); }},
        {"history", "bool: ids smoothed over frames and lost markers kept two frames (for video); "
                    "False treats each frame alone",
         [](Options &o, py::handle v) { o.settings.useHistory = boolValue("history", v) ? 1 : 0; },
         [](const Options &o) -> py::object { return py::bool_(o.settings.useHistory != 0); }},
        {"debug", "bool: keep each frame's binarised image for Tracker.debug_image (dark pixels white)",
         [](Options &o, py::handle v) { o.settings.debug = boolValue("debug", v) ? 1 : 0; },
         [](const Options &o) -> py::object { return py::bool_(o.settings.debug != 0); }},
        {"continuous", "bool: each template's pose continued from its pose in the previous frame, as "
                       "for video (arGetTransMatCont); False fits every frame afresh",
         [](Options &o, py::handle v) { o.continuous = boolValue("continuous", v); },
         [](const Options &o) -> py::object { return py::bool_(o.continuous); }},
    };
    return table;
}

constexpr size_t kHelpWidth = 78;   // columns of a help() line

// Text broken between words into lines of at most kHelpWidth columns.
std::string wrapped(const std::string &text, const std::string &indent, const std::string &continuation)
{
    // Reading word by word collapses runs of spaces and line breaks in the help text.
    std::istringstream words(text);
    std::string out, line = indent, word;
    // Kept as a flag because a new line already holds its indent, so line.empty() could not tell
    // whether a word is on it.
    bool line_empty = true;
    while (words >> word) {
        // The 1 counts the joining space: a line of 70 columns takes a word of 7 (78 in all),
        // while a word of 8 starts a new line. A word too long for any line is still placed on an
        // empty one, not broken.
        if (!line_empty && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + "\n";
            line = continuation;
            line_empty = true;
        }
        if (!line_empty) line += ' ';
        line += word;
        line_empty = false;
    }
    // The last line has not been written by the loop, so it is added here.
    return out + line + "\n";
}

}  // namespace

// The library fills its record first and the module's own choices go on top; in the other order
// they would be overwritten. continuous keeps its initial false.
Options defaultOptions()
{
    Options o;
    arTrackerDefaultSettings(&o.settings);
    o.settings.cornerRefineMode = 1;
    o.settings.useHistory = 0;
    return o;
}

// An unknown name lists the valid ones in its TypeError. If the setter throws, the exception
// passes straight to the caller.
void applyOption(Options &options, const std::string &name, py::handle value)
{
    for (const Keyword &k : keywords())
        if (name == k.name) return k.set(options, value);
    std::string known;
    for (const Keyword &k : keywords()) known += (known.empty() ? "" : ", ") + std::string(k.name);
    throw py::type_error("unknown tracker setting '" + name + "'; the settings are " + known);
}

// Settings are applied one by one, so a bad one leaves those before it already changed in options.
// Callers therefore pass a copy and use it only when this returns.
void applyOptions(Options &options, const py::dict &keywords)
{
    for (const auto &item : keywords) applyOption(options, item.first.cast<std::string>(), item.second);
}

py::dict optionsDict(const Options &options)
{
    py::dict out;
    for (const Keyword &k : keywords()) out[k.name] = k.get(options);
    return out;
}

// Defaults are read through the getters, not written in the help, so the text follows
// defaultOptions(). repr shows them as Python would: refine ends with "Default: True."
std::string optionsHelp()
{
    const Options defaults = defaultOptions();
    std::string text;
    for (const Keyword &k : keywords()) {
        const std::string entry = std::string(k.name) + ": " + k.help + ". Default: " +
                                  py::repr(k.get(defaults)).cast<std::string>() + ".";
        text += wrapped(entry, "    ", "        ");
    }
    return text;
}

}  // namespace velmora::python

/*
 * Drives a viewer program from outside by running xdotool and import as bounded child processes
 * and parsing what they print or write. viewerDirectory lays out the files before the program
 * starts; waitForWindow then polls the X server for a window id, which captureWindow and pressKey
 * take. A capture asks for the window's rectangle, shoots the whole screen and cuts the rectangle
 * out. Failures of the X helpers come back as an empty string or false, so callers must check
 * them.
 */
#include "viewer_session.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "scratch_path.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Text without a newline comes back whole, because substr accepts npos as its length.
std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// The root window, which every search of the X server's windows also finds.
std::string rootWindow()
{
    return firstLine(runChild({"xdotool", "search", "--maxdepth", "0", "--name", ""}).output);
}

// The first mapped top-level window other than the root; empty when none is up yet.
std::string mappedWindow(const std::string &root)
{
    const RunResult found =
        runChild({"xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""});
    for (const std::string &window : outputLines(found.output)) {
        if (!window.empty() && window != root) return window;
    }
    return {};
}

struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window's place on the screen, from xdotool's "NAME=value" lines.
bool windowRectangle(const std::string &window, Rectangle &place)
{
    const RunResult shown = runChild({"xdotool", "getwindowgeometry", "--shell", window});
    if (!shown.finished || shown.status != 0) return false;
    // Counts the fields seen, so output that lacks one is refused instead of leaving a zero that
    // looks like a position.
    int found = 0;
    for (const std::string &line : outputLines(shown.output)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X") place.x = value, ++found;
        if (name == "Y") place.y = value, ++found;
        if (name == "WIDTH") place.width = value, ++found;
        if (name == "HEIGHT") place.height = value, ++found;
    }
    return found == 4 && place.width > 0 && place.height > 0;
}

// A rectangle partly off the screen is refused, not clipped, and image is then left untouched.
bool cut(const RgbImage &screen, const Rectangle &place, RgbImage &image)
{
    if (place.x < 0 || place.y < 0 || place.x + place.width > screen.width ||
        place.y + place.height > screen.height)
        return false;
    image.width = place.width;
    image.height = place.height;
    image.pixels.resize(static_cast<size_t>(place.width) * place.height * 3);
    for (int row = 0; row < place.height; ++row) {
        // Pixels are rows of three bytes each: on a screen 1024 wide, a window at (10, 20) starts
        // at byte (20 * 1024 + 10) * 3 = 61470.
        const auto from = screen.pixels.begin() +
                          (static_cast<ptrdiff_t>(place.y + row) * screen.width + place.x) * 3;
        std::copy(from, from + place.width * 3,
                  image.pixels.begin() + static_cast<ptrdiff_t>(row) * place.width * 3);
    }
    return true;
}

}  // namespace

// Leftovers are removed first, since create_symlink throws on an existing name. No name may be in
// both lists: writing to a linked name would follow the link and overwrite the source file.
std::string viewerDirectory(const std::string &tag, const std::vector<std::string> &linked,
                            const std::vector<DataFile> &written)
{
    const fs::path directory = scratchPath(tag);
    fs::remove_all(directory);
    fs::create_directories(directory / "Data");
    for (const std::string &name : linked) {
        fs::create_symlink(fs::path(VELMORA_SOURCE_DIR) / "Data" / name, directory / "Data" / name);
    }
    for (const DataFile &file : written) {
        std::ofstream(directory / "Data" / file.name, std::ios::binary) << file.content;
    }
    return directory.string();
}

std::string loopingPngPipeline(const std::string &png)
{
    // Without sync=true fakesink would take frames as fast as they decode, ignoring the frame
    // rate.
    return "multifilesrc location=" + png +
           " loop=true caps=image/png,framerate=30/1 ! pngdec ! videoconvert"
           " ! video/x-raw,format=RGB ! identity name=velmora ! fakesink sync=true";
}

// A final newline adds no empty line, but blank lines inside the output are kept.
std::vector<std::string> outputLines(const std::string &output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

::testing::AssertionResult endsWithLinesInOrder(const std::string &output,
                                                const std::vector<std::string> &expected)
{
    const std::vector<std::string> lines = outputLines(output);
    size_t at = 0;
    // Other lines may stand between the expected ones: for a, x, b with a and b expected, at goes
    // 0, 1, 2, 3 and ends equal to the line count.
    for (const std::string &line : expected) {
        while (at < lines.size() && lines[at] != line) ++at;
        if (at == lines.size()) {
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << line
                                                 << "\"\noutput:\n" << output;
        }
        // Steps past the match, so a text expected twice needs two lines.
        ++at;
    }
    if (at != lines.size()) {
        return ::testing::AssertionFailure() << "lines follow \"" << expected.back()
                                             << "\"\noutput:\n" << output;
    }
    return ::testing::AssertionSuccess();
}

std::string waitForWindow(Child &program)
{
    const std::string root = rootWindow();
    const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        const std::string window = mappedWindow(root);
        if (!window.empty()) return window;
        std::this_thread::sleep_for(kPollInterval);
    }
    return {};
}

// image is written only by a successful cut, so waitForPicture keeps its previous picture when a
// later capture fails.
bool captureWindow(const std::string &window, RgbImage &image)
{
    Rectangle place;
    if (!windowRectangle(window, place)) return false;
    const std::string path = scratchPath("screen.png");
    RgbImage screen;
    const RunResult taken = runChild({"import", "-window", "root", path});
    // The PNG is read only after import succeeded, so a file left at that path by an earlier
    // capture is not taken for a new one.
    return taken.finished && taken.status == 0 && readPng(path, screen) &&
           cut(screen, place, image);
}

bool pressKey(const std::string &window, const std::string &key)
{
    // The press alone: a program that ends on it has no window left for the release.
    const RunResult pressed = runChild({"xdotool", "keydown", "--window", window, key});
    return pressed.finished && pressed.status == 0;
}

// The caller keeps x and y inside the image, as nothing is checked here. In an image 640 wide, (2,
// 1) is at byte (640 + 2) * 3 = 1926.
Rgb pixel(const RgbImage &image, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

}  // namespace velmora

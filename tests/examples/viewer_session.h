// Running a viewer program as a user would: in a working directory of its
// own whose Data/ holds the files the test chose, and, once its window is up,
// looking at the screen and pressing keys through the X server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "marker_design.h"
#include "png_image.h"

namespace velmora {

// Frames of a test pattern at our camera's size, decoded by the capture layer.
constexpr char kTestPatternPipeline[] =
    "videotestsrc ! video/x-raw,width=640,height=480 ! videoconvert ! video/x-raw,format=RGB"
    " ! identity name=velmora ! fakesink";

struct DataFile {
    std::string name;      // file name inside Data/
    std::string content;   // written as is
};

// A fresh working directory named after the running test and `tag`, whose
// Data/ links the named files of our Data/ and holds the written ones.
std::string viewerDirectory(const std::string &tag, const std::vector<std::string> &linked,
                            const std::vector<DataFile> &written = {});

// A capture pipeline that plays the PNG file `png` over and over, paced at 30
// frames a second.
std::string loopingPngPipeline(const std::string &png);

// The lines of a program's output, without their newlines.
std::vector<std::string> outputLines(const std::string &output);

// Success when `expected` appear among the output's lines in this order and
// the last of them is the output's last line.
::testing::AssertionResult endsWithLinesInOrder(const std::string &output,
                                                const std::vector<std::string> &expected);

// The program's window, once it is mapped; empty when the program ends first
// or nothing shows up within the deadline.
std::string waitForWindow(Child &program);

// What the window shows: the screen cut to the window's rectangle.
bool captureWindow(const std::string &window, RgbImage &image);

// Pause between two looks at something a child is still making.
constexpr std::chrono::milliseconds kPollInterval{100};

// Keeps capturing the window until `shows` accepts the picture or the deadline
// passes; returns the last picture either way.
template <typename Predicate>
RgbImage waitForPicture(const std::string &window, Predicate shows)
{
    const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
    RgbImage picture;
    while (std::chrono::steady_clock::now() < deadline) {
        if (captureWindow(window, picture) && shows(picture)) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    return picture;
}

// Presses the key (an X keysym name such as "Escape") in the window.
bool pressKey(const std::string &window, const std::string &key);

// Pixel (x, y) of an image, x right, y down from the top row.
Rgb pixel(const RgbImage &image, int x, int y);

}  // namespace velmora

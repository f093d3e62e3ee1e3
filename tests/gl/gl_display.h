// The display layer in a real window on a private X server, and read-back of
// what it drew.
#pragma once

#include <AR/gsub.h>

#include "marker_design.h"
#include "png_image.h"

#include <string>

namespace velmora {

// Starts a private X server and GLUT, once per process (GLUT allows one
// initialisation). False, with the reason in `why`, when no server starts.
bool startDisplay(std::string &why);

// Our camera (render.h) resized to width x height.
ARParam cameraOfSize(int width, int height, double distortion_f = 0.0);

// Lets GLUT handle the window's pending events (mapping, sizing).
void settleWindow();

// The back buffer of the current window, rows top down: what the next
// argSwapBuffers would show.
RgbImage readBackBuffer();

// Pixel (x, y) of an image read back, x right, y down from the top row.
Rgb pixelAt(const RgbImage &image, int x, int y);

// A frame of the given size with a distinct colour at every pixel, so any
// misplacement shows: red from x, green from y, blue from both.
RgbImage codedFrame(int width, int height);

// A frame of flat 16 x 16 blocks of distinct colours: any drawing that keeps
// geometry agrees with it away from block edges, whatever its filtering and
// row skipping.
RgbImage blockFrame(int width, int height);

}  // namespace velmora

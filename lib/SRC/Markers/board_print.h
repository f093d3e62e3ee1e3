// A printable board: every marker of a board file at its place and turn, at
// exact millimetres on one page (SVG or PDF, A4 or letter) or in one PNG that
// records its resolution, with white around the markers, the board's name
// under it and its origin marked by ticks on the cut outline (and a cross
// where no marker covers it).
#pragma once

#include <string>
#include <vector>

#include "marker_design.h"
#include "marker_print.h"

namespace velmora {

struct SheetMarker {
    MarkerDesign design;
    double width = 0.0;              // the black square, mm
    double center[2] = {0.0, 0.0};   // mm, board coordinates: x right, y up
    double angle = 0.0;              // degrees, counter-clockwise
};

struct BoardSheet {
    std::string name;
    std::vector<SheetMarker> markers;
};

// The board file and the designs of its pattern files; false with the reason.
bool loadBoardSheet(const std::string &path, BoardSheet &sheet, std::string &problem);

// Writes the board as PNG (dpi dots per inch), SVG or PDF on paper, chosen by
// the extension. False with the reason, the board named when it does not fit.
bool writeBoard(const std::string &path, const BoardSheet &sheet, const Paper &paper, double dpi,
                std::string &problem);

}  // namespace velmora

// Marker boards: several markers printed at known places on one plane, read
// from a board file, their templates loaded into a store, and posed as one.
#pragma once

#include <AR/ar.h>
#include <AR/tracker.h>

#include <cstddef>
#include <string>
#include <vector>

#include "arErrorText.h"
#include "arPatternStore.h"
#include "arPose.h"

namespace velmora {

constexpr int kBoardFormat     = 1;                    // the board file version this reader knows
constexpr int kMaxBoardMarkers = AR_BOARD_MARKER_MAX;  // four corners each within the multi-point fit
static_assert(4 * kMaxBoardMarkers <= kMaxPosePoints, "a board's corners fit in one pose");

// One marker of a board, in the board's plane: millimetres, x right and y up
// as printed, z out of the face.
struct BoardMarker {
    std::string id;        // its name in reports: the file's "id", else the pattern's file name
    std::string pattern;   // the pattern file, as found from the board file's directory
    int    patt_id = -1;   // its template, once loaded
    double width = 0.0;    // side of the black square
    double center[2] = {0.0, 0.0};
    double angle = 0.0;    // degrees, counter-clockwise in the board's plane
};

struct Board {
    std::string name;
    std::vector<BoardMarker> markers;
};

// Reads a board file's text; path names it in messages and anchors its
// pattern paths. False, with the key and the marker at fault in error.
bool parseBoard(const char *text, std::size_t length, const std::string &path, Board &board,
                ErrorText &error);
// The same from the file.
bool readBoardFile(const char *filename, Board &board, ErrorText &error);

// Corner k of marker m (0 upper left, 1 upper right, 2 lower right, 3 lower
// left of the marker as it stands upright) in board coordinates.
void boardCorner(const BoardMarker &m, int k, double corner[2]);

// The boards of one template store. A pattern file that an earlier board of
// the list loaded is not loaded again: its markers share the template, so a
// design printed on two boards is told apart by neither.
class BoardList {
public:
    // Reads the board file and loads its templates into store: the new
    // board's index, or a negative status with error set. A board that fails
    // leaves the store as it was.
    int load(PatternStore &store, const char *filename, ErrorText &error);

    int          count() const { return static_cast<int>(boards_.size()); }
    const Board *board(int index) const;
    // Whether a board's marker uses template id (which must then stay loaded).
    bool usesTemplate(int id) const;
    void clear() { boards_.clear(); }

private:
    int knownTemplate(const std::string &pattern) const;

    std::vector<Board> boards_;
};

// A board's pose from the markers of one detection, with what went into it.
struct BoardFit {
    bool   posed = false;
    double trans[3][4] = {};         // board to camera
    double err = 0.0;                // mean squared corner distance, pixels squared
    double ambiguity = 0.0;          // the mirror solution's error over err; 0 when not asked
    std::vector<int> used;           // board marker indices fitted
    std::vector<int> rejected;       // seen, but left out: they disagree with the others
};

// The board posed from markers[0..num-1] (those of one detection, made with
// setup): every corner of its markers that agree, fitted at once, from prev
// when it is given (the board's pose in the frame before) or else from the
// markers' own poses.
BoardFit boardPose(const Board &board, const ARMarkerInfo *markers, int num, const PoseSetup &setup,
                   const double (*prev)[4]);

}  // namespace velmora

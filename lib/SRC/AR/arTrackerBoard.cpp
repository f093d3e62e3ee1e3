// Boards on the tracker interface: loaded with their templates into a
// tracker's own store or a shared one, described, and posed from the markers
// of the tracker's last detection.
#include <AR/tracker.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "arBoard.h"
#include "arHandles.h"
#include "arPoseResult.h"

using namespace velmora;

namespace {

// The boards a tracker poses: its own store's, or those of the store it shares.
const BoardList &boardsOf(const ARTracker &t)
{
    // A shared store replaces the tracker's own list rather than adding to it, so a board index is
    // a position in whichever list is picked here.
    return t.shared != nullptr ? t.shared->boards : t.boards;
}

void copyName(const std::string &name, char (&out)[AR_BOARD_NAME_MAX])
{
    // strncpy writes no terminator when the name fills the space it is given, hence the explicit
    // zero on the last byte; a longer name is cut to AR_BOARD_NAME_MAX - 1 bytes.
    std::strncpy(out, name.c_str(), AR_BOARD_NAME_MAX - 1);
    out[AR_BOARD_NAME_MAX - 1] = '\0';
}

// Serves both public pose calls; a null prev means there is no earlier pose to continue from. The
// caller's record is written only after the fit has returned, so on any error it keeps its old
// contents.
int poseBoard(ARTracker *tracker, int board, const ARMarkerInfo *markers, int marker_num,
              const double (*prev)[4], ARTrackerBoardPose *pose)
{
    // Without a tracker there is nowhere to put an error text, so only the code is returned.
    if (tracker == nullptr) return AR_TRACKER_ERROR_ARGUMENT;
    ARTracker &t = *tracker;
    // A null markers pointer is accepted when marker_num is 0.
    if (pose == nullptr || (markers == nullptr && marker_num > 0) || marker_num < 0)
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT,
                            "pose must not be null, nor markers with %d markers", marker_num);
    const Board *b = boardsOf(t).board(board);
    if (b == nullptr)
        return t.error.fail(AR_TRACKER_ERROR_ARGUMENT, "board %d is not loaded (%d boards)", board,
                            boardsOf(t).count());
    if (!t.tracker.last.made)
        return t.error.fail(AR_TRACKER_ERROR, "no detection yet: call arTrackerDetect first");
    const DetectionRecord &last = t.tracker.last;
    // Camera, fitting mode and refinement come from the record of the last detection, not from the
    // current settings, so the fit matches the way the markers were found. The flip mode alone is
    // read from the settings at the time of this call.
    const PoseSetup setup = {last.camera, last.fittingMode, last.refined,
                             t.tracker.settings.poseFlipMode == AR_POSE_FLIP_AVOID, false};
    BoardFit fit;
    try {
        fit = boardPose(*b, markers, marker_num, setup, prev);
    } catch (const std::bad_alloc &) {
        return t.error.fail(AR_TRACKER_ERROR_MEMORY, "no memory for the pose of board %d", board);
    }
    *pose = ARTrackerBoardPose{};
    // A fit that finds no pose still returns AR_TRACKER_OK, so callers have to test posed before
    // using trans.
    pose->posed = fit.posed ? 1 : 0;
    copyTransform(fit.trans, pose->trans);
    pose->err = fit.err;
    pose->ambiguity = fit.ambiguity;
    pose->used_num = static_cast<int>(fit.used.size());
    std::copy(fit.used.begin(), fit.used.end(), pose->used);
    pose->rejected_num = static_cast<int>(fit.rejected.size());
    std::copy(fit.rejected.begin(), fit.rejected.end(), pose->rejected);
    return AR_TRACKER_OK;
}

}  // namespace

namespace velmora {

const Board *BoardList::board(int index) const
{
    return index >= 0 && index < count() ? &boards_[index] : nullptr;
}

bool BoardList::usesTemplate(int id) const
{
    for (const Board &b : boards_)
        for (const BoardMarker &m : b.markers)
            if (m.patt_id == id) return true;
    return false;
}

// Patterns are compared as exact strings, so two spellings of one path count as different
// templates. Only boards already in the list are searched, not the one being loaded.
int BoardList::knownTemplate(const std::string &pattern) const
{
    for (const Board &b : boards_)
        for (const BoardMarker &m : b.markers)
            if (m.pattern == pattern) return m.patt_id;
    return -1;
}

// Returns the new board's index or an error code. The board joins the list only once each of its
// markers has a template id, so a template that fails to load leaves the list as it was.
int BoardList::load(PatternStore &store, const char *filename, ErrorText &error)
{
    if (filename == nullptr) return error.fail(AR_TRACKER_ERROR_ARGUMENT, "no board file name");
    Board board;
    if (!readBoardFile(filename, board, error)) return AR_TRACKER_ERROR_FILE;
    std::vector<int> loaded;   // given back if a later template fails
    for (size_t i = 0; i < board.markers.size(); i++) {
        BoardMarker &m = board.markers[i];
        m.patt_id = knownTemplate(m.pattern);
        // A reused id stays out of loaded, because another board depends on that template and the
        // rollback must not free it.
        if (m.patt_id >= 0) continue;
        m.patt_id = loadPatternFile(store, m.pattern.c_str(), error);
        if (m.patt_id >= 0) {
            loaded.push_back(m.patt_id);
            continue;
        }
        // Copied before fail is called, since the old text becomes part of the new message set on
        // the same error object.
        const std::string why = error.text();
        // If the first marker reuses id 2, the second loads into 5 and the third fails, loaded
        // holds just 5: slot 5 is freed, 2 stays, and the message names markers[2].
        for (int id : loaded) store.freeSlot(id);
        return error.fail(m.patt_id, "board file \"%s\": markers[%zu].pattern: %s", filename, i,
                          why.c_str());
    }
    boards_.push_back(std::move(board));
    // The board was appended last, so the first one loaded gets index 0.
    return count() - 1;
}

}  // namespace velmora

int arTrackerLoadBoard(ARTracker *tracker, const char *filename)
{
    if (tracker == nullptr) return AR_TRACKER_ERROR_ARGUMENT;
    // A nonzero result ends the call before tracker->own is dereferenced below.
    if (const int refused = ownTemplatesOf(*tracker)) return refused;
    try {
        return tracker->boards.load(*tracker->own, filename, tracker->error);
    } catch (const std::bad_alloc &) {
        return tracker->error.fail(AR_TRACKER_ERROR_MEMORY, "no memory for a board");
    }
}

int arPatternStoreLoadBoard(ARPatternStore *store, const char *filename)
{
    // This also has to come before any use of store, which is not checked for null here.
    if (const int refused = storeChangeable(store, "load a board")) return refused;
    try {
        // The board goes into the store's own list, the one boardsOf picks for a tracker sharing
        // this store, so the returned index is valid in that tracker's calls.
        return store->boards.load(*store->patterns, filename, store->error);
    } catch (const std::bad_alloc &) {
        return store->error.fail(AR_TRACKER_ERROR_MEMORY, "no memory for a board");
    }
}

int arTrackerBoardCount(const ARTracker *tracker)
{
    return tracker == nullptr ? AR_TRACKER_ERROR_ARGUMENT : boardsOf(*tracker).count();
}

int arTrackerGetBoard(const ARTracker *tracker, int board, ARBoardInfo *info)
{
    if (tracker == nullptr) return AR_TRACKER_ERROR_ARGUMENT;
    if (info == nullptr) return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "no board record");
    const Board *b = boardsOf(*tracker).board(board);
    if (b == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "board %d is not loaded (%d boards)",
                                   board, boardsOf(*tracker).count());
    copyName(b->name, info->name);
    info->marker_num = static_cast<int>(b->markers.size());
    // Entries from marker_num onwards are not cleared and keep whatever the caller had in them.
    for (size_t i = 0; i < b->markers.size(); i++) {
        const BoardMarker &m = b->markers[i];
        ARBoardMarker &out = info->marker[i];
        copyName(m.id, out.name);
        out.patt_id = m.patt_id;
        out.width = m.width;
        out.center[0] = m.center[0];
        out.center[1] = m.center[1];
        out.angle = m.angle;
    }
    return AR_TRACKER_OK;
}

int arTrackerBoardPose(ARTracker *tracker, int board, const ARMarkerInfo *markers, int marker_num,
                       ARTrackerBoardPose *pose)
{
    return poseBoard(tracker, board, markers, marker_num, nullptr, pose);
}

int arTrackerBoardPoseCont(ARTracker *tracker, int board, const ARMarkerInfo *markers,
                           int marker_num, const double prev_trans[3][4], ARTrackerBoardPose *pose)
{
    // poseBoard would take a null prev_trans as a request for a pose without a predecessor, so it
    // is refused here. A null tracker is let through because poseBoard returns the code for it.
    if (tracker != nullptr && prev_trans == nullptr)
        return tracker->error.fail(AR_TRACKER_ERROR_ARGUMENT, "prev_trans must not be null");
    return poseBoard(tracker, board, markers, marker_num, prev_trans, pose);
}

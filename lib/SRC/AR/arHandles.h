// What the opaque handles of AR/tracker.h hold.
#pragma once

#include <AR/tracker.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "arBoard.h"
#include "arErrorText.h"
#include "arGrowingArray.h"
#include "arLensModel.h"
#include "arPatternStore.h"
#include "arTracker.h"

// A template store shared by trackers. While any tracker uses it, it is
// read-only, so trackers on several threads read it without locks.
struct ARPatternStore {
    std::shared_ptr<velmora::PatternStore> patterns = std::make_shared<velmora::PatternStore>();
    std::atomic<int> references{1};   // the creator's and each attached tracker's
    std::atomic<int> attached{0};     // trackers using it
    velmora::BoardList boards;         // boards whose templates it holds
    velmora::ErrorText error;
};

struct ARTracker {
    velmora::Tracker tracker;   // its camera is the one set, at the last frame's size
    bool has_camera = false;
    ARParam camera{};                             // as set
    std::shared_ptr<const velmora::LensModel> lens;   // a lens camera as set, instead of camera
    std::shared_ptr<velmora::PatternStore> own;   // its own templates; none before the first load
    ARPatternStore *shared = nullptr;             // the shared store it uses instead, if any
    velmora::BoardList boards;                    // the boards of its own templates
    velmora::GrowingArray<ARUint8> rgb;           // a frame of another layout, converted
    velmora::GrowingArray<ARUint8> picture;       // the debug setting's binarised working image
    int picture_xsize = 0, picture_ysize = 0;
    mutable velmora::ErrorText error;
};

namespace velmora {

// A pattern file or text into store: the new id, or a status with its text in error.
int loadPatternFile(PatternStore &store, const char *filename, ErrorText &error);
int loadPatternText(PatternStore &store, const char *text, std::size_t length, ErrorText &error);

// Gives up one reference to store, deleting it with the last.
void releaseStore(ARPatternStore *store);

// AR_TRACKER_OK when the tracker may load or free templates of its own (its
// store made if need be), else the status that refuses it, with its text.
int ownTemplatesOf(ARTracker &tracker);
// AR_TRACKER_OK when no tracker uses store, so that it may change.
int storeChangeable(ARPatternStore *store, const char *change);

}  // namespace velmora

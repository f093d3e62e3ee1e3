// Runs every system on every frame of a set in one process, one thread:
// first a pass per system for accuracy, then passes in which the systems
// take turns frame by frame for timing. Every timed run starts with its
// input frame in the cache, as a plain read would find it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scenes.h"
#include "trackers.h"

namespace peers {

struct TimeFigures {
    double median_ms = 0.0;
    double p95_ms = 0.0;
};

// One system on one set.
struct SystemFigures {
    std::string system;
    bool ours = false;            // one of our library's rows, not a peer
    int frames = 0;
    int detected = 0;             // its marker found with the truth's corners, the right way round
    int false_reports = 0;        // any other identified marker, or ours misplaced or turned
    double corner_rms_px = 0.0;   // over the corners of the markers detected
    double translation_pct = 0.0; // median over the poses of the markers detected, % of the distance
    double rotation_deg = 0.0;    // median, likewise
    TimeFigures detect, total;    // per frame; total = detection and pose
};

struct SetFigures {
    std::string name;
    bool clean = false;
    std::vector<SystemFigures> systems;   // in the order of the trackers
    TimeFigures read_bytes;               // a plain read of our frame: the sum of its bytes, one by one
    TimeFigures read_words;               // the same eight bytes at a time, as fast as memory allows
    TimeFigures labeling;                 // our labeling stage alone
};

// `passes` timing passes; a frame's time is its median over them.
SetFigures measureSet(const SceneSet &set, const std::vector<std::unique_ptr<Tracker>> &trackers, int passes);

}  // namespace peers

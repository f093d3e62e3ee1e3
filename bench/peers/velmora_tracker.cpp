// Our library, called as the viewers call it: arDetectMarker with the
// viewers' threshold, then arGetTransMat on the most confident marker of our
// template. Also without the id history (arDetectMarkerLite), which on these
// unrelated frames can only carry the previous frame's marker into the next.
#include <AR/ar.h>
#include <AR/tracker.h>

#include <array>
#include <cstdio>
#include <string>

#include "sample_scene.h"
#include "tracker_testing.h"
#include "trackers.h"

namespace peers {
namespace {

constexpr int kThreshold = 100;   // the viewers' threshold
const std::string kPatternFile = std::string(VELMORA_SOURCE_DIR) + "/Data/4x4_95.patt";

// Installs our camera and loads the template once for every tracker of ours:
// two copies of one template would compete for the same marker. The template
// slot, or -1.
int ourSlot()
{
    // The static makes the lambda run once, at the first call, and keeps its result. A failed load
    // is kept as well: the message is printed once and later calls return the same negative slot.
    static const int slot = [] {
        ARParam camera = velmora::ourCamera();
        arInitCparam(&camera);
        const int loaded = arLoadPatt(kPatternFile.c_str());
        if (loaded < 0) std::fprintf(stderr, "%s: cannot load the pattern\n", kPatternFile.c_str());
        return loaded;
    }();
    return slot;
}

// The most confident marker of the template in slot, or null; counts the others identified.
const ARMarkerInfo *bestMarker(const ARMarkerInfo *markers, int count, int slot, int &others)
{
    // Squares with a negative id are not identified and count nowhere. The strict comparison keeps
    // the earlier of two markers with equal confidence.
    const ARMarkerInfo *best = nullptr;
    int identified = 0;
    for (int i = 0; i < count; i++) {
        if (markers[i].id < 0) continue;
        identified++;
        if (markers[i].id == slot && (best == nullptr || markers[i].cf > best->cf)) best = &markers[i];
    }
    // The bool counts as 1 or 0. With three markers identified and one chosen, others is 2; with
    // none of our template among them it is 3. A second sighting of our own template counts as
    // another report too.
    others = identified - (best != nullptr);
    return best;
}

// One class for the three ways of calling. An instance holds no template or camera of its own,
// just the slot ourSlot loaded, and it switches arCornerRefineMode during track, so instances must
// take turns.
class VelmoraTracker : public Tracker {
public:
    VelmoraTracker(OurCalls calls, int slot) : calls_(calls), slot_(slot) {}
    std::string name() const override
    {
        switch (calls_) {
        case OurCalls::Viewers: return "Velmora";
        case OurCalls::Refined: return "Velmora, refined";
        case OurCalls::NoHistory: return "Velmora, no history";
        }
        return "";
    }
    MarkerKind marker() const override { return MarkerKind::Ours; }

    Sighting track(const Frame &frame) override
    {
        // Set on each call, before the clock starts, because trackers with and without refinement
        // share this library variable; it goes back to 0 once the times are taken.
        arCornerRefineMode = calls_ == OurCalls::Refined ? 1 : 0;
        Sighting sighting;
        ARUint8 *pixels = const_cast<ARUint8 *>(frame.rgb.pixels.data());
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        const Clock::time_point start = Clock::now();
        // After a failure count is 0, so bestMarker never reads the markers pointer, which may
        // still be null.
        if (detect(pixels, &markers, &count) < 0) count = 0;
        const ARMarkerInfo *best = bestMarker(markers, count, slot_, sighting.other_reports);
        const Clock::time_point detected = Clock::now();
        if (best != nullptr) {
            // A copy, since best points to const and arGetTransMat takes a pointer it could write
            // through.
            ARMarkerInfo marker = *best;
            double origin[2] = {0.0, 0.0};
            // A negative return means that no pose came out. The marker still counts as found and
            // its corners are kept; has_pose alone tells the difference.
            sighting.has_pose = arGetTransMat(&marker, origin, kMarkerWidth, sighting.pose) >= 0.0;
            sighting.found = true;
            sighting.corners = cornersInTruthOrder(marker);
        }
        const Clock::time_point posed = Clock::now();
        sighting.detect_s = secondsBetween(start, detected);
        sighting.total_s = secondsBetween(start, posed);
        arCornerRefineMode = 0;
        return sighting;
    }

private:
    int detect(ARUint8 *pixels, ARMarkerInfo **markers, int *count) const
    {
        return calls_ == OurCalls::NoHistory ? arDetectMarkerLite(pixels, kThreshold, markers, count)
                                             : arDetectMarker(pixels, kThreshold, markers, count);
    }

    // Our vertices start at the corner the template direction names.
    static std::array<Point2, 4> cornersInTruthOrder(const ARMarkerInfo &marker)
    {
        std::array<Point2, 4> corners;
        for (int k = 0; k < 4; k++) {
            // The remainder of a negative number is negative in C++, hence the added 4. With dir
            // 1, k = 0 gives -1, then 3, so vertex 3 is the first corner, and k = 1 gives vertex
            // 0. With dir 0 the order stays as it is.
            const double *v = marker.vertex[((k - marker.dir) % 4 + 4) % 4];
            corners[k] = {v[0], v[1]};
        }
        return corners;
    }

    OurCalls calls_;
    int slot_;
};

}  // namespace

std::unique_ptr<Tracker> makeVelmora(OurCalls calls)
{
    const int slot = ourSlot();
    // ourSlot has already printed the reason on stderr; the caller just has to check for null.
    if (slot < 0) return nullptr;
    return std::make_unique<VelmoraTracker>(calls, slot);
}

double timeOurLabeling(const Frame &frame)
{
    ARUint8 *pixels = const_cast<ARUint8 *>(frame.rgb.pixels.data());
    int label_num;
    int *area, *clip, *label_ref;
    double *pos;
    const Clock::time_point start = Clock::now();
    // Same threshold as in track, so this is the labeling of the same binarisation. The labels
    // themselves are dropped; the elapsed time is the result.
    arLabeling(pixels, kThreshold, &label_num, &area, &pos, &clip, &label_ref);
    return secondsBetween(start, Clock::now());
}

}  // namespace peers

namespace peers {
namespace {

// Works on its own tracker handle, with its own settings, templates and camera. conv_ and errors_
// are scratch space of track, so one instance must not track two frames at once.
class VelmoraBusy : public BusyTracker {
public:
    VelmoraBusy(int threads, bool refine, bool border_check)
        : threads_(threads), refine_(refine), border_check_(border_check), tracker_(arTrackerCreate())
    {
        ARTrackerSettings s;
        // The defaults come first, so that the fields not set below hold valid values.
        arTrackerDefaultSettings(&s);
        s.threads          = threads;
        s.cornerRefineMode = refine ? 1 : 0;
        s.squareMax        = AR_SQUARE_CAPACITY;
        s.useHistory       = 0;
        s.borderCheck      = border_check ? 1 : 0;
        arTrackerSetSettings(tracker_.get(), &s);
        // A pattern that fails to load is reported and left out; the tracker goes on with the
        // others, and makeVelmoraBusy still returns it.
        for (const char *name : velmora::kSamplePatterns)
            if (arTrackerLoadPattern(tracker_.get(), velmora::dataFile(name).c_str()) < 0)
                std::fprintf(stderr, "%s: %s\n", name, arTrackerLastError(tracker_.get()));
    }
    std::string name() const override
    {
        return std::string("Velmora") + (refine_ ? ", refined" : "") + (border_check_ ? ", border check" : "") +
               ", " + std::to_string(threads_) +
               (threads_ == 1 ? " thread" : " threads");
    }
    MarkerKind marker() const override { return MarkerKind::Ours; }

    Reports track(const BusyFrame &frame) override
    {
        // The camera is taken from the first frame, ahead of the clock. Later frames must have the
        // same size and camera, as they are not looked at again.
        if (!has_camera_) setCamera(frame);
        Reports reports;
        const ARTrackerFrame in = velmora::rgbFrame(frame.rgb);
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        const Clock::time_point start = Clock::now();
        if (arTrackerDetect(tracker_.get(), &in, &markers, &count) != AR_TRACKER_OK) count = 0;
        // Twelve doubles a marker, so 5 markers take 60 and marker i starts at 12 * i. The buffers
        // are members so that their memory is reused from frame to frame; the resizing is part of
        // the measured time.
        conv_.resize(12 * static_cast<size_t>(count));
        errors_.resize(count);
        const double origin[2] = {0.0, 0.0};
        if (arTrackerGetTransMats(tracker_.get(), markers, count, origin, kMarkerWidth,
                                  reinterpret_cast<double (*)[3][4]>(conv_.data()), errors_.data()) != AR_TRACKER_OK)
            count = 0;
        // A negative error marks a marker without a pose; its centre is left out, so centres holds
        // the posed markers alone.
        for (int i = 0; i < count; i++)
            if (errors_[i] >= 0.0) reports.centres.push_back({markers[i].pos[0], markers[i].pos[1]});
        reports.seconds = secondsBetween(start, Clock::now());
        return reports;
    }

private:
    void setCamera(const BusyFrame &frame)
    {
        ARParam camera = velmora::ourCamera();
        camera.xsize = frame.rgb.width;
        camera.ysize = frame.rgb.height;
        camera.mat[0][0] = frame.camera.fx;
        camera.mat[1][1] = frame.camera.fy;
        camera.mat[0][2] = frame.camera.cx;
        camera.mat[1][2] = frame.camera.cy;
        camera.dist_factor[0] = frame.camera.cx;
        camera.dist_factor[1] = frame.camera.cy;
        arTrackerSetCamera(tracker_.get(), &camera);
        // The default area limit suits 640 x 480; scaled to the frame, as velmora-track does.
        ARTrackerSettings s;
        arTrackerGetSettings(tracker_.get(), &s);
        // A 1280 x 960 frame has four times the pixels and gets four times the limit. The product
        // is taken in long long, as it can exceed an int, and divided last to lose nothing to
        // rounding early. The scaling starts from the current setting, so a second run would scale
        // it twice; has_camera_ prevents that.
        s.areaMax = static_cast<int>(static_cast<long long>(s.areaMax) * frame.rgb.width * frame.rgb.height /
                                     (640 * 480));
        arTrackerSetSettings(tracker_.get(), &s);
        has_camera_ = true;
    }

    int threads_;
    bool refine_, border_check_;
    velmora::TrackerPtr tracker_;
    bool has_camera_ = false;
    std::vector<double> conv_;   // 3 x 4 a marker
    std::vector<double> errors_;
};

}  // namespace

std::unique_ptr<BusyTracker> makeVelmoraBusy(int threads, bool refine, bool border_check)
{
    return std::make_unique<VelmoraBusy>(threads, refine, border_check);
}

}  // namespace peers

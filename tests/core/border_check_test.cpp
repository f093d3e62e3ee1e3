// The border check, on every rendered set: no true marker identified without
// it is lost with it, while dark squares of a cluttered desk (some of which
// identification takes for a template) are left unidentified.
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <cmath>

#include "busy_scene.h"
#include "refine_sets.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

TrackerPtr trackerWith(const ARParam &camera, int borderCheck, int refine)
{
    TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.borderCheck      = borderCheck;
    s.cornerRefineMode = refine;
    s.useHistory       = 0;
    s.squareMax        = AR_SQUARE_CAPACITY;
    EXPECT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    EXPECT_EQ(arTrackerSetCamera(t.get(), &camera), AR_TRACKER_OK);
    for (const char *name : kSamplePatterns)
        EXPECT_GE(arTrackerLoadPattern(t.get(), dataFile(name).c_str()), 0);
    return t;
}

// Whether the record lies on one of the frame's true markers: its centre
// within a quarter side of the truth's.
bool onTrueMarker(const ARMarkerInfo &m, const RenderedFrame &frame)
{
    for (const MarkerTruth &t : frame.markers) {
        double cx = 0.0, cy = 0.0;
        for (const Point2 &p : t.observed) {
            cx += p[0] / 4;
            cy += p[1] / 4;
        }
        const double side = std::hypot(t.observed[1][0] - t.observed[0][0],
                                       t.observed[1][1] - t.observed[0][1]);
        if (std::hypot(m.pos[0] - cx, m.pos[1] - cy) < side / 4) return true;
    }
    return false;
}

struct Outcome {
    int lost     = 0;   // true markers identified without the check and not the same with it
    int rejected = 0;   // other candidates the check left unidentified
};

void compare(const ARParam &camera, const RenderedFrame &frame, int refine, Outcome &o)
{
    TrackerPtr plain = trackerWith(camera, 0, refine), checked = trackerWith(camera, 1, refine);
    const Detected a = trackerDetection(plain.get(), rgbFrame(frame.image));
    const Detected b = trackerDetection(checked.get(), rgbFrame(frame.image));
    ASSERT_EQ(a.markers.size(), b.markers.size());
    for (size_t i = 0; i < a.markers.size(); i++) {
        const PosedMarker &m = a.markers[i], &n = b.markers[i];
        if (samePosed(m, n)) continue;
        if (m.marker.id >= 0 && onTrueMarker(m.marker, frame)) o.lost++;
        else o.rejected++;
    }
}

TEST(BorderCheck, LosesNoMarkerOfTheRenderedSets)
{
    Outcome o;
    int frames = 0;
    for (const SetSpec &set : kRefineSets) {
        const MarkerSet rendered = renderSet(ourCamera(), set.band, set.look(), 12, 7);
        for (const RenderedFrame &f : rendered.frames)
            for (int refine : {0, 1}) {
                compare(rendered.camera, f, refine, o);
                frames++;
            }
    }
    EXPECT_EQ(o.lost, 0) << "of " << frames << " frames";
}

TEST(BorderCheck, LeavesDarkSquaresOfClutterUnidentifiedAndKeepsTheMarkers)
{
    BusySceneSpec spec;
    spec.markers     = 4;
    spec.distortion  = 40.0;
    spec.supersample = 1;
    Outcome o;
    int markers = 0;
    for (uint32_t seed = 1; seed <= 4; seed++) {
        spec.seed = seed;
        const RenderedFrame f = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
        for (int refine : {0, 1}) compare(busyCamera(spec), f, refine, o);
        markers += 2 * spec.markers;
    }
    EXPECT_EQ(o.lost, 0) << "of " << markers;
    EXPECT_GT(o.rejected, 0);
}

}  // namespace
}  // namespace velmora

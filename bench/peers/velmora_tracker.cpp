// Our library, called as the viewers call it: arDetectMarker with the
// viewers' threshold, then arGetTransMat on the most confident marker of our
// template. Also without the id history (arDetectMarkerLite), which on these
// unrelated frames can only carry the previous frame's marker into the next.
#include <AR/ar.h>

#include <array>
#include <cstdio>
#include <string>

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
    const ARMarkerInfo *best = nullptr;
    int identified = 0;
    for (int i = 0; i < count; i++) {
        if (markers[i].id < 0) continue;
        identified++;
        if (markers[i].id == slot && (best == nullptr || markers[i].cf > best->cf)) best = &markers[i];
    }
    others = identified - (best != nullptr);
    return best;
}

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
        arCornerRefineMode = calls_ == OurCalls::Refined ? 1 : 0;
        Sighting sighting;
        ARUint8 *pixels = const_cast<ARUint8 *>(frame.rgb.pixels.data());
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        const Clock::time_point start = Clock::now();
        if (detect(pixels, &markers, &count) < 0) count = 0;
        const ARMarkerInfo *best = bestMarker(markers, count, slot_, sighting.other_reports);
        const Clock::time_point detected = Clock::now();
        if (best != nullptr) {
            ARMarkerInfo marker = *best;
            double origin[2] = {0.0, 0.0};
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
    arLabeling(pixels, kThreshold, &label_num, &area, &pos, &clip, &label_ref);
    return secondsBetween(start, Clock::now());
}

}  // namespace peers

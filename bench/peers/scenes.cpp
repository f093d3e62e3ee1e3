#include "scenes.h"

#include <algorithm>
#include <future>

#include "refine_sets.h"

namespace peers {
namespace {

struct SetSpec {
    const char *name;
    velmora::PoseBand band;
    velmora::RenderOptions (*look)();
    bool clean;
};
const SetSpec kSets[] = {
    {"near/clean", velmora::kNearBand, velmora::cleanLook, true},
    {"near/noise", velmora::kNearBand, velmora::noisyLook, false},
    {"near/blur", velmora::kNearBand, velmora::blurredLook, false},
    {"near/dim", velmora::kNearBand, velmora::dimLook, false},
    {"far/clean", velmora::kFarBand, velmora::cleanLook, true},
    {"far/noise", velmora::kFarBand, velmora::noisyLook, false},
    {"far/blur", velmora::kFarBand, velmora::blurredLook, false},
    {"far/dim", velmora::kFarBand, velmora::dimLook, false},
    {"tilted/clean", velmora::kTiltedBand, velmora::cleanLook, true},
    {"tilted/noise", velmora::kTiltedBand, velmora::noisyLook, false},
    {"tilted/blur", velmora::kTiltedBand, velmora::blurredLook, false},
    {"tilted/dim", velmora::kTiltedBand, velmora::dimLook, false},
};
constexpr uint32_t kFirstSeed = 1;   // set i is drawn with seed kFirstSeed + i

// The peers read one grey byte a pixel; our frames are grey already, R = G = B.
std::vector<uint8_t> greyOf(const velmora::RgbImage &image)
{
    std::vector<uint8_t> grey(image.pixels.size() / 3);
    for (size_t p = 0; p < grey.size(); p++)
        grey[p] = static_cast<uint8_t>((image.pixels[3 * p] + image.pixels[3 * p + 1] + image.pixels[3 * p + 2] + 1) / 3);
    return grey;
}

Frame frameOf(velmora::RenderedFrame rendered)
{
    Frame frame;
    frame.grey = greyOf(rendered.image);
    frame.rgb = std::move(rendered.image);
    frame.truth = rendered.markers[0];
    return frame;
}

// Our frame of the set's pose n with our marker replaced by a peer's.
Frame peerFrame(const velmora::RenderedFrame &ours, const PrintedMarker &marker, const velmora::RenderOptions &look,
                uint32_t seed)
{
    velmora::PlacedMarker placed;
    placed.design = marker.design;
    placed.picture_fills_square = marker.fills_square;
    placed.width = kMarkerWidth;
    std::copy(&ours.markers[0].pose[0][0], &ours.markers[0].pose[0][0] + 12, &placed.pose[0][0]);
    velmora::RenderOptions options = look;
    options.seed = seed;
    return frameOf(velmora::renderMarkers(velmora::ourCamera(), {placed}, options));
}

// The set's own frames of our marker give the poses; each peer's marker is
// rendered at the same pose with the same look and the same noise seed.
SceneSet renderOne(const SetSpec &spec, uint32_t seed, const PeerMarkers &markers, int count)
{
    const velmora::RenderOptions look = spec.look();
    velmora::MarkerSet ours = velmora::renderSet(velmora::ourCamera(), spec.band, look, count, seed);
    SceneSet set;
    set.name = spec.name;
    set.clean = spec.clean;
    for (int n = 0; n < count; n++) {
        const uint32_t frame_seed = seed * 1000 + n;   // as renderSet seeds frame n
        set.frames[static_cast<int>(MarkerKind::Aruco)].push_back(
            peerFrame(ours.frames[n], markers.aruco, look, frame_seed));
        set.frames[static_cast<int>(MarkerKind::AprilTag)].push_back(
            peerFrame(ours.frames[n], markers.apriltag, look, frame_seed));
        set.frames[static_cast<int>(MarkerKind::Ours)].push_back(frameOf(std::move(ours.frames[n])));
    }
    return set;
}

}  // namespace

std::vector<SceneSet> renderSceneSets(const PeerMarkers &markers, int count)
{
    // Rendering is not measured: the sets are drawn in parallel.
    std::vector<std::future<SceneSet>> pending;
    uint32_t seed = kFirstSeed;
    for (const SetSpec &spec : kSets)
        pending.push_back(std::async(std::launch::async, renderOne, std::cref(spec), seed++, std::cref(markers), count));
    std::vector<SceneSet> sets;
    for (auto &set : pending) sets.push_back(set.get());
    return sets;
}

}  // namespace peers

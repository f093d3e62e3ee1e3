// Poses that flip and poses that drift, with the plain pose modes and with
// the flip-avoiding and fresh-fallback ones, against exact truth:
// - far sets (600-1500 mm, tilts up to 40 degrees, cluttered background, four
//   looks): frames whose rotation is off by more than 5 degrees, and how many
//   of those have the marker's normal mirrored about the line of sight;
// - the sample video's first marker, fresh and continued from frame to frame:
//   frame-to-frame jitter of the pose error (median, 95th percentile) and the
//   drift of the rotation from the truth (worst, frames over 5 degrees).
// Both with the contour corners and the refined ones. Prints a table.
#include <AR/ar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pattern_testing.h"
#include "pose_fixture.h"
#include "refine_sets.h"
#include "sample_scene.h"

namespace {

using velmora::MarkerSet;
using velmora::RenderedFrame;

constexpr int    kFramesPerSet = 100;
constexpr int    kThreshold    = 100;
constexpr double kFlipDeg      = 5.0;   // a rotation this far off is a failed pose
double           kOrigin[2]    = {0.0, 0.0};

// A row of the tables. setModes passes flipMode and contMode to the library; continued is read by
// measureVideo, which then starts each pose from the one before.
struct PoseMode {
    const char *name;
    int flipMode;
    int contMode;
    bool continued;
};
// The first entry must stay the plain mode: measureFlips and measureVideo go back to
// kFreshModes[0] when they are done.
constexpr PoseMode kFreshModes[] = {
    {"fresh", AR_POSE_FLIP_KEEP, AR_POSE_CONT_PLAIN, false},
    {"fresh, flips avoided", AR_POSE_FLIP_AVOID, AR_POSE_CONT_PLAIN, false},
};
constexpr PoseMode kVideoModes[] = {
    kFreshModes[0],
    kFreshModes[1],
    {"continued", AR_POSE_FLIP_KEEP, AR_POSE_CONT_PLAIN, true},
    {"continued, fresh fallback", AR_POSE_FLIP_KEEP, AR_POSE_CONT_FRESH, true},
    {"continued, both", AR_POSE_FLIP_AVOID, AR_POSE_CONT_FRESH, true},
};

void setModes(const PoseMode &mode)
{
    arPoseFlipMode = mode.flipMode;
    arPoseContMode = mode.contMode;
}

// Takes a copy because nth_element reorders it. Of 10 values, share 0.5 picks index 5, the upper
// of the two middle ones, 0.95 picks index 9, and 1.0 gives 10, which is held to 9, the largest.
// An empty list gives NAN, which is printed as such.
double percentile(std::vector<double> values, double share)
{
    if (values.empty()) return NAN;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
    std::nth_element(values.begin(), values.begin() + at, values.end());
    return values[at];
}

void copyPose(const double from[3][4], double to[3][4])
{
    std::copy(&from[0][0], &from[0][0] + 12, &to[0][0]);
}

// Each count is a part of the one before: mirrored <= off <= posed.
struct FlipFigures {
    int posed = 0, off = 0, mirrored = 0;
};

FlipFigures measureFlips(MarkerSet &set, int slot, const PoseMode &mode)
{
    arInitCparam(&set.camera);
    FlipFigures f;
    for (RenderedFrame &frame : set.frames) {
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        // Frames without a detection, without our template or without a pose are in none of the
        // counts, so posed can be below kFramesPerSet.
        if (arDetectMarkerLite(frame.image.pixels.data(), kThreshold, &markers, &count) < 0) continue;
        const ARMarkerInfo *best = velmora::bestOfTemplate(markers, count, slot);
        if (best == nullptr) continue;
        ARMarkerInfo marker = *best;
        double conv[3][4];
        // The mode is set around the pose call alone, so detection runs the same for each mode. It
        // is restored before the error check, so that the early continue cannot leave it in force.
        setModes(mode);
        const double err = arGetTransMat(&marker, kOrigin, velmora::kSetMarkerWidth, conv);
        setModes(kFreshModes[0]);
        if (err < 0.0) continue;
        const auto &pose = frame.markers[0].pose;
        f.posed++;
        if (velmora::rotationErrorDeg(conv, pose) <= kFlipDeg) continue;
        f.off++;
        if (velmora::normalMirrored(conv, pose)) f.mirrored++;
    }
    return f;
}

// The error rotation estimate x truth^T, whose change from frame to frame is the jitter.
void errorRotation(const double est[3][4], const double truth[3][4], double e[3][4])
{
    // A perfect pose gives the identity and a zero fourth column. That column is the plain
    // difference of the translations, not part of a composed transform. An estimate off by the
    // same 3 mm on two frames gives equal columns, hence no jitter.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            e[r][c] = est[r][0] * truth[c][0] + est[r][1] * truth[c][1] + est[r][2] * truth[c][2];
        e[r][3] = est[r][3] - truth[r][3];
    }
}

// rot_deg has one entry per posed frame, the other two one per pair of neighbouring posed frames.
// Runs of 4 and 6 posed frames give 10 rotations but 3 + 5 = 8 moves and turns.
struct VideoFigures {
    int posed = 0;
    std::vector<double> move_mm, turn_deg, rot_deg;
};

// truth is filled in for each frame of the video, marker only where found is true.
struct VideoFrame {
    bool found = false;
    ARMarkerInfo marker{};
    double truth[3][4];
};

// Detection of the first marker on every frame of the sample video, with the id history.
std::vector<VideoFrame> detectVideo(const velmora::SampleScene &scene, int slot)
{
    std::vector<VideoFrame> out(velmora::kSampleFrames);
    // The frames must go in order, as the id history passes from one call to the next.
    for (int n = 0; n < velmora::kSampleFrames; n++) {
        RenderedFrame frame = scene.render(n);
        copyPose(frame.markers[0].pose, out[n].truth);
        ARMarkerInfo *markers = nullptr;
        int count = 0;
        if (arDetectMarker(frame.image.pixels.data(), kThreshold, &markers, &count) < 0) continue;
        const ARMarkerInfo *best = velmora::bestOfTemplate(markers, count, slot);
        if (best == nullptr) continue;
        out[n].found = true;
        // Copied out, because best points into the marker list of this detection, while the poses
        // are computed after the whole video has been detected.
        out[n].marker = *best;
    }
    return out;
}

VideoFigures measureVideo(std::vector<VideoFrame> &frames, const PoseMode &mode)
{
    VideoFigures f;
    // Both are valid only while have is true.
    double prev[3][4], prevError[3][4];
    bool have = false;
    setModes(mode);
    for (VideoFrame &frame : frames) {
        // A miss breaks the chain, as does a failed pose below: the next posed frame starts fresh,
        // even in a continued mode, and adds no jitter figure.
        if (!frame.found) {
            have = false;
            continue;
        }
        double conv[3][4];
        const double err =
            mode.continued && have
                ? arGetTransMatCont(&frame.marker, prev, kOrigin, velmora::kSampleMarkerWidth, conv)
                : arGetTransMat(&frame.marker, kOrigin, velmora::kSampleMarkerWidth, conv);
        if (err < 0.0) {
            have = false;
            continue;
        }
        f.posed++;
        double error[3][4];
        errorRotation(conv, frame.truth, error);
        f.rot_deg.push_back(velmora::rotationErrorDeg(conv, frame.truth));
        // Errors are compared rather than poses, so the true motion of the marker drops out. This
        // is done for the fresh modes too, though they do not use prev for the pose.
        if (have) {
            f.move_mm.push_back(velmora::translationError(error, prevError));
            f.turn_deg.push_back(velmora::rotationErrorDeg(error, prevError));
        }
        // The estimate is carried on, not the truth, so an error can build up from frame to frame;
        // that is the drift being measured.
        copyPose(conv, prev);
        copyPose(error, prevError);
        have = true;
    }
    setModes(kFreshModes[0]);
    return f;
}

}  // namespace

int main()
{
    velmora::resetIdentification();
    const int slot = arLoadPatt(VELMORA_SOURCE_DIR "/Data/4x4_95.patt");
    const velmora::SampleScene scene(VELMORA_SOURCE_DIR "/Data");
    if (slot < 0 || !scene.ok()) {
        std::fprintf(stderr, "pose_stability_bench: cannot load the patterns in Data\n");
        return 1;
    }

    std::printf("far sets, cluttered background, %d frames each: posed, rotation > %.0f deg, "
                "of those with the normal mirrored\n", kFramesPerSet, kFlipDeg);
    std::printf("%-10s %-8s %-22s %6s %6s %9s\n", "set", "corners", "pose", "posed", "> 5deg",
                "mirrored");
    const ARParam camera = velmora::ourCamera();
    for (int s = 0; s < velmora::kSetSpecs; s++) {
        const velmora::SetSpec &spec = velmora::kRefineSets[s];
        // rfind from position 0 can match only at the start, so this keeps names such as far/noise
        // and skips the others.
        if (std::string(spec.name).rfind("far/", 0) != 0) continue;
        velmora::RenderOptions look = spec.look();
        look.background = velmora::Background::Cluttered;
        // Drawn once per set, with a fixed seed from its place in the full table, so both corner
        // modes and both pose modes see the same images and runs can be compared.
        MarkerSet set = velmora::renderSet(camera, spec.band, look, kFramesPerSet,
                                           static_cast<uint32_t>(100 + s));
        for (int refine : {0, 1}) {
            arCornerRefineMode = refine;
            for (const PoseMode &mode : kFreshModes) {
                const FlipFigures f = measureFlips(set, slot, mode);
                std::printf("%-10s %-8s %-22s %6d %6d %9d\n", spec.name,
                            refine ? "refined" : "contour", mode.name, f.posed, f.off, f.mirrored);
            }
        }
    }

    velmora::resetIdentification();
    // The template is loaded again after the reset, and its slot is taken from this load instead
    // of reusing the earlier one.
    const int videoSlot = arLoadPatt(VELMORA_SOURCE_DIR "/Data/4x4_95.patt");
    ARParam videoCamera = scene.camera();
    // measureFlips left the camera of the far sets installed; the video needs its own before
    // detection and poses.
    arInitCparam(&videoCamera);
    std::printf("\nsample video, first marker, %d frames: jitter of the pose error from frame to "
                "frame (median / 95th percentile), rotation error (worst, frames > 5 deg)\n",
                velmora::kSampleFrames);
    std::printf("%-8s %-26s %6s %16s %16s %9s %7s\n", "corners", "pose", "posed", "move mm",
                "turn deg", "worst deg", "> 5deg");
    for (int refine : {0, 1}) {
        arCornerRefineMode = refine;
        // Detected once per corner mode, since the corners come from detection; the pose modes
        // then all work on the same markers.
        std::vector<VideoFrame> frames = detectVideo(scene, videoSlot);
        for (const PoseMode &mode : kVideoModes) {
            const VideoFigures f = measureVideo(frames, mode);
            const long over = std::count_if(f.rot_deg.begin(), f.rot_deg.end(),
                                            [](double d) { return d > kFlipDeg; });
            std::printf("%-8s %-26s %6d %7.3f / %6.3f %7.3f / %6.3f %9.2f %7ld\n",
                        refine ? "refined" : "contour", mode.name, f.posed,
                        percentile(f.move_mm, 0.5), percentile(f.move_mm, 0.95),
                        percentile(f.turn_deg, 0.5), percentile(f.turn_deg, 0.95),
                        percentile(f.rot_deg, 1.0), over);
        }
    }
    arCornerRefineMode = 0;
    return 0;
}

// The specified functions' trackers: process-wide state used from one thread,
// refilled from the globals whenever one of those functions runs.
#include "arDefaultTracker.h"

#include <AR/param.h>

#include <array>
#include <memory>

namespace velmora {

namespace {

// Both trackers hold the same pattern store, so a change made through one is seen by the other;
// their settings and last detections stay separate. last_detector is null until
// setLastDefaultDetector first runs.
struct DefaultPath {
    std::shared_ptr<PatternStore> patterns = std::make_shared<PatternStore>();
    Tracker left, right;
    std::array<History, 2> stereo;
    Tracker *last_detector = nullptr;

    DefaultPath()
    {
        for (Tracker *t : {&left, &right}) {
            t->patterns = patterns;
            t->messages = Messages::kPrinted;
        }
    }
};

// Built on the first call and kept for the rest of the process, so the references and pointers
// handed out below stay valid between calls.
DefaultPath &defaults()
{
    static DefaultPath path;
    return path;
}

// The globals as one settings record; the values keep their meaning, out of
// range ones included, for the stages to interpret as the globals are.
Settings currentSettings()
{
    Settings s{};
    s.imageProcMode        = arImageProcMode;
    s.templateMatchingMode = arTemplateMatchingMode;
    s.matchingPCAMode      = arMatchingPCAMode;
    s.fittingMode          = arFittingMode;
    s.cornerRefineMode     = arCornerRefineMode;
    s.areaMin              = arDetectAreaMin;
    s.areaMax              = arDetectAreaMax;
    s.squareMax            = arDetectSquareMax;
    s.debug                = arDebug;
    s.threads              = 1;   // the specified functions stay on their caller's thread
    // Any value other than AR_THRESHOLD_LOCAL, unknown ones included, becomes the fixed mode.
    s.thresholdMode        = arThresholdMode == AR_THRESHOLD_LOCAL ? AR_TRACKER_THRESHOLD_LOCAL
                                                                   : AR_TRACKER_THRESHOLD_FIXED;
    s.thresholdRadius      = arThresholdRadius;
    return s;
}

// A nonzero LorR picks the left camera's matrix and distortion, 0 the right's; the image size is
// common to both.
ARParam stereoCamera(const ARSParam &pair, int LorR)
{
    ARParam camera;
    camera.xsize = pair.xsize;
    camera.ysize = pair.ysize;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) camera.mat[j][i] = LorR ? pair.matL[j][i] : pair.matR[j][i];
    for (int i = 0; i < 4; i++)
        camera.dist_factor[i] = LorR ? pair.dist_factorL[i] : pair.dist_factorR[i];
    return camera;
}

}  // namespace

Tracker &defaultTracker(int LorR)
{
    Tracker &t = LorR ? defaults().left : defaults().right;
    // Overwrites the whole record on every call, so a setting changed directly on the tracker
    // lasts only until the next one.
    t.settings = currentSettings();
    return t;
}

Frame defaultFrame(const ARUint8 *image)
{
    return packedFrame(image, arImXsize, arImYsize);
}

ARParam currentCamera()
{
    return arParam;
}

ARParam currentStereoCamera(int LorR)
{
    return stereoCamera(arsParam, LorR);
}

PatternStore &defaultPatterns()
{
    return *defaults().patterns;
}

History &stereoHistory(int LorR)
{
    // LorR is the array index itself, so it must be 0 (right) or 1 (left), not just any nonzero
    // value.
    return defaults().stereo[LorR];
}

Tracker *lastDefaultDetector()
{
    return defaults().last_detector;
}

void setLastDefaultDetector(Tracker &t)
{
    defaults().last_detector = &t;
}

PoseSetup defaultPoseSetup(const ARMarkerInfo &marker)
{
    PoseSetup setup{arParam, arFittingMode, refinesCorners(currentSettings()),
                    arPoseFlipMode == AR_POSE_FLIP_AVOID, arPoseContMode == AR_POSE_CONT_FRESH};
    // The mode may have changed since the marker was detected, so the refinement flag recorded
    // with its detection replaces the one from the current globals. The left tracker is asked
    // first and the first match wins; with no match the globals' answer stands.
    for (const Tracker *t : {&defaults().left, &defaults().right}) {
        if (!fromLastDetection(*t, marker)) continue;
        setup.refined = t->last.refined;
        break;
    }
    return setup;
}

}  // namespace velmora

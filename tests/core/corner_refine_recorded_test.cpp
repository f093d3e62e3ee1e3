// Refined corners, lines, identities and poses as they were recorded before
// refinement was made faster: a digest of every bit of them over rendered
// frames of several sizes, lens strengths (radial and a full lens model),
// processing modes, noise, blur and dim light, on the scalar code and on each
// vector path the processor has. Speed work on refinement must leave every
// digest as it is.
#include <AR/ar.h>
#include <AR/lens.h>
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "arKernels.h"
#include "busy_scene.h"
#include "lens_render.h"
#include "pose_fixture.h"
#include "refine_sets.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

// FNV-1a over the bytes of the values fed in.
class Digest {
public:
    template <class T>
    void add(const T &value)
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
        for (size_t i = 0; i < sizeof value; i++) hash_ = (hash_ ^ bytes[i]) * 0x100000001b3ULL;
    }
    void add(const Detected &d)
    {
        add(d.status);
        add(d.markers.size());
        for (const PosedMarker &p : d.markers) {
            const ARMarkerInfo &m = p.marker;   // field by field: padding is no part of it
            add(m.area), add(m.id), add(m.dir), add(m.cf), add(m.pos), add(m.line), add(m.vertex);
            add(p.err), add(p.conv);
        }
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ULL;
};

struct Run {
    uint64_t digest = 0;
    int      identified = 0;
};

void addFrame(ARTracker *t, const RenderedFrame &frame, Digest &digest, int &identified)
{
    const Detected d = trackerDetection(t, rgbFrame(frame.image));
    for (const PosedMarker &p : d.markers) identified += p.marker.id >= 0;
    digest.add(d);
}

TrackerPtr refiningTracker(int imageProcMode)
{
    TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.cornerRefineMode = 1;
    s.imageProcMode    = imageProcMode;
    s.squareMax        = AR_SQUARE_CAPACITY;
    s.useHistory       = 0;
    EXPECT_EQ(arTrackerSetSettings(t.get(), &s), AR_TRACKER_OK);
    for (const char *name : kSamplePatterns)
        EXPECT_GE(arTrackerLoadPattern(t.get(), dataFile(name).c_str()), 0);
    return t;
}

struct BusyCase {
    int      width, height, markers;
    double   distortion;
    int      imageProcMode;
    uint64_t digest;
};

const BusyCase kBusyCases[] = {
    {640, 480, 1, 0.0, AR_IMAGE_PROC_FULL_SIZE, 0x90495aedf728efd6},
    {643, 482, 6, 60.0, AR_IMAGE_PROC_FULL_SIZE, 0xc76ec8430dd774e8},
    {643, 482, 6, 60.0, AR_IMAGE_PROC_HALF_SIZE, 0x91c5dcc06d558d91},
    {1283, 721, 12, 150.0, AR_IMAGE_PROC_FULL_SIZE, 0x0edb8c74387e2e81},
    {1920, 1080, 30, 30.0, AR_IMAGE_PROC_FULL_SIZE, 0xee794ab037211af9},
};

Run busyRun(const BusyCase &c)
{
    BusySceneSpec spec = quickBusySpec(c.width, c.height, c.markers, c.distortion);
    const RenderedFrame frame = renderBusyScene(spec, VELMORA_SOURCE_DIR "/Data");
    EXPECT_FALSE(frame.image.pixels.empty());
    TrackerPtr t = refiningTracker(c.imageProcMode);
    const ARParam camera = busyCamera(spec);
    EXPECT_EQ(arTrackerSetCamera(t.get(), &camera), AR_TRACKER_OK);
    Digest digest;
    Run run;
    addFrame(t.get(), frame, digest, run.identified);
    run.digest = digest.value();
    return run;
}

// Single markers at random poses in each look, through a radial lens.
struct LookCase {
    const char    *name;
    RenderOptions (*look)();
    PoseBand       band;
    double         distortion;
    uint64_t       digest;
};

const LookCase kLookCases[] = {
    {"near, noisy", noisyLook, kNearBand, 0.0, 0x6d68de3e8cb812f1},
    {"far, blurred", blurredLook, kFarBand, 80.0, 0x6b35a27414b7e897},
    {"tilted, dim", dimLook, kTiltedBand, 40.0, 0xf0e50860fe4466bb},
    {"tilted, clean", cleanLook, kTiltedBand, 0.0, 0x4a14931a9ccc609d},
};
constexpr int kLookFrames = 5;

Run lookRun(const LookCase &c)
{
    const MarkerSet set = renderSet(ourCamera(c.distortion), c.band, c.look(), kLookFrames, 11);
    TrackerPtr t = refiningTracker(AR_IMAGE_PROC_FULL_SIZE);
    EXPECT_EQ(arTrackerSetCamera(t.get(), &set.camera), AR_TRACKER_OK);
    Digest digest;
    Run run;
    for (const RenderedFrame &frame : set.frames) addFrame(t.get(), frame, digest, run.identified);
    run.digest = digest.value();
    return run;
}

// A webcam's strong barrel distortion, as a full lens model.
constexpr uint64_t kFullLensDigest = 0x6609a25623cee3b4;
constexpr int      kFullLensFrames = 4;

Run fullLensRun()
{
    const ARLensCamera lens = webcamLens();
    const LensRenderer renderer(lens);
    std::mt19937 rng(5);
    RandomPoseRange range;
    range.min_distance = 280.0;
    range.max_distance = 700.0;
    range.max_tilt_deg = 50.0;
    range.paper_mm     = 20.0;
    TrackerPtr t = refiningTracker(AR_IMAGE_PROC_FULL_SIZE);
    EXPECT_EQ(arTrackerSetLensCamera(t.get(), &lens), AR_TRACKER_OK);
    Digest digest;
    Run run;
    for (int n = 0; n < kFullLensFrames; ++n) {
        PlacedMarker placed;
        placed.design = gridDesign(95);
        placed.width  = kSetMarkerWidth;
        randomPose(renderer.pinhole(), kSetMarkerWidth, rng, placed.pose, range);
        RenderOptions look;
        look.noise_sigma = 3.0;
        look.seed        = 100 + n;
        addFrame(t.get(), renderer.render({placed}, look), digest, run.identified);
    }
    run.digest = digest.value();
    return run;
}

// run() on every kernel path the processor has, each giving the recorded digest.
template <class RunOnce>
void expectRecorded(RunOnce run, uint64_t recorded, int least_identified)
{
    for (const Kernels k : {Kernels::kScalar, Kernels::kAvx2}) {
        if (!useKernels(k)) continue;
        SCOPED_TRACE(k == Kernels::kScalar ? "scalar code" : "AVX2");
        const Run r = run();
        EXPECT_GE(r.identified, least_identified);   // the frames exercise refinement
        EXPECT_EQ(r.digest, recorded) << std::hex << "digest 0x" << r.digest;
    }
}

class CornerRefineRecorded : public ::testing::Test {
protected:
    void TearDown() override { useKernels(initial_); }
    Kernels initial_ = activeKernels();
};

TEST_F(CornerRefineRecorded, BusyScenesGiveTheRecordedDigests)
{
    for (const BusyCase &c : kBusyCases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", lens "
                                          << c.distortion << ", mode " << c.imageProcMode);
        expectRecorded([&c] { return busyRun(c); }, c.digest, (c.markers + 1) / 2);
    }
}

TEST_F(CornerRefineRecorded, LooksAndLensesGiveTheRecordedDigests)
{
    for (const LookCase &c : kLookCases) {
        SCOPED_TRACE(c.name);
        expectRecorded([&c] { return lookRun(c); }, c.digest, kLookFrames / 2);
    }
    SCOPED_TRACE("full lens model");
    expectRecorded(fullLensRun, kFullLensDigest, kFullLensFrames / 2);
}

}  // namespace
}  // namespace velmora

// The translation solve of the pose fit on fixed-size stack storage, against
// the library's general matrix product and inversion: the same translation bit
// for bit, and the same failure on singular equations; and the transforms of
// rendered frames, bit for bit what the general matrix code gave.
#include <AR/ar.h>
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arLimits.h"
#include "arPose.h"
#include "busy_detection.h"
#include "busy_scene.h"
#include "general_translation.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

constexpr double kPi  = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One solve's inputs: a start rotation, model points centred as the fit
// centres them, and their image points.
struct Equations {
    double rot[3][3];
    double cpara[3][4];
    std::vector<std::array<double, 3>> model;
    std::vector<std::array<double, 2>> image;
};

// num points of a box (or a plane) seen through camera from a random pose,
// with noise, and a start rotation up to spread radians off the true one.
Equations randomEquations(const ARParam &camera, int num, bool flat, double spread,
                          std::mt19937 &rng)
{
    std::uniform_real_distribution<double> turn(-kPi, kPi), unit(0.0, 1.0), off(-1.0, 1.0);
    std::uniform_real_distribution<double> side(-60.0, 60.0), depth(-25.0, 25.0);
    std::normal_distribution<double> noise(0.0, 0.5);
    Equations q;
    std::memcpy(q.cpara, camera.mat, sizeof q.cpara);
    const double a = turn(rng), b = kPi - 1.4 * unit(rng), c = turn(rng);
    double truth[3][3];
    arGetRot(a, b, c, truth);
    arGetRot(a + spread * off(rng), b + spread * off(rng), c + spread * off(rng), q.rot);
    const double z = 100.0 + 4900.0 * unit(rng);
    const double t[3] = {0.3 * z * off(rng), 0.3 * z * off(rng), z};
    for (int i = 0; i < num; i++) {
        const std::array<double, 3> p = {side(rng), side(rng), flat ? 0.0 : depth(rng)};
        double h[3];
        for (int j = 0; j < 3; j++) {
            double v[3];
            for (int k = 0; k < 3; k++)
                v[k] = truth[k][0] * p[0] + truth[k][1] * p[1] + truth[k][2] * p[2] + t[k];
            h[j] = q.cpara[j][0] * v[0] + q.cpara[j][1] * v[1] + q.cpara[j][2] * v[2] + q.cpara[j][3];
        }
        q.model.push_back(p);
        q.image.push_back({h[0] / h[2] + noise(rng), h[1] / h[2] + noise(rng)});
    }
    return q;
}

struct Solved {
    bool   ok;
    double trans[3];
};

// Both solves of q, their translations starting from the same bits.
std::pair<Solved, Solved> solveBoth(const Equations &q)
{
    const int num = static_cast<int>(q.model.size());
    const auto *model = reinterpret_cast<const double(*)[3]>(q.model.data());
    const auto *image = reinterpret_cast<const double(*)[2]>(q.image.data());
    Solved general{false, {kNaN, -1.0, 7.0}}, fixed = general;
    general.ok = generalTranslation(q.rot, image, model, num, q.cpara, general.trans);
    fixed.ok   = solveTranslation(q.rot, image, model, num, q.cpara, fixed.trans);
    return {general, fixed};
}

void expectSameSolve(const Equations &q, const std::string &what)
{
    const auto [general, fixed] = solveBoth(q);
    EXPECT_EQ(general.ok, fixed.ok) << what;
    EXPECT_EQ(std::memcmp(general.trans, fixed.trans, sizeof general.trans), 0)
        << what << ": " << general.trans[0] << " " << general.trans[1] << " " << general.trans[2]
        << " against " << fixed.trans[0] << " " << fixed.trans[1] << " " << fixed.trans[2];
}

// A camera with every entry of its matrix in use, skew included, beside our plain one.
ARParam skewedCamera()
{
    ARParam camera = ourCamera();
    const double mat[3][4] = {{1400.0, 3.5, 962.0, 0.0}, {0.0, 1390.0, 538.0, 0.0}, {0.0, 0.0, 1.0, 0.0}};
    std::memcpy(camera.mat, mat, sizeof mat);
    return camera;
}

TEST(PoseTranslation, RandomPosesGiveTheGeneralTranslation)
{
    const ARParam cameras[] = {ourCamera(), skewedCamera()};
    std::mt19937 rng(24);
    int solved = 0, cases = 0;
    for (const ARParam &camera : cameras) {
        for (int num : {4, 5, 6, 9, 17, 30, 64, 120, kMaxPosePoints}) {
            for (int repeat = 0; repeat < 40; repeat++) {
                const Equations q = randomEquations(camera, num, repeat % 2 == 0, 0.05 * (repeat % 5), rng);
                expectSameSolve(q, "num " + std::to_string(num) + ", repeat " + std::to_string(repeat));
                solved += solveBoth(q).second.ok;
                cases++;
            }
        }
    }
    EXPECT_EQ(solved, cases);   // well-posed sets all solve
}

// Sets whose equations are singular, nearly so, or carry NaN or infinity:
// the same verdict, and the same translation when there is one.
struct OddSet {
    const char *what;
    void (*spoil)(Equations &q);
};

const OddSet kOddSets[] = {
    {"one point", [](Equations &q) { q.model.resize(1), q.image.resize(1); }},
    {"the camera's matrix zero", [](Equations &q) { std::memset(q.cpara, 0, sizeof q.cpara); }},
    {"no vertical focal length", [](Equations &q) { q.cpara[1][1] = 0.0; }},
    {"every image point at the principal point",
     [](Equations &q) {
         for (auto &p : q.image) p = {q.cpara[0][2], q.cpara[1][2]};
     }},
    {"every image point the same", [](Equations &q) { for (auto &p : q.image) p = q.image[0]; }},
    {"image points 1e-6 apart",
     [](Equations &q) {
         for (size_t i = 0; i < q.image.size(); i++) q.image[i] = {q.cpara[0][2] + 1e-6 * i, q.cpara[1][2]};
     }},
    {"every model point at the origin", [](Equations &q) { for (auto &p : q.model) p = {0, 0, 0}; }},
    {"a tiny camera", [](Equations &q) {
         for (auto &row : q.cpara)
             for (double &v : row) v *= 1e-8;
         for (auto &p : q.image) p = {p[0] * 1e-8, p[1] * 1e-8};
     }},
    {"an image point NaN", [](Equations &q) { q.image[1][0] = kNaN; }},
    {"a model point NaN", [](Equations &q) { q.model[2][1] = kNaN; }},
    {"an image point infinite", [](Equations &q) { q.image[0][1] = -kInf; }},
    {"a model point infinite", [](Equations &q) { q.model[3][2] = kInf; }},
    {"the rotation NaN", [](Equations &q) { q.rot[2][2] = kNaN; }},
    {"a camera entry NaN", [](Equations &q) { q.cpara[0][1] = kNaN; }},
    {"a camera entry infinite", [](Equations &q) { q.cpara[1][2] = kInf; }},
    {"image points that overflow the sums", [](Equations &q) { for (auto &p : q.image) p[1] = 1e300; }},
    {"model points that overflow", [](Equations &q) { for (auto &p : q.model) p[0] = 1e308; }},
    {"negative zeros", [](Equations &q) {
         for (auto &p : q.model) p = {-0.0, -0.0, -0.0};
         q.cpara[0][1] = -0.0;
     }},
};

TEST(PoseTranslation, OddSetsGiveTheGeneralVerdictAndTranslation)
{
    std::mt19937 rng(25);
    for (const OddSet &odd : kOddSets) {
        for (int num : {4, 7, 120}) {
            Equations q = randomEquations(ourCamera(), num, num == 4, 0.1, rng);
            odd.spoil(q);
            expectSameSolve(q, std::string(odd.what) + ", " + std::to_string(num) + " points");
        }
    }
    // The singular sets do fail, so the comparison above covers the failure.
    Equations q = randomEquations(ourCamera(), 4, true, 0.0, rng);
    kOddSets[1].spoil(q);
    EXPECT_FALSE(solveBoth(q).second.ok);
}

// FNV-1a over the bytes of the values: one number that changes with any bit of any pose.
class BitDigest {
public:
    template <class T>
    void add(const T &value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) hash_ = (hash_ ^ b) * 0x100000001b3ULL;
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

struct FrameCase {
    int    width, height, markers;
    double distortion;
    int    fitting, refine, flip, cont;
};

const FrameCase kFrameCases[] = {
    {640, 480, 1, 0.0, AR_FITTING_IDEAL, 0, AR_POSE_FLIP_KEEP, AR_POSE_CONT_PLAIN},
    {1280, 720, 20, 40.0, AR_FITTING_OBSERVED, 1, AR_POSE_FLIP_AVOID, AR_POSE_CONT_FRESH},
    {1280, 720, 20, 40.0, AR_FITTING_IDEAL, 0, AR_POSE_FLIP_KEEP, AR_POSE_CONT_FRESH},
    {960, 540, 12, 0.0, AR_FITTING_OBSERVED, 0, AR_POSE_FLIP_AVOID, AR_POSE_CONT_PLAIN},
};

// Every transform of one frame's markers: all at once, one by one fresh and
// continued (with the ambiguity), and through the library's own camera.
void digestFrame(const FrameCase &c, BitDigest &digest)
{
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.fittingMode      = c.fitting;
    s.cornerRefineMode = c.refine;
    s.poseFlipMode     = c.flip;
    s.poseContMode     = c.cont;
    BusyDetection d;
    detectBusyScene(quickBusySpec(c.width, c.height, c.markers, c.distortion), s, d);
    if (::testing::Test::HasFatalFailure()) return;
    const int count = static_cast<int>(d.markers.size());
    ASSERT_GE(count, c.markers);

    const double center[2] = {0.0, 0.0};
    std::vector<double> all(12 * d.markers.size()), errors(d.markers.size());
    ASSERT_EQ(arTrackerGetTransMats(d.tracker.get(), d.markers.data(), count, center, kPoseWidth,
                                    reinterpret_cast<double(*)[3][4]>(all.data()), errors.data()),
              AR_TRACKER_OK);
    for (double v : all) digest.add(v);
    for (double v : errors) digest.add(v);

    arInitCparam(&d.camera);
    const int saved_fitting = arFittingMode;
    arFittingMode = c.fitting;
    for (const ARMarkerInfo &m : d.markers) {
        double conv[3][4], err, ambiguity;
        arTrackerGetTransMatEx(d.tracker.get(), &m, center, kPoseWidth, conv, &err, &ambiguity);
        digest.add(conv);
        digest.add(err);
        digest.add(ambiguity);
        double prev[3][4];
        std::memcpy(prev, conv, sizeof prev);
        prev[0][1] += 0.03;
        prev[2][3] *= 1.02;
        arTrackerGetTransMatContEx(d.tracker.get(), &m, prev, center, kPoseWidth, conv, &err, &ambiguity);
        digest.add(conv);
        digest.add(err);
        digest.add(ambiguity);

        ARMarkerInfo copy = m;
        digest.add(arGetTransMat(&copy, const_cast<double *>(center), kPoseWidth, conv));
        digest.add(conv);
        digest.add(arGetTransMatCont(&copy, prev, const_cast<double *>(center), kPoseWidth, conv));
        digest.add(conv);
    }
    arFittingMode = saved_fitting;
}

TEST(PoseTranslation, FramesGiveTheTransformsOfTheGeneralMatrixCode)
{
    BitDigest digest;
    for (const FrameCase &c : kFrameCases) {
        digestFrame(c, digest);
        if (HasFatalFailure()) return;
    }
    // Recorded with the translation solved by the general heap matrices.
    EXPECT_EQ(digest.value(), 0x5ddd9eb34dd1a05cULL);
}

}  // namespace
}  // namespace velmora

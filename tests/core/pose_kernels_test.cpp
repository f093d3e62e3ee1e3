// The angle search and the transforms built on it, on AVX2 against the scalar
// code, forced in turn: the same rotations, transforms and errors bit for bit,
// over poses near and far, tilted and noisy, on four corners and on larger
// point sets, through one camera and two, and on inputs that leave no usable
// candidate at all.
#include <AR/ar.h>
#include <AR/tracker.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "arKernels.h"
#include "busy_detection.h"
#include "busy_scene.h"
#include "pose_fixture.h"
#include "tracker_testing.h"

namespace velmora {
namespace {

constexpr double kPi  = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class T>
bool sameBits(const T &a, const T &b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// What one search starts from, and the points each camera sees.
struct Search {
    double rot[3][3];
    double trans[3];
    std::vector<std::array<double, 3>> model[2];   // the only (or left) camera, the right one
    std::vector<std::array<double, 2>> image[2];
};

struct Found {
    double rot[3][3];
    double err;
};

double (*modelData(Search &s, int k))[3]
{
    return reinterpret_cast<double(*)[3]>(s.model[k].data());
}

double (*imageData(Search &s, int k))[2]
{
    return reinterpret_cast<double(*)[2]>(s.image[k].data());
}

Found modifyMatrix(Search s, double cpara[3][4])
{
    Found f;
    f.err = arModifyMatrix(s.rot, s.trans, cpara, modelData(s, 0), imageData(s, 0),
                           static_cast<int>(s.model[0].size()));
    std::memcpy(f.rot, s.rot, sizeof f.rot);
    return f;
}

Found stereoModifyMatrix(Search s, ARSParam &stereo)
{
    Found f;
    f.err = arsModifyMatrix(s.rot, s.trans, &stereo, modelData(s, 0), imageData(s, 0),
                            static_cast<int>(s.model[0].size()), modelData(s, 1), imageData(s, 1),
                            static_cast<int>(s.model[1].size()));
    std::memcpy(f.rot, s.rot, sizeof f.rot);
    return f;
}

// A camera with every entry of its matrix in use, skew included, beside our plain one.
ARParam skewedCamera()
{
    ARParam camera = ourCamera();
    const double mat[3][4] = {{1400.0, 3.5, 962.0, 0.0}, {0.0, 1390.0, 538.0, 0.0}, {0.0, 0.0, 1.0, 0.0}};
    std::memcpy(camera.mat, mat, sizeof mat);
    return camera;
}

struct Pose {
    double rot[3][3];
    double trans[3];
};

// Points of the pose's model seen through cpara and (when given) the rigid
// move to a second camera, with Gaussian noise of sigma pixels.
void project(const double cpara[3][4], const double (*move)[4], const Pose &pose,
             const std::vector<std::array<double, 3>> &model, double sigma, std::mt19937 &rng,
             std::vector<std::array<double, 2>> &image)
{
    std::normal_distribution<double> noise(0.0, sigma);
    image.clear();
    for (const auto &p : model) {
        double q[3];
        for (int j = 0; j < 3; j++)
            q[j] = pose.rot[j][0] * p[0] + pose.rot[j][1] * p[1] + pose.rot[j][2] * p[2] + pose.trans[j];
        if (move != nullptr) {
            double r[3];
            for (int j = 0; j < 3; j++) r[j] = move[j][0] * q[0] + move[j][1] * q[1] + move[j][2] * q[2] + move[j][3];
            std::memcpy(q, r, sizeof q);
        }
        double h[3];
        for (int j = 0; j < 3; j++) h[j] = cpara[j][0] * q[0] + cpara[j][1] * q[1] + cpara[j][2] * q[2] + cpara[j][3];
        image.push_back({h[0] / h[2] + noise(rng), h[1] / h[2] + noise(rng)});
    }
}

// Four marker corners, or num points in a box about the origin (flat or not).
std::vector<std::array<double, 3>> modelPoints(int num, bool flat, std::mt19937 &rng)
{
    if (num == 4) return {{-40, 40, 0}, {40, 40, 0}, {40, -40, 0}, {-40, -40, 0}};
    std::uniform_real_distribution<double> side(-60.0, 60.0), depth(-25.0, 25.0);
    std::vector<std::array<double, 3>> points(num);
    for (auto &p : points) p = {side(rng), side(rng), flat ? 0.0 : depth(rng)};
    return points;
}

struct SceneRange {
    double min_distance, max_distance, max_tilt, sigma, spread;
};

const SceneRange kRanges[] = {
    {100.0, 400.0, 0.3, 0.0, 0.05},     // near, facing the camera, exact
    {300.0, 1500.0, 1.0, 0.2, 0.1},     // the usual desk
    {1000.0, 5000.0, 1.4, 0.5, 0.3},    // far and steep
    {200.0, 3000.0, 1.5, 3.0, 0.8},     // poor corners, a start far off
};

// A true pose drawn from the range, and a search start near it: the angles
// off by up to spread radians, the translation by about 1 %.
Search drawSearch(const SceneRange &range, std::mt19937 &rng, Pose &truth)
{
    std::uniform_real_distribution<double> turn(-kPi, kPi), unit(0.0, 1.0), off(-1.0, 1.0);
    const double a = turn(rng), b = kPi - range.max_tilt * unit(rng), c = turn(rng);
    arGetRot(a, b, c, truth.rot);
    const double z = range.min_distance + (range.max_distance - range.min_distance) * unit(rng);
    truth.trans[0] = 0.3 * z * off(rng);
    truth.trans[1] = 0.3 * z * off(rng);
    truth.trans[2] = z;
    Search s;
    for (int j = 0; j < 3; j++) s.trans[j] = truth.trans[j] * (1.0 + 0.01 * off(rng));
    arGetRot(a + range.spread * off(rng), b + range.spread * off(rng), c + range.spread * off(rng),
             s.rot);
    return s;
}

class PoseKernels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!processorHas(Kernels::kAvx2)) GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override { useKernels(initial_); }

    // run(), forced on the scalar code and then on AVX2.
    template <class Run>
    auto bothPaths(Run run)
    {
        EXPECT_TRUE(useKernels(Kernels::kScalar));
        auto scalar = run();
        EXPECT_TRUE(useKernels(Kernels::kAvx2));
        return std::make_pair(scalar, run());
    }
    Kernels initial_ = activeKernels();
};

TEST_F(PoseKernels, SearchGivesTheScalarRotationAndErrorOnOneCamera)
{
    ARParam cameras[] = {ourCamera(), skewedCamera()};
    std::mt19937 rng(24);
    for (ARParam &camera : cameras) {
        for (const SceneRange &range : kRanges) {
            for (int num : {4, 5, 9, 30, 120}) {
                for (int repeat = 0; repeat < 12; repeat++) {
                    Pose truth;
                    Search s = drawSearch(range, rng, truth);
                    s.model[0] = modelPoints(num, repeat % 2 == 0, rng);
                    project(camera.mat, nullptr, truth, s.model[0], range.sigma, rng, s.image[0]);
                    const auto [scalar, avx2] = bothPaths([&] { return modifyMatrix(s, camera.mat); });
                    ASSERT_TRUE(sameBits(scalar, avx2))
                        << "num " << num << ", sigma " << range.sigma << ", repeat " << repeat
                        << ": err " << scalar.err << " against " << avx2.err;
                }
            }
        }
    }
}

// The right camera 120 mm to the right of the left one and turned a little
// toward it, with its own (skewed) matrix.
ARSParam stereoPair()
{
    ARSParam stereo{};
    const ARParam left = ourCamera(), right = skewedCamera();
    std::memcpy(stereo.matL, left.mat, sizeof stereo.matL);
    std::memcpy(stereo.matR, right.mat, sizeof stereo.matR);
    double turn[3][3];
    arGetRot(0.0, 0.05, 0.02, turn);
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) stereo.matL2R[j][i] = turn[j][i];
        stereo.matL2R[j][3] = j == 0 ? -120.0 : 0.0;
    }
    return stereo;
}

TEST_F(PoseKernels, StereoSearchGivesTheScalarRotationAndError)
{
    ARSParam stereo = stereoPair();
    const int counts[][2] = {{4, 4}, {0, 5}, {6, 0}, {9, 13}, {1, 30}, {50, 50}};
    std::mt19937 rng(25);
    for (const SceneRange &range : kRanges) {
        for (const auto &count : counts) {
            for (int repeat = 0; repeat < 8; repeat++) {
                Pose truth;
                Search s = drawSearch(range, rng, truth);
                for (int k = 0; k < 2; k++) s.model[k] = modelPoints(count[k], repeat % 2 == 0, rng);
                project(stereo.matL, nullptr, truth, s.model[0], range.sigma, rng, s.image[0]);
                project(stereo.matR, stereo.matL2R, truth, s.model[1], range.sigma, rng, s.image[1]);
                const auto [scalar, avx2] = bothPaths([&] { return stereoModifyMatrix(s, stereo); });
                ASSERT_TRUE(sameBits(scalar, avx2))
                    << count[0] << " + " << count[1] << " points, sigma " << range.sigma
                    << ", repeat " << repeat << ": err " << scalar.err << " against " << avx2.err;
            }
        }
    }
}

// Inputs whose candidates come out NaN or infinite, all tie, or all exceed
// the search's starting bound: each path keeps the same angles and reports
// the same error.
struct OddSearch {
    const char *what;
    void (*spoil)(Search &s, double cpara[3][4]);
};

const OddSearch kOddSearches[] = {
    {"an image point NaN", [](Search &s, double (*)[4]) { s.image[0][1][0] = kNaN; }},
    {"a model point NaN", [](Search &s, double (*)[4]) { s.model[0][2][1] = kNaN; }},
    {"an image point infinite", [](Search &s, double (*)[4]) { s.image[0][0][1] = -kInf; }},
    {"a camera entry NaN", [](Search &, double cpara[3][4]) { cpara[0][1] = kNaN; }},
    {"a camera entry infinite", [](Search &, double cpara[3][4]) { cpara[1][2] = kInf; }},
    {"the start rotation NaN", [](Search &s, double (*)[4]) { s.rot[2][2] = kNaN; }},
    {"the translation NaN", [](Search &s, double (*)[4]) { s.trans[2] = kNaN; }},
    {"a point in the camera's focal plane",
     [](Search &s, double (*)[4]) {
         s.trans[0] = s.trans[1] = s.trans[2] = 0.0;
         s.model[0][0] = {0.0, 0.0, 0.0};
     }},
    {"every candidate beyond the bound",
     [](Search &s, double (*)[4]) {
         for (auto &p : s.image[0]) p[0] += 1e6;
     }},
    {"every candidate tied: the points at one place",
     [](Search &s, double (*)[4]) {
         for (auto &p : s.model[0]) p = {0.0, 0.0, 0.0};
     }},
    {"errors that overflow",
     [](Search &s, double (*)[4]) {
         for (auto &p : s.image[0]) p[1] = 1e300;
     }},
    {"one point", [](Search &s, double (*)[4]) {
         s.model[0].resize(1);
         s.image[0].resize(1);
     }},
};

TEST_F(PoseKernels, OddInputsGiveTheScalarResult)
{
    std::mt19937 rng(26);
    for (const OddSearch &odd : kOddSearches) {
        for (int num : {4, 7}) {
            ARParam camera = ourCamera();
            Pose truth;
            Search s = drawSearch(kRanges[1], rng, truth);
            s.model[0] = modelPoints(num, false, rng);
            project(camera.mat, nullptr, truth, s.model[0], 0.3, rng, s.image[0]);
            odd.spoil(s, camera.mat);
            const auto [scalar, avx2] = bothPaths([&] { return modifyMatrix(s, camera.mat); });
            EXPECT_TRUE(sameBits(scalar, avx2))
                << odd.what << ", " << num << " points: err " << scalar.err << " against " << avx2.err;

            ARSParam stereo = stereoPair();
            std::memcpy(stereo.matL, camera.mat, sizeof stereo.matL);
            s.model[1] = s.model[0];
            s.image[1] = s.image[0];
            const auto [scalar2, avx22] = bothPaths([&] { return stereoModifyMatrix(s, stereo); });
            EXPECT_TRUE(sameBits(scalar2, avx22))
                << odd.what << ", stereo: err " << scalar2.err << " against " << avx22.err;
        }
    }
}

struct Transform {
    double conv[3][4];
    double err;
};

// The library's pose modes, restored after each case.
struct PoseModes {
    int fitting, flip, cont;
};

const PoseModes kPoseModes[] = {
    {AR_FITTING_IDEAL, AR_POSE_FLIP_KEEP, AR_POSE_CONT_PLAIN},
    {AR_FITTING_OBSERVED, AR_POSE_FLIP_AVOID, AR_POSE_CONT_FRESH},
    {AR_FITTING_IDEAL, AR_POSE_FLIP_AVOID, AR_POSE_CONT_PLAIN},
    {AR_FITTING_OBSERVED, AR_POSE_FLIP_KEEP, AR_POSE_CONT_FRESH},
};

class MarkerPoseKernels : public PoseKernels {
protected:
    void TearDown() override
    {
        arFittingMode  = saved_.fitting;
        arPoseFlipMode = saved_.flip;
        arPoseContMode = saved_.cont;
        PoseKernels::TearDown();
    }
    // fit(conv) returns the error, on each path.
    template <class Fit>
    void expectSameTransform(const char *what, Fit fit)
    {
        const auto [scalar, avx2] = bothPaths([&] {
            Transform t;
            t.err = fit(t.conv);
            return t;
        });
        EXPECT_TRUE(sameBits(scalar, avx2)) << what << ": err " << scalar.err << " against " << avx2.err;
    }
    PoseModes saved_ = {arFittingMode, arPoseFlipMode, arPoseContMode};
};

// Fresh and continued marker transforms and point-set transforms, through
// the library's camera (with a lens), in every pose mode.
TEST_F(MarkerPoseKernels, TransformsGiveTheScalarResult)
{
    ARParam camera = ourCamera(60.0);
    arInitCparam(&camera);
    std::mt19937 rng(27);
    const RandomPoseRange range = {150.0, 4000.0, 80.0, 0.0, 2.0};
    double center[2] = {0.0, 0.0};
    for (const PoseModes &modes : kPoseModes) {
        arFittingMode  = modes.fitting;
        arPoseFlipMode = modes.flip;
        arPoseContMode = modes.cont;
        for (int k = 0; k < 30; k++) {
            SCOPED_TRACE(::testing::Message() << "modes " << modes.fitting << modes.flip
                                              << modes.cont << ", marker " << k);
            double pose[3][4];
            randomPose(camera, 80.0, rng, pose, range);
            ARMarkerInfo marker = exactMarker(camera, pose, 80.0, k % 4);
            addCornerNoise(marker, 0.5 * (k % 4), rng);

            expectSameTransform("fresh", [&](double conv[3][4]) {
                return arGetTransMat(&marker, center, 80.0, conv);
            });
            // The previous frame's pose a few degrees off.
            double prev[3][4], rot[3][3], a, b, c;
            for (int j = 0; j < 3; j++)
                for (int i = 0; i < 3; i++) rot[j][i] = pose[j][i];
            arGetAngle(rot, &a, &b, &c);
            arGetRot(a + 0.1, b - 0.05, c + 0.02 * k, rot);
            for (int j = 0; j < 3; j++) {
                for (int i = 0; i < 3; i++) prev[j][i] = rot[j][i];
                prev[j][3] = pose[j][3];
            }
            expectSameTransform("continued", [&](double conv[3][4]) {
                return arGetTransMatCont(&marker, prev, center, 80.0, conv);
            });

            // Corners and edge midpoints as a planar set, and the same points
            // lifted off the plane as a set in space.
            const int num = 8;
            double image[num][2], flat[num][2], space[num][3];
            for (int i = 0; i < num; i++) {
                const int corner = i / 2, next = (corner + 1) % 4;
                const double w = i % 2 == 0 ? 1.0 : 0.5;
                for (int d = 0; d < 2; d++)
                    image[i][d] = w * marker.vertex[corner][d] + (1.0 - w) * marker.vertex[next][d];
                flat[i][0] = (corner == 1 || corner == 2 ? 40.0 : -40.0) * w +
                             (next == 1 || next == 2 ? 40.0 : -40.0) * (1.0 - w);
                flat[i][1] = (corner < 2 ? 40.0 : -40.0) * w + (next < 2 ? 40.0 : -40.0) * (1.0 - w);
                space[i][0] = flat[i][0];
                space[i][1] = flat[i][1];
                space[i][2] = 3.0 * (i % 3);
            }
            expectSameTransform("planar set", [&](double conv[3][4]) {
                double start[3][3];
                std::memcpy(start, rot, sizeof start);
                return arGetTransMat2(start, image, flat, num, conv);
            });
            expectSameTransform("set in space", [&](double conv[3][4]) {
                double start[3][3];
                std::memcpy(start, rot, sizeof start);
                return arGetTransMat4(start, image, space, num, conv);
            });
        }
    }
}

// A tracker's poses of a cluttered 1280 x 720 frame's markers: all at once,
// one by one with the ambiguity, and continued, with refined corners, the
// observed fitting, both planar solutions and the fresh check.
TEST_F(PoseKernels, TrackerPosesGiveTheScalarResult)
{
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.fittingMode      = AR_FITTING_OBSERVED;
    s.cornerRefineMode = 1;
    s.poseFlipMode     = AR_POSE_FLIP_AVOID;
    s.poseContMode     = AR_POSE_CONT_FRESH;
    BusyDetection d;
    detectBusyScene(quickBusySpec(1280, 720, 20, 40.0), s, d);
    if (HasFatalFailure()) return;
    const int count = static_cast<int>(d.markers.size());
    ASSERT_GE(count, 10);

    const double center[2] = {0.0, 0.0};
    const size_t n = d.markers.size();
    const auto all = bothPaths([&] {
        std::vector<double> conv(12 * n), errors(n);
        EXPECT_EQ(arTrackerGetTransMats(d.tracker.get(), d.markers.data(), count, center, kPoseWidth,
                                        reinterpret_cast<double(*)[3][4]>(conv.data()), errors.data()),
                  AR_TRACKER_OK);
        conv.insert(conv.end(), errors.begin(), errors.end());
        return conv;
    });
    EXPECT_TRUE(all.first == all.second && std::memcmp(all.first.data(), all.second.data(),
                                                       all.first.size() * sizeof(double)) == 0);

    int posed = 0;
    for (const ARMarkerInfo &m : d.markers) {
        if (m.id < 0) continue;
        posed++;
        struct Posed {
            Transform fresh, continued;
            double ambiguity, continued_ambiguity;
        };
        const auto each = bothPaths([&] {
            Posed p{};
            arTrackerGetTransMatEx(d.tracker.get(), &m, center, kPoseWidth, p.fresh.conv, &p.fresh.err,
                                   &p.ambiguity);
            double prev[3][4];
            std::memcpy(prev, p.fresh.conv, sizeof prev);
            prev[0][1] += 0.03;
            prev[2][3] *= 1.02;
            arTrackerGetTransMatContEx(d.tracker.get(), &m, prev, center, kPoseWidth, p.continued.conv,
                                       &p.continued.err, &p.continued_ambiguity);
            return p;
        });
        EXPECT_TRUE(sameBits(each.first, each.second)) << "marker " << m.id << " at " << m.pos[0];
    }
    EXPECT_GE(posed, 10);
}

}  // namespace
}  // namespace velmora

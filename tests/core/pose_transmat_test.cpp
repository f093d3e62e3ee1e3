// Marker and point-set transforms: exact corners give the true pose, the
// error reported is that of the pose returned, the continued fit falls back
// as a user relies on, and centre, width and direction move the result as
// they should.
#include <gtest/gtest.h>

#include <AR/ar.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pose_fixture.h"
#include "render.h"

namespace velmora {
namespace {

constexpr double kWidth = 80.0;
double kOrigin[2] = {0.0, 0.0};

// Rotation and translation of a 3 x 4 transform agree with the truth to within
// the last step of the angle search and what follows from it.
void expectPoseNear(const double conv[3][4], const double truth[3][4], double max_deg,
                    double max_fraction, const char *what)
{
    EXPECT_LT(rotationErrorDeg(conv, truth), max_deg) << what;
    const double distance = std::hypot(truth[0][3], truth[1][3], truth[2][3]);
    EXPECT_LT(translationError(conv, truth), max_fraction * distance) << what;
}

// Mean squared distance between the marker's corners and those of the square
// of side width seen at conv: what the entry points report as their error.
double meanSquaredReprojection(const ARParam &camera, const double conv[3][4],
                               const ARMarkerInfo &marker, double width)
{
    const ARMarkerInfo seen = exactMarker(camera, conv, width, marker.dir);
    double sum = 0.0;
    for (int k = 0; k < 4; k++) {
        const double dx = seen.vertex[k][0] - marker.vertex[k][0];
        const double dy = seen.vertex[k][1] - marker.vertex[k][1];
        sum += dx * dx + dy * dy;
    }
    return sum / 4;
}

void copyPose(const double from[3][4], double to[3][4])
{
    std::memcpy(to, from, sizeof(double) * 12);
}

class MarkerTransform : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = ourCamera();
        arInitCparam(&camera);
        arFittingMode = 0;
    }
    void TearDown() override { arFittingMode = 0; }

    void poseOf(const PoseDescription &spec, double pose[3][4]) { buildPose(camera, spec, pose); }
    void expectReportedError(double err, const double conv[3][4], const ARMarkerInfo &marker,
                             const char *what)
    {
        EXPECT_NEAR(err, meanSquaredReprojection(camera, conv, marker, kWidth), 1e-9 * (1.0 + err))
            << what;
    }

    ARParam camera;
};

const PoseDescription kPoses[] = {
    {500, 0, 0, 0, 0, 0},          // facing the camera squarely
    {500, 0, 0, 90, 0, 0},
    {800, 0, 0, 30, 120, -80},
    {400, 45, 0, 0, 0, 0},
    {1200, 60, 130, 200, -150, 90},
    {700, 25, 260, 315, 40, 40},
    {300, 10, 45, 170, -100, -50},
};

TEST_F(MarkerTransform, ExactCornersGiveTheTruePose)
{
    std::mt19937 rng(23);
    std::vector<std::array<double, 12>> poses;
    for (const auto &spec : kPoses) {
        double pose[3][4];
        poseOf(spec, pose);
        poses.push_back({});
        std::memcpy(poses.back().data(), pose, sizeof pose);
    }
    for (int n = 0; n < 100; n++) {
        double pose[3][4];
        randomPose(camera, kWidth, rng, pose);
        poses.push_back({});
        std::memcpy(poses.back().data(), pose, sizeof pose);
    }
    for (size_t n = 0; n < poses.size(); n++) {
        double pose[3][4];
        std::memcpy(pose, poses[n].data(), sizeof pose);
        const int dir = static_cast<int>(n % 4);
        ARMarkerInfo marker = exactMarker(camera, pose, kWidth, dir);
        double conv[3][4];
        const double err = arGetTransMat(&marker, kOrigin, kWidth, conv);
        EXPECT_GE(err, 0.0) << n;
        EXPECT_LT(err, 1e-3) << n;
        expectPoseNear(conv, pose, 0.05, 1e-3, "exact corners");
        expectReportedError(err, conv, marker, "exact corners");
    }
}

TEST_F(MarkerTransform, MarkerFacingTheCameraSquarelyFacesTheCamera)
{
    // Its tilt angle is pi, where the angle formulas lose the other two angles.
    double pose[3][4];
    poseOf(kPoses[0], pose);
    ARMarkerInfo marker = exactMarker(camera, pose, kWidth);
    double conv[3][4];
    const double err = arGetTransMat(&marker, kOrigin, kWidth, conv);
    EXPECT_LT(err, 1e-3);
    EXPECT_LT(conv[2][2], -0.999);
    expectPoseNear(conv, pose, 0.05, 1e-3, "facing");
}

TEST_F(MarkerTransform, CornersThatFitNoSquareReportHowFarOffTheyAre)
{
    double pose[3][4];
    poseOf(kPoses[5], pose);
    ARMarkerInfo marker = exactMarker(camera, pose, kWidth, 1);
    marker.vertex[2][0] += 12.0;   // one corner pulled off the square
    marker.vertex[2][1] -= 7.0;

    double conv[3][4];
    const double err = arGetTransMat(&marker, kOrigin, kWidth, conv);
    EXPECT_GE(err, 1.0);
    expectReportedError(err, conv, marker, "one corner off");
}

TEST_F(MarkerTransform, NoInitialRotationLeavesTheTransformAsItWas)
{
    double pose[3][4];
    poseOf(kPoses[3], pose);
    ARMarkerInfo marker = exactMarker(camera, pose, kWidth);
    for (int k = 0; k < 3; k++) marker.line[2][k] = marker.line[0][k];
    double conv[3][4], before[3][4];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) conv[j][i] = before[j][i] = 5.0;
    EXPECT_EQ(arGetTransMat(&marker, kOrigin, kWidth, conv), -1.0);
    EXPECT_EQ(maxDifference(conv, before), 0.0);
}

TEST_F(MarkerTransform, DirectionCentreAndWidthMoveThePoseAsTheyShould)
{
    double pose[3][4];
    poseOf(kPoses[4], pose);
    ARMarkerInfo marker = exactMarker(camera, pose, kWidth, 2);
    double base[3][4];
    ASSERT_GE(arGetTransMat(&marker, kOrigin, kWidth, base), 0.0);

    // The same corners read one template direction further: a quarter turn about z.
    ARMarkerInfo turned = marker;
    turned.dir = 3;
    double quarter[3][4], expected[3][4];
    ASSERT_GE(arGetTransMat(&turned, kOrigin, kWidth, quarter), 0.0);
    for (int j = 0; j < 3; j++) {
        expected[j][0] = base[j][1];
        expected[j][1] = -base[j][0];
        expected[j][2] = base[j][2];
        expected[j][3] = base[j][3];
    }
    expectPoseNear(quarter, expected, 0.05, 1e-3, "quarter turn");

    // A centre (cx, cy) moves the translation by -R (cx, cy, 0).
    double center[2] = {25.0, -40.0}, shifted[3][4];
    ASSERT_GE(arGetTransMat(&marker, center, kWidth, shifted), 0.0);
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) EXPECT_NEAR(shifted[j][i], base[j][i], 1e-12);
        EXPECT_NEAR(shifted[j][3], base[j][3] - base[j][0] * center[0] - base[j][1] * center[1], 1e-9);
    }

    // A marker said to be 1.5 times larger is 1.5 times farther.
    double larger[3][4];
    ASSERT_GE(arGetTransMat(&marker, kOrigin, kWidth * 1.5, larger), 0.0);
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) EXPECT_NEAR(larger[j][i], base[j][i], 1e-12);
        EXPECT_NEAR(larger[j][3], base[j][3] * 1.5, 1e-9);
    }
}

TEST_F(MarkerTransform, ContinuingFromTheTruthNeedsNoFreshFit)
{
    for (const auto &spec : kPoses) {
        double pose[3][4];
        poseOf(spec, pose);
        ARMarkerInfo marker = exactMarker(camera, pose, kWidth, 1);
        double conv[3][4], in_place[3][4];
        const double err = arGetTransMatCont(&marker, pose, kOrigin, kWidth, conv);
        EXPECT_LT(err, 1.0);   // good enough to keep: no fresh fit is tried
        expectPoseNear(conv, pose, 0.05, 1e-3, "continued");
        expectReportedError(err, conv, marker, "continued");

        copyPose(pose, in_place);
        EXPECT_EQ(arGetTransMatCont(&marker, in_place, kOrigin, kWidth, in_place), err);
        EXPECT_EQ(maxDifference(in_place, conv), 0.0);
    }
}

// A poor continued fit (above 1 pixel squared) is replaced by the fresh one
// arGetTransMat gives, when that does better.
TEST_F(MarkerTransform, PoorContinuedFitsFallBackToABetterFreshOne)
{
    struct Case {
        const char *what;
        int pose;
        bool turned_prev;   // previous rotation turned half about the viewing axis: out of reach
        double shift_x;     // corner 0 pulled off the square
        bool break_lines;   // edge lines that give no initial rotation: no fresh fit
    } cases[] = {
        {"out of the search's reach", 5, true, 0.0, false},
        {"corners fitting no square", 2, false, 9.0, false},
        {"no fresh fit possible", 2, false, 9.0, true},
    };
    for (const auto &c : cases) {
        double pose[3][4], prev[3][4];
        poseOf(kPoses[c.pose], pose);
        ARMarkerInfo marker = exactMarker(camera, pose, kWidth);
        marker.vertex[0][0] -= c.shift_x;
        if (c.break_lines) {
            for (int k = 0; k < 3; k++) marker.line[2][k] = marker.line[0][k];
        }
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 4; i++) prev[j][i] = (c.turned_prev && j < 2 ? -1.0 : 1.0) * pose[j][i];

        double fresh[3][4], conv[3][4];
        const double fresh_err = arGetTransMat(&marker, kOrigin, kWidth, fresh);
        const double err = arGetTransMatCont(&marker, prev, kOrigin, kWidth, conv);
        if (c.break_lines) {
            ASSERT_EQ(fresh_err, -1.0) << c.what;
            EXPECT_GT(err, 1.0) << c.what;   // the poor continued fit is all there is
            expectReportedError(err, conv, marker, c.what);
        } else {
            EXPECT_EQ(err, fresh_err) << c.what;
            EXPECT_EQ(maxDifference(conv, fresh), 0.0) << c.what;
        }
        if (c.turned_prev) expectPoseNear(conv, pose, 0.05, 1e-3, c.what);
    }
}

// Inputs no pose can come from: both marker entry points refuse them with -1
// and leave the transform as it was, rather than fitting a guessed corner
// order, a square without a positive side, or handing back a transform of NaNs.
struct RefusedCase {
    const char *what;
    int dir;
    double width;
    double focal;   // the camera's focal length, both axes
};
const RefusedCase kRefused[] = {
    {"unknown direction", -1, kWidth, 700.0},
    {"direction past a full turn", 4, kWidth, 700.0},
    {"NaN width", 1, std::nan(""), 700.0},
    {"infinite width", 1, HUGE_VAL, 700.0},
    {"zero width", 1, 0.0, 700.0},          // would fit the identity pose
    {"negative zero width", 1, -0.0, 700.0},
    {"negative width", 1, -kWidth, 700.0},  // would fit a pose behind the camera
    {"NaN focal length", 1, kWidth, std::nan("")},
};

TEST_F(MarkerTransform, UnknownDirectionsAndNonFiniteInputsAreRefused)
{
    double pose[3][4];
    poseOf(kPoses[2], pose);
    const ARMarkerInfo exact = exactMarker(camera, pose, kWidth, 1);
    for (const auto &c : kRefused) {
        ARParam lens = camera;
        lens.mat[0][0] = lens.mat[1][1] = c.focal;
        arInitCparam(&lens);
        ARMarkerInfo marker = exact;
        marker.dir = c.dir;
        double before[3][4], conv[3][4], cont[3][4];
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 4; i++) before[j][i] = conv[j][i] = cont[j][i] = 5.0;
        EXPECT_EQ(arGetTransMat(&marker, kOrigin, c.width, conv), -1.0) << c.what;
        EXPECT_EQ(maxDifference(conv, before), 0.0) << c.what;
        EXPECT_EQ(arGetTransMatCont(&marker, pose, kOrigin, c.width, cont), -1.0) << c.what;
        EXPECT_EQ(maxDifference(cont, before), 0.0) << c.what;
    }
    arInitCparam(&camera);
}

// Model points and their exact ideal images for a pose.
struct PointPairs {
    std::vector<std::array<double, 2>> image;
    std::vector<std::array<double, 3>> model;
    std::vector<std::array<double, 2>> planar;   // x, y of the model points
    double (*image2d())[2] { return reinterpret_cast<double(*)[2]>(image.data()); }
    double (*model3d())[3] { return reinterpret_cast<double(*)[3]>(model.data()); }
    double (*model2d())[2] { return reinterpret_cast<double(*)[2]>(planar.data()); }
};

PointPairs pointPairs(const ARParam &camera, const double pose[3][4], int count, double height)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
    PointPairs pairs;
    for (int n = 0; n < count; n++) {
        const std::array<double, 3> p = {coordinate(rng), coordinate(rng), n % 2 ? height : 0.0};
        double c[3], h[3];
        for (int j = 0; j < 3; j++) c[j] = pose[j][0] * p[0] + pose[j][1] * p[1] + pose[j][2] * p[2] + pose[j][3];
        for (int j = 0; j < 3; j++) h[j] = camera.mat[j][0] * c[0] + camera.mat[j][1] * c[1] + camera.mat[j][2] * c[2];
        pairs.model.push_back(p);
        pairs.planar.push_back({p[0], p[1]});
        pairs.image.push_back({h[0] / h[2], h[1] / h[2]});
    }
    return pairs;
}

class PointSetTransform : public MarkerTransform {
protected:
    void SetUp() override
    {
        MarkerTransform::SetUp();
        poseOf(kPoses[5], pose);
    }
    // A start off the truth about the camera's x axis, 3 degrees unless said.
    void nearStart(double rot[3][3], double angle = 0.05)
    {
        const double c = std::cos(angle), s = std::sin(angle);
        for (int i = 0; i < 3; i++) {
            rot[0][i] = pose[0][i];
            rot[1][i] = c * pose[1][i] - s * pose[2][i];
            rot[2][i] = s * pose[1][i] + c * pose[2][i];
        }
    }
    // The planar fit of the first count pairs refuses them and leaves conv alone.
    void expectRefused(PointPairs &pairs, int count)
    {
        double conv[3][4], before[3][4], rot[3][3];
        nearStart(rot);
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 4; i++) conv[j][i] = before[j][i] = 3.0;
        EXPECT_EQ(arGetTransMat3(rot, pairs.image2d(), pairs.model2d(), count, conv, arParam.dist_factor,
                                 arParam.mat),
                  -1.0)
            << count;
        EXPECT_EQ(maxDifference(conv, before), 0.0) << count;
    }
    double pose[3][4];
};

TEST_F(PointSetTransform, UpToFiveHundredPairsAreFitted)
{
    PointPairs pairs = pointPairs(camera, pose, 501, 0.0);
    double conv[3][4], rot[3][3];
    nearStart(rot, 0.0);
    const double err = arGetTransMat3(rot, pairs.image2d(), pairs.model2d(), 500, conv, arParam.dist_factor,
                                      arParam.mat);
    EXPECT_LT(err, 1e-6);
    expectPoseNear(conv, pose, 0.1, 1e-3, "500 pairs");
    for (int count : {501, 0, -3}) expectRefused(pairs, count);
}

TEST_F(PointSetTransform, PairsThatDoNotFixTheTranslationAreRefused)
{
    PointPairs pairs = pointPairs(camera, pose, 4, 0.0);
    expectRefused(pairs, 1);
    for (auto &q : pairs.image) q = pairs.image[0];   // every point seen at one pixel
    expectRefused(pairs, 4);
}

TEST_F(PointSetTransform, PointsInSpaceAndTheCurrentCameraForms)
{
    // Off the marker plane.
    PointPairs pairs = pointPairs(camera, pose, 12, 30.0);
    double conv[3][4], again[3][4], rot[3][3], rot2[3][3];
    nearStart(rot);
    nearStart(rot2);
    double err = 0.0, err4 = 0.0;
    for (int attempt = 0; attempt < 5; attempt++) {
        err = arGetTransMat5(rot, pairs.image2d(), pairs.model3d(), 12, conv, arParam.dist_factor, arParam.mat);
        err4 = arGetTransMat4(rot2, pairs.image2d(), pairs.model3d(), 12, again);
    }
    EXPECT_LT(err, 1e-2);
    expectPoseNear(conv, pose, 0.1, 1e-3, "points in space");
    EXPECT_EQ(err4, err);
    EXPECT_EQ(maxDifference(conv, again), 0.0);

    // In the plane, the spatial form and the planar form agree.
    PointPairs flat = pointPairs(camera, pose, 12, 0.0);
    nearStart(rot);
    nearStart(rot2);
    const double err3 = arGetTransMat2(rot, flat.image2d(), flat.model2d(), 12, conv);
    EXPECT_EQ(arGetTransMat5(rot2, flat.image2d(), flat.model3d(), 12, again, arParam.dist_factor, arParam.mat),
              err3);
    EXPECT_EQ(maxDifference(conv, again), 0.0);
}

TEST_F(MarkerTransform, FittingObservedPointsWithoutDistortionChangesNothing)
{
    double pose[3][4];
    poseOf(kPoses[6], pose);
    ARMarkerInfo marker = exactMarker(camera, pose, kWidth);
    double plain[3][4], observed[3][4];
    const double err = arGetTransMat(&marker, kOrigin, kWidth, plain);
    arFittingMode = 1;
    EXPECT_NEAR(arGetTransMat(&marker, kOrigin, kWidth, observed), err, 1e-9);
    EXPECT_LT(maxDifference(plain, observed), 1e-6);
}

}  // namespace
}  // namespace velmora

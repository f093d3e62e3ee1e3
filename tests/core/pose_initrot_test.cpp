// The closed-form initial rotation from a marker's edge lines: exact for
// exact lines, squared up for skewed edges, turning with the template
// direction, and refusing lines that define no rotation.
#include <gtest/gtest.h>

#include <AR/ar.h>

#include <cmath>
#include <random>

#include "pose_fixture.h"
#include "render.h"

namespace velmora {
namespace {

constexpr double kPi = 3.14159265358979323846;

class InitialRotation : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = ourCamera();
        cpara = camera.mat;
    }
    void poseOf(const PoseDescription &spec, double pose[3][4], double rot[3][3])
    {
        buildPose(camera, spec, pose);
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++) rot[j][i] = pose[j][i];
    }
    ARParam camera;
    double (*cpara)[4] = nullptr;
};

const PoseDescription kPoses[] = {
    {500, 0, 0, 0, 0, 0},          // facing the camera squarely: parallel image edges
    {500, 0, 0, 90, 0, 0},
    {800, 0, 0, 30, 120, -80},     // square on, off centre
    {400, 45, 0, 0, 0, 0},
    {1200, 60, 130, 200, -150, 90},
    {700, 25, 260, 315, 40, 40},
};

// Squaring up works on a double root for exactly perpendicular edges, where
// rounding of order 1e-16 moves the roots by its square root, times the
// conditioning of the pose.
constexpr double kExactTolerance = 1e-4;

TEST_F(InitialRotation, ExactLinesGiveTheTrueRotationForEveryDirection)
{
    for (const auto &spec : kPoses) {
        double pose[3][4], truth[3][3];
        poseOf(spec, pose, truth);
        for (int dir = 0; dir < 4; dir++) {
            ARMarkerInfo marker = exactMarker(camera, pose, 80.0, dir);
            double rot[3][3];
            ASSERT_EQ(arGetInitRot(&marker, cpara, rot), 0) << spec.tilt_deg << " dir " << dir;
            EXPECT_LE(maxDifference(rot, truth), kExactTolerance) << "rotation";
        }
    }
    std::mt19937 rng(17);
    for (int n = 0; n < 300; n++) {
        double pose[3][4], truth[3][3];
        randomPose(camera, 80.0, rng, pose);
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++) truth[j][i] = pose[j][i];
        ARMarkerInfo marker = exactMarker(camera, pose, 80.0, n % 4);
        double rot[3][3];
        ASSERT_EQ(arGetInitRot(&marker, cpara, rot), 0) << "random pose " << n;
        EXPECT_LE(maxDifference(rot, truth), kExactTolerance) << "random rotation";
    }
}

// A marker tilted about an axis at or near the image x axis: its x edges are
// (nearly) horizontal, so solving with z free meets a 2 x 2 minor that is
// zero but for rounding.
TEST_F(InitialRotation, TiltAboutTheImageAxesIsSolvedWithoutLoss)
{
    for (double axis : {0.0, 1e-12, 1e-8, 1e-5, 1e-3, 90.0, 90.0 + 1e-9}) {
        double pose[3][4], truth[3][3], rot[3][3];
        poseOf({400, 45, axis, 0, 0, 0}, pose, truth);
        ARMarkerInfo marker = exactMarker(camera, pose, 80.0);
        ASSERT_EQ(arGetInitRot(&marker, cpara, rot), 0) << axis;
        EXPECT_LE(maxDifference(rot, truth), kExactTolerance) << "tilt";
    }
}

TEST_F(InitialRotation, UprightMarkerFacingTheCameraIsTurnedHalfAboutX)
{
    // Exact corners make the edge directions perpendicular to the last bit,
    // where rounding may push the discriminant of the squaring-up below zero.
    double pose[3][4], truth[3][3], rot[3][3];
    poseOf(kPoses[0], pose, truth);
    ARMarkerInfo marker = exactMarker(camera, pose, 80.0);
    ASSERT_EQ(arGetInitRot(&marker, cpara, rot), 0);
    const double expected[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    EXPECT_LE(maxDifference(rot, expected), 1e-12) << "upright";
}

TEST_F(InitialRotation, RaisingTheDirectionTurnsTheResultAQuarterAboutZ)
{
    double pose[3][4], truth[3][3];
    poseOf(kPoses[4], pose, truth);
    ARMarkerInfo marker = exactMarker(camera, pose, 80.0, 1);
    double before[3][3], after[3][3];
    ASSERT_EQ(arGetInitRot(&marker, cpara, before), 0);
    marker.dir = 2;
    ASSERT_EQ(arGetInitRot(&marker, cpara, after), 0);
    for (int j = 0; j < 3; j++) {
        EXPECT_NEAR(after[j][0], before[j][1], 1e-9) << j;
        EXPECT_NEAR(after[j][1], -before[j][0], 1e-9) << j;
        EXPECT_NEAR(after[j][2], before[j][2], 1e-9) << j;
    }
}

TEST_F(InitialRotation, UnknownDirectionActsAsDirectionThree)
{
    double pose[3][4], truth[3][3], three[3][3], unknown[3][3];
    poseOf(kPoses[5], pose, truth);
    ARMarkerInfo marker = exactMarker(camera, pose, 80.0, 3);
    ASSERT_EQ(arGetInitRot(&marker, cpara, three), 0);
    marker.dir = -1;
    ASSERT_EQ(arGetInitRot(&marker, cpara, unknown), 0);
    EXPECT_LE(maxDifference(unknown, three), 0.0) << "dir -1";
}

TEST_F(InitialRotation, EdgesEightyDegreesApartAreEachTurnedByFive)
{
    double pose[3][4], truth[3][3];
    poseOf(kPoses[4], pose, truth);
    const double c80 = std::cos(80 * kPi / 180), s80 = std::sin(80 * kPi / 180), h = 40.0;
    // x edges along the marker's x axis, y edges 80 degrees from it.
    const double model[4][2] = {{-h + c80 * h, s80 * h}, {h + c80 * h, s80 * h},
                                {h - c80 * h, -s80 * h}, {-h - c80 * h, -s80 * h}};
    ARMarkerInfo marker = exactQuad(camera, pose, model);
    double rot[3][3];
    ASSERT_EQ(arGetInitRot(&marker, cpara, rot), 0);

    const double x_angle = -5 * kPi / 180, y_angle = 85 * kPi / 180;
    for (int j = 0; j < 3; j++) {
        EXPECT_NEAR(rot[j][0], truth[j][0] * std::cos(x_angle) + truth[j][1] * std::sin(x_angle), 1e-9);
        EXPECT_NEAR(rot[j][1], truth[j][0] * std::cos(y_angle) + truth[j][1] * std::sin(y_angle), 1e-9);
        EXPECT_NEAR(rot[j][2], truth[j][2], 1e-9);
    }
}

// Each failure leaves the caller's matrix as it was.
TEST_F(InitialRotation, LinesThatDefineNoRotationAreRefused)
{
    double pose[3][4], truth[3][3];
    poseOf(kPoses[3], pose, truth);
    const ARMarkerInfo good = exactMarker(camera, pose, 80.0);

    ARMarkerInfo coincident = good;   // both x edges on one line: no meeting point
    for (int k = 0; k < 3; k++) coincident.line[2][k] = coincident.line[0][k];

    ARMarkerInfo one_point = good;    // the y edges on the x edges' lines: one direction twice
    for (int k = 0; k < 3; k++) {
        one_point.line[1][k] = good.line[2][k];
        one_point.line[3][k] = good.line[0][k];
    }

    double singular[3][4];            // no camera ray can be formed for orienting the edges
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) singular[j][i] = j == 2 ? 0.0 : cpara[j][i];

    struct Case {
        const char *what;
        ARMarkerInfo marker;
        double (*camera)[4];
    } cases[] = {
        {"coincident edge lines", coincident, cpara},
        {"one vanishing point", one_point, cpara},
        {"singular camera", good, singular},
    };
    for (auto &c : cases) {
        double rot[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
        EXPECT_EQ(arGetInitRot(&c.marker, c.camera, rot), -1) << c.what;
        for (auto &row : rot)
            for (double e : row) EXPECT_EQ(e, 7.0) << c.what;
    }
}

}  // namespace
}  // namespace velmora

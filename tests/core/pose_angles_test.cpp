// Rotation angles and the angle search: the parameterisation round trip, the
// marker facing the camera squarely, and the search's results against the
// true rotation and the reprojection error computed directly.
#include <gtest/gtest.h>

#include <AR/ar.h>

#include <cmath>
#include <random>
#include <vector>

#include "pose_fixture.h"
#include "render.h"

namespace velmora {
namespace {

constexpr double kPi = 3.14159265358979323846;

void expectBitwiseEqual(const double a[3][3], const double b[3][3])
{
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) EXPECT_EQ(a[j][i], b[j][i]) << j << i;
    }
}

// Rz(a) Ry(b) Rz(c - a), multiplied out.
void expectedRotation(double a, double b, double c, double out[3][3])
{
    auto rz = [](double t, double m[3][3]) {
        const double r[3][3] = {{std::cos(t), -std::sin(t), 0}, {std::sin(t), std::cos(t), 0}, {0, 0, 1}};
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++) m[j][i] = r[j][i];
    };
    // Writes m while still reading x and y, so the output must not be one of the inputs. That is
    // why the three-factor product goes through tmp.
    auto mul = [](const double x[3][3], const double y[3][3], double m[3][3]) {
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++) m[j][i] = x[j][0] * y[0][i] + x[j][1] * y[1][i] + x[j][2] * y[2][i];
    };
    double za[3][3], zc[3][3], tmp[3][3];
    rz(a, za);
    rz(c - a, zc);
    const double yb[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
    mul(za, yb, tmp);
    mul(tmp, zc, out);
}

// a, b and c go into arGetRot. The expected angles differ from them only where b is 0 or pi,
// because there several triples give the same rotation and arGetAngle returns the one with a = 0.
struct AngleCase {
    double a, b, c;
    double wa, wb, wc;   // what arGetAngle gives back
};
// At b = 0 the middle turn vanishes and Rz(a) Rz(c - a) = Rz(c), so {0.7, 0, 0.4} comes back as
// (0, 0, 0.4). At b = pi, Rz(a) Ry(pi) = Ry(pi) Rz(-a), which leaves Ry(pi) Rz(c - 2a). With a = 0
// the last case must therefore return c = -0.5 - 1.8 = -2.3.
const AngleCase kAngleCases[] = {
    {0.3, 0.5, -1.2, 0.3, 0.5, -1.2},
    {-2.0, 1.4, 2.9, -2.0, 1.4, 2.9},
    {1.0, 3.0, 0.2, 1.0, 3.0, 0.2},
    {0.7, 0.0, 0.4, 0.0, 0.0, 0.4},     // z axes aligned: only c is defined
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},     // identity
    {0.0, kPi, kPi, 0.0, kPi, kPi},     // facing the camera squarely, upright
    {0.0, kPi, 0.5, 0.0, kPi, 0.5},     // facing the camera squarely, turned
    {0.9, kPi, -0.5, 0.0, kPi, -2.3},   // only 2a - c is defined
};

TEST(PoseAngles, RotationIsTheProductOfThreeTurnsAndAnglesComeBack)
{
    for (const auto &k : kAngleCases) {
        double rot[3][3], expected[3][3];
        arGetRot(k.a, k.b, k.c, rot);
        expectedRotation(k.a, k.b, k.c, expected);
        EXPECT_LE(maxDifference(rot, expected), 1e-12) << "table";

        double wa, wb, wc;
        arGetAngle(rot, &wa, &wb, &wc);
        EXPECT_NEAR(wa, k.wa, 1e-9) << k.a << " " << k.b << " " << k.c;
        EXPECT_NEAR(wb, k.wb, 1e-9) << k.a << " " << k.b << " " << k.c;
        EXPECT_NEAR(wc, k.wc, 1e-9) << k.a << " " << k.b << " " << k.c;
        double back[3][3];
        // Rebuilding from the returned angles also covers the cases where they are not the ones
        // put in: the triple may change, the rotation may not.
        arGetRot(wa, wb, wc, back);
        EXPECT_LE(maxDifference(back, rot), 1e-9) << "round trip";
    }
}

TEST(PoseAngles, MarkerFacingTheCameraGivesNumbersThatRebuildItsRotation)
{
    // Within 1e-6 of pi the general formulas divide by sin b, which vanishes.
    for (double gap : {0.0, 1e-8, 5e-7}) {
        double rot[3][3], back[3][3], wa, wb, wc;
        arGetRot(0.0, kPi - gap, 2.0, rot);
        arGetAngle(rot, &wa, &wb, &wc);
        ASSERT_TRUE(std::isfinite(wa) && std::isfinite(wb) && std::isfinite(wc)) << gap;
        // Exact equality, even for a gap of 5e-7: this close to pi, b is snapped to pi itself and
        // not merely approximated.
        EXPECT_EQ(wb, kPi);
        arGetRot(wa, wb, wc, back);
        // Snapping b loses the gap, so the rebuilt matrix is off by about sin(gap), at most 5e-7
        // here. The tolerance of 1e-6 allows for just that.
        EXPECT_LE(maxDifference(back, rot), 1e-6) << "facing";
    }
    // A half turn about x. In these angles it is (0, pi, pi): Ry(pi) = diag(-1, 1, -1) times
    // Rz(pi) = diag(-1, -1, 1) gives diag(1, -1, -1).
    double upright[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, back[3][3], wa, wb, wc;
    arGetAngle(upright, &wa, &wb, &wc);
    arGetRot(wa, wb, wc, back);
    EXPECT_LE(maxDifference(back, upright), 1e-12) << "upright";
}

TEST(PoseAngles, CosineOfTheTiltIsClampedInTheCallersMatrix)
{
    // An entry slightly above 1, as rounding can leave it, lies outside the domain of acos and
    // would give NaN. The clamped value is written back, so callers must expect arGetAngle to
    // change their matrix.
    double rot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1.0000001}}, wa, wb, wc;
    arGetAngle(rot, &wa, &wb, &wc);
    EXPECT_EQ(rot[2][2], 1.0);
    EXPECT_EQ(wb, 0.0);
    rot[2][2] = -1.0000001;
    arGetAngle(rot, &wa, &wb, &wc);
    EXPECT_EQ(rot[2][2], -1.0);
}

TEST(PoseAngles, ProjectionMatrixIsCameraTimesPose)
{
    ARParam camera = ourCamera();
    double (*cpara)[4] = camera.mat;
    double trans[3] = {10.0, -20.0, 600.0};
    double identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    double plain[3][4], through_identity[3][4], rot[3][3];
    arGetNewMatrix(0.3, 2.5, -1.0, trans, nullptr, cpara, plain);
    arGetNewMatrix(0.3, 2.5, -1.0, trans, identity, cpara, through_identity);
    arGetRot(0.3, 2.5, -1.0, rot);
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 4; i++) {
            double expected = 0.0;
            // Columns 0 to 2 are camera times rotation, column 3 is camera times translation.
            // cpara[j][3] is not added, so this expectation suits a camera whose fourth column is
            // zero.
            for (int k = 0; k < 3; k++) expected += cpara[j][k] * (i < 3 ? rot[k][i] : trans[k]);
            EXPECT_NEAR(plain[j][i], expected, 1e-9) << j << i;
            // Multiplying by ones and adding zeros changes no finite value, so passing the
            // identity must match passing nullptr exactly.
            EXPECT_EQ(through_identity[j][i], plain[j][i]) << j << i;
        }
    }
}

// Model points and their exact images for a pose, with optional noise.
struct PointSet {
    std::vector<std::array<double, 3>> model;
    std::vector<std::array<double, 2>> image;
    // Relies on std::array<double, 3> being three adjacent doubles, so the vector's storage reads
    // as rows of a C array. The pointer is good only until the vector grows.
    double (*modelData())[3] { return reinterpret_cast<double(*)[3]>(model.data()); }
    double (*imageData())[2] { return reinterpret_cast<double(*)[2]>(image.data()); }
    int size() const { return static_cast<int>(model.size()); }
};

// Draws x and y within 60 of the origin, moves the point by pose into camera coordinates, applies
// cpara and divides by h[2]. The same seed and arguments give the same set; the pose must keep the
// points off h[2] = 0.
PointSet projectedPoints(const double cpara[3][4], const double pose[3][4], int count,
                         double noise, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coordinate(-60.0, 60.0);
    // A normal distribution needs a positive deviation, so 1.0 stands in when noise is 0; nothing
    // is drawn from it then.
    std::normal_distribution<double> error(0.0, noise > 0 ? noise : 1.0);
    PointSet set;
    for (int n = 0; n < count; n++) {
        // Points 0, 3, 6 and so on are raised by 15, so the set is not planar: of four points, the
        // first and last are lifted.
        const std::array<double, 3> p = {coordinate(rng), coordinate(rng), n % 3 == 0 ? 15.0 : 0.0};
        double h[3];
        for (int j = 0; j < 3; j++) {
            double c[3];
            for (int k = 0; k < 3; k++) c[k] = pose[k][0] * p[0] + pose[k][1] * p[1] + pose[k][2] * p[2] + pose[k][3];
            h[j] = cpara[j][0] * c[0] + cpara[j][1] * c[1] + cpara[j][2] * c[2] + cpara[j][3];
        }
        std::array<double, 2> q = {h[0] / h[2], h[1] / h[2]};
        // Noise comes from the same generator as the coordinates, so sets with and without noise
        // share a seed but part after the first model point.
        if (noise > 0) {
            q[0] += error(rng);
            q[1] += error(rng);
        }
        set.model.push_back(p);
        set.image.push_back(q);
    }
    return set;
}

// Mean squared distance between the points' images and their projections
// through cpara at (rot | trans), computed directly.
double meanSquaredError(const double rot[3][3], const double trans[3], const double cpara[3][4],
                        const PointSet &points)
{
    double sum = 0.0;
    for (int i = 0; i < points.size(); i++) {
        const double *v = points.model[i].data();
        double c[3], h[3];
        for (int j = 0; j < 3; j++) c[j] = rot[j][0] * v[0] + rot[j][1] * v[1] + rot[j][2] * v[2] + trans[j];
        for (int j = 0; j < 3; j++) h[j] = cpara[j][0] * c[0] + cpara[j][1] * c[1] + cpara[j][2] * c[2] + cpara[j][3];
        const double dx = points.image[i][0] - h[0] / h[2], dy = points.image[i][1] - h[1] / h[2];
        sum += dx * dx + dy * dy;
    }
    // The mean is per point, not per coordinate: one point 2 px off in x alone gives 4. An empty
    // set would give 0 / 0, so callers need at least one point.
    return sum / points.size();
}

// The searches get the true translation and a rotation that startFrom has turned away from truth,
// so with exact images the error can fall to zero.
class PoseSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = ourCamera();
        cpara = camera.mat;
        PoseDescription spec;
        spec.distance = 700;
        spec.tilt_deg = 35;
        spec.tilt_axis_deg = 20;
        spec.rotation_deg = 70;
        spec.offset_x = 60;
        buildPose(camera, spec, pose);
        for (int j = 0; j < 3; j++) {
            trans[j] = pose[j][3];
            for (int i = 0; i < 3; i++) truth[j][i] = pose[j][i];
        }
    }
    // The true rotation turned by (da, db, dc) in angle space.
    void startFrom(double da, double db, double dc, double rot[3][3])
    {
        // arGetAngle may clamp an entry of the matrix it is given, so it works on a copy and truth
        // stays as the reference.
        double copy[3][3], a, b, c;
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 3; i++) copy[j][i] = truth[j][i];
        arGetAngle(copy, &a, &b, &c);
        arGetRot(a + da, b + db, c + dc, rot);
    }
    ARParam camera;
    double (*cpara)[4] = nullptr;
    double pose[3][4], trans[3], truth[3][3];
};

// Staying put is always among the candidates, so the search never ends worse
// than it started, and what it reports is the error of the rotation it leaves.
TEST_F(PoseSearch, ReportsTheErrorOfItsRotationAndNeverEndsWorseThanItStarted)
{
    const double starts[][3] = {{0, 0, 0}, {0.3, -0.2, 0.1}, {-0.6, 0.4, 0.9}, {1.5, 1.0, -1.2}};
    for (double noise : {0.0, 0.7}) {
        PointSet points = projectedPoints(cpara, pose, 9, noise, 3);
        for (const auto &s : starts) {
            double rot[3][3];
            startFrom(s[0], s[1], s[2], rot);
            // Must be taken before the search, which overwrites rot with its result.
            const double start_err = meanSquaredError(rot, trans, cpara, points);
            const double err =
                arModifyMatrix(rot, trans, cpara, points.modelData(), points.imageData(), points.size());
            // The tolerance is absolute near zero and relative for large errors: an error of 1000
            // allows about 1e-6.
            EXPECT_NEAR(err, meanSquaredError(rot, trans, cpara, points), 1e-9 * (1.0 + err))
                << noise << " " << s[0];
            // The search rebuilds rot from angles even when it stays put, so rounding can raise
            // the error slightly. The added 1e-12 matters when starting from the truth without
            // noise, where the relative slack is next to nothing.
            EXPECT_LE(err, start_err * (1.0 + 1e-9) + 1e-12) << noise << " " << s[0];
        }
    }
}

TEST_F(PoseSearch, FindsTheTrueRotationWithinItsReach)
{
    PointSet points = projectedPoints(cpara, pose, 4, 0.0, 5);
    double rot[3][3];
    startFrom(0.0, 0.0, 0.0, rot);
    EXPECT_LT(arModifyMatrix(rot, trans, cpara, points.modelData(), points.imageData(), 4), 1e-12);
    EXPECT_LE(maxDifference(rot, truth), 1e-9) << "from the truth";

    // 8.6 degrees off in each angle: the step shrinks only when it stops
    // paying, so ten iterations get within a fraction of a degree.
    startFrom(0.15, -0.1, 0.1, rot);
    const double err = arModifyMatrix(rot, trans, cpara, points.modelData(), points.imageData(), 4);
    EXPECT_LT(err, 0.1);
    // An entry difference of 5e-3 corresponds to a turn of roughly 0.3 degrees.
    EXPECT_LE(maxDifference(rot, truth), 5e-3) << "from nearby";
}

TEST_F(PoseSearch, WithoutPointsTheRotationIsOnlyRebuiltFromItsAngles)
{
    double rot[3][3], expected[3][3], a, b, c;
    startFrom(0.2, 0.1, -0.3, rot);
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) expected[j][i] = rot[j][i];
    // The same two calls the search is expected to make, which is why the comparison can be exact.
    arGetAngle(expected, &a, &b, &c);
    arGetRot(a, b, c, expected);
    // C++ has no arrays of length zero, so one unused row is passed with a count of 0.
    double vertex[1][3] = {}, pos2d[1][2] = {};
    EXPECT_EQ(arModifyMatrix(rot, trans, cpara, vertex, pos2d, 0), 0.0);
    expectBitwiseEqual(rot, expected);

    // All matrices are zero: without points they must not affect the result. The repeated
    // startFrom gives the same start, so expected still applies.
    ARSParam stereo{};
    startFrom(0.2, 0.1, -0.3, rot);
    EXPECT_EQ(arsModifyMatrix(rot, trans, &stereo, vertex, pos2d, 0, vertex, pos2d, 0), 0.0);
    expectBitwiseEqual(rot, expected);
}

TEST_F(PoseSearch, StereoWithOneCameraEmptyIsTheSingleCameraSearch)
{
    PointSet points = projectedPoints(cpara, pose, 6, 0.5, 7);
    ARSParam stereo{};
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) {
            stereo.matL[j][i] = cpara[j][i];
            // Adding 7 to column 2 in all three rows makes no realistic camera. matR only has to
            // differ from matL, so that a search using the wrong matrix gives another result.
            stereo.matR[j][i] = cpara[j][i] + (i == 2 ? 7.0 : 0.0);
            // With the identity between the cameras, the right one sees the same coordinates as
            // the left, so a right-only search reduces to a single search through matR.
            stereo.matL2R[j][i] = i == j ? 1.0 : 0.0;
        }
    double none[1][3] = {}, none2d[1][2] = {};

    double single[3][3], twin[3][3];
    // Both searches overwrite their rotation, so each gets its own copy of the same start.
    startFrom(0.1, 0.1, 0.1, single);
    startFrom(0.1, 0.1, 0.1, twin);
    const double single_err = arModifyMatrix(single, trans, stereo.matL, points.modelData(), points.imageData(), 6);
    const double left_err = arsModifyMatrix(twin, trans, &stereo, points.modelData(), points.imageData(), 6,
                                            none, none2d, 0);
    EXPECT_EQ(left_err, single_err);
    expectBitwiseEqual(twin, single);

    startFrom(0.1, 0.1, 0.1, single);
    startFrom(0.1, 0.1, 0.1, twin);
    const double right_single = arModifyMatrix(single, trans, stereo.matR, points.modelData(), points.imageData(), 6);
    const double right_err = arsModifyMatrix(twin, trans, &stereo, none, none2d, 0, points.modelData(),
                                             points.imageData(), 6);
    EXPECT_EQ(right_err, right_single);
    expectBitwiseEqual(twin, single);
}

TEST_F(PoseSearch, StereoErrorIsTheMeanOverBothCameras)
{
    // The right camera sits 120 mm to the right of the left one.
    ARSParam stereo{};
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) {
            stereo.matL[j][i] = stereo.matR[j][i] = cpara[j][i];
            // A camera 120 mm further right sees the same point 120 mm further left, hence the
            // minus sign. right_pose below applies the same shift to make the right images.
            stereo.matL2R[j][i] = (i == j ? 1.0 : 0.0) + (j == 0 && i == 3 ? -120.0 : 0.0);
        }
    double right_pose[3][4];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) right_pose[j][i] = pose[j][i] + (j == 0 && i == 3 ? -120.0 : 0.0);
    PointSet right = projectedPoints(cpara, right_pose, 3, 0.0, 11);

    // The marker origin does not move with the rotation: 2 px off there stays 4 px^2.
    PointSet left = projectedPoints(cpara, pose, 1, 0.0, 13);
    left.model[0] = {0.0, 0.0, 0.0};
    left.image[0] = {cpara[0][0] * trans[0] / trans[2] + cpara[0][2] + 2.0,
                     cpara[1][1] * trans[1] / trans[2] + cpara[1][2]};

    double rot[3][3];
    startFrom(0.0, 0.0, 0.0, rot);
    const double err = arsModifyMatrix(rot, trans, &stereo, left.modelData(), left.imageData(), 1,
                                       right.modelData(), right.imageData(), 3);
    // The left point contributes 4 and the three right ones 0, so the mean over points is 4 / 4 =
    // 1. Averaging the two cameras' own means would give (4 + 0) / 2 = 2.
    EXPECT_NEAR(err, 1.0, 1e-9);
    // The left residual is the same for every rotation, so it cannot pull the search away from the
    // truth, where the right points fit exactly.
    EXPECT_LE(maxDifference(rot, truth), 1e-9) << "stereo";
}

}  // namespace
}  // namespace velmora

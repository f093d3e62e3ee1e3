// ArUco from OpenCV's contrib module: detectMarkers on the grey frame with
// DICT_4X4_50, then solvePnP with SOLVEPNP_IPPE_SQUARE on the four corners
// of id 7.
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cstdio>
#include <vector>

#include "trackers.h"

namespace peers {
namespace {

constexpr int kMarkerId = 7;
constexpr int kCells = 6;            // 4 x 4 bits inside a one-cell black border
constexpr int kCellPixels = 10;      // drawing resolution per cell; any size samples alike
constexpr int kBlackBelow = 128;     // a drawn cell darker than this is black

// Drawing and detection both take their dictionary from here, so the printed marker and the search
// cannot drift apart.
cv::Ptr<cv::aruco::Dictionary> dictionary()
{
    return cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
}

// The camera the frames are rendered with, in OpenCV's form: the same
// pinhole, no distortion.
cv::Matx33d cameraMatrix()
{
    const ARParam camera = velmora::ourCamera();
    // Only the left 3 x 3 part of the 3 x 4 camera matrix is passed on; the fourth column is
    // dropped.
    return {camera.mat[0][0], camera.mat[0][1], camera.mat[0][2],
            camera.mat[1][0], camera.mat[1][1], camera.mat[1][2],
            0.0,              0.0,              1.0};
}

// The marker's corners in its own plane, in the order detectMarkers gives
// them (top-left, top-right, bottom-right, bottom-left) and that
// SOLVEPNP_IPPE_SQUARE requires. Its axes (x right, y up) are ours, and so
// is its corner order.
std::vector<cv::Point3d> markerCorners()
{
    // The model is centred on the origin and measured in the unit of kMarkerWidth, so solvePnP
    // returns the translation to the marker's centre in that same unit.
    const double h = kMarkerWidth / 2;
    return {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
}

void keepPose(const cv::Vec3d &rvec, const cv::Vec3d &tvec, Sighting &sighting)
{
    // solvePnP gives the rotation as an axis-angle vector; Rodrigues expands it to the 3 x 3 part
    // of the pose, and tvec becomes the fourth column. No axis is flipped, since the model corners
    // already use our axes.
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) sighting.pose[r][c] = rotation(r, c);
        sighting.pose[r][3] = tvec[r];
    }
    sighting.has_pose = true;
}

// Dictionary, parameters, camera and model are built once in the constructor, which keeps their
// cost out of the times that track reports.
class ArucoTracker : public Tracker {
public:
    explicit ArucoTracker(bool subpix)
        : subpix_(subpix), dictionary_(dictionary()), parameters_(cv::aruco::DetectorParameters::create()),
          camera_(cameraMatrix()), model_(markerCorners())
    {
        if (subpix) parameters_->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
    }
    std::string name() const override { return subpix_ ? "ArUco, subpix" : "ArUco"; }
    MarkerKind marker() const override { return MarkerKind::Aruco; }

    Sighting track(const Frame &frame) override
    {
        Sighting sighting;
        // This Mat is only a header over the frame's own bytes: nothing is copied, and rows must
        // be packed at one byte per pixel. The const_cast is there because the constructor takes a
        // non-const pointer.
        const cv::Mat grey(frame.rgb.height, frame.rgb.width, CV_8UC1, const_cast<uint8_t *>(frame.grey.data()));
        std::vector<std::vector<cv::Point2f>> corners;
        std::vector<int> ids;
        const Clock::time_point start = Clock::now();
        cv::aruco::detectMarkers(grey, dictionary_, corners, ids, parameters_);
        const int found = findOurs(ids, sighting);
        const Clock::time_point detected = Clock::now();
        // ids and corners run in parallel, so the index found among the ids also picks the
        // corners. If the solver fails, keepPose is not called, but the sighting still counts as
        // found.
        if (found >= 0) {
            cv::Vec3d rvec, tvec;
            if (cv::solvePnP(model_, corners[found], camera_, cv::noArray(), rvec, tvec, false,
                             cv::SOLVEPNP_IPPE_SQUARE))
                keepPose(rvec, tvec, sighting);
        }
        // The clock is read before the corners are copied, so total_s holds detection and pose but
        // not this bookkeeping.
        const Clock::time_point posed = Clock::now();
        if (found >= 0)
            for (int k = 0; k < 4; k++) sighting.corners[k] = {corners[found][k].x, corners[found][k].y};
        sighting.detect_s = secondsBetween(start, detected);
        sighting.total_s = secondsBetween(start, posed);
        return sighting;
    }

private:
    // Index of the first report of our id, or -1; every other report is false.
    static int findOurs(const std::vector<int> &ids, Sighting &sighting)
    {
        int found = -1;
        // The first match wins and later ones count as other reports: ids 3, 7, 7 give index 1
        // and, as found subtracts 1 from 3, two other reports.
        for (size_t i = 0; i < ids.size(); i++)
            if (ids[i] == kMarkerId && found < 0) found = static_cast<int>(i);
        sighting.found = found >= 0;
        sighting.other_reports = static_cast<int>(ids.size()) - sighting.found;
        return found;
    }

    bool subpix_;
    cv::Ptr<cv::aruco::Dictionary> dictionary_;
    cv::Ptr<cv::aruco::DetectorParameters> parameters_;
    cv::Matx33d camera_;
    std::vector<cv::Point3d> model_;
};

}  // namespace

bool arucoMarker(PrintedMarker &marker)
{
    cv::Mat drawn;
    // The drawing is 6 x 10 = 60 pixels a side, with a border one cell wide.
    cv::aruco::drawMarker(dictionary(), kMarkerId, kCells * kCellPixels, drawn, 1);
    marker.design.cells = kCells;
    marker.design.picture.clear();
    marker.fills_square = true;
    for (int row = 0; row < kCells; row++)
        for (int column = 0; column < kCells; column++) {
            // Each cell is sampled at its middle, away from the cell edges: row 2, column 3 reads
            // pixel row 25, column 35.
            const uint8_t value = drawn.at<uint8_t>(row * kCellPixels + kCellPixels / 2,
                                                    column * kCellPixels + kCellPixels / 2);
            const bool border = row == 0 || column == 0 || row == kCells - 1 || column == kCells - 1;
            // A light cell in the outer ring ends the drawing at once, leaving the picture partly
            // filled, so a caller must not use the design after false.
            if (border && value >= kBlackBelow) {
                std::fprintf(stderr, "ArUco: marker %d is drawn without a one-cell black border\n", kMarkerId);
                return false;
            }
            const uint8_t level = value < kBlackBelow ? 0 : 255;
            marker.design.picture.push_back({level, level, level});
        }
    return true;
}

std::unique_ptr<Tracker> makeAruco(bool subpix)
{
    // The thread count is a process-wide OpenCV setting, not a property of the tracker returned.
    cv::setNumThreads(1);   // one thread, as for every system here
    return std::make_unique<ArucoTracker>(subpix);
}

}  // namespace peers

namespace peers {
namespace {

// Unlike ArucoTracker, this one takes the camera from each frame and reports markers of every id.
class ArucoBusy : public BusyTracker {
public:
    explicit ArucoBusy(int threads)
        : threads_(threads), dictionary_(dictionary()), parameters_(cv::aruco::DetectorParameters::create()),
          model_(markerCorners())
    {
    }
    std::string name() const override
    {
        return threads_ == 0 ? "ArUco, its threads" : "ArUco, " + std::to_string(threads_) + " thread";
    }
    MarkerKind marker() const override { return MarkerKind::Aruco; }

    Reports track(const BusyFrame &frame) override
    {
        // Set before the clock starts, on every frame, because the setting is global and track
        // puts it back to 1 when it ends.
        cv::setNumThreads(threads_ == 0 ? -1 : threads_);   // -1: OpenCV's default
        const cv::Matx33d camera(frame.camera.fx, 0.0, frame.camera.cx, 0.0, frame.camera.fy, frame.camera.cy,
                                 0.0, 0.0, 1.0);
        Reports reports;
        const cv::Mat grey(frame.rgb.height, frame.rgb.width, CV_8UC1, const_cast<uint8_t *>(frame.grey.data()));
        std::vector<std::vector<cv::Point2f>> corners;
        std::vector<int> ids;
        const Clock::time_point start = Clock::now();
        cv::aruco::detectMarkers(grey, dictionary_, corners, ids, parameters_);
        for (const auto &c : corners) {
            cv::Vec3d rvec, tvec;
            // A marker is reported only if its pose can be solved, though the pose itself is
            // dropped. The centre is the midpoint of opposite corners 0 and 2: (100, 100) and
            // (140, 120) give (120, 110).
            if (cv::solvePnP(model_, c, camera, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE_SQUARE))
                reports.centres.push_back({(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2});
        }
        // The time covers detection and the pose of every marker, so it grows with the number
        // found.
        reports.seconds = secondsBetween(start, Clock::now());
        // Back to one thread, so that a single-threaded tracker run later in this process is not
        // timed with this one's count.
        cv::setNumThreads(1);
        return reports;
    }

private:
    int threads_;
    cv::Ptr<cv::aruco::Dictionary> dictionary_;
    cv::Ptr<cv::aruco::DetectorParameters> parameters_;
    std::vector<cv::Point3d> model_;
};

}  // namespace

std::unique_ptr<BusyTracker> makeArucoBusy(int threads)
{
    return std::make_unique<ArucoBusy>(threads);
}

}  // namespace peers

// AprilTag 3: apriltag_detector_detect on the grey frame with tag36h11, one
// thread, then estimate_tag_pose on the detection of id 0.
#include <apriltag/apriltag.h>
#include <apriltag/apriltag_pose.h>
#include <apriltag/common/image_u8.h>
#include <apriltag/common/matd.h>
#include <apriltag/tag36h11.h>

#include <cstdio>
#include <cstdlib>

#include "trackers.h"

namespace peers {
namespace {

constexpr int kTagId = 0;
constexpr int kBlackBelow = 128;   // a drawn cell darker than this is black

// The tag's frame has x right, y down and z into the tag; ours has y up and z
// out of the marker. The same point in both: (x, y, z) ours = (x, -y, -z) theirs.
constexpr double kAxisSign[3] = {1.0, -1.0, -1.0};

// Detections give the corners counter-clockwise in the image from the tag's
// bottom-left one; truth corner k (top-left first, clockwise) is theirs 3 - k.
constexpr int kTheirCorner[4] = {3, 2, 1, 0};

// Their image coordinates put pixel (0, 0) over [0, 1] x [0, 1], ours over
// [-0.5, 0.5] x [-0.5, 0.5]: measured on these clean frames, their corners sit
// (+0.5, +0.5) px from the truth, and nowhere else. Their corners are moved
// back by this, and our principal point is given to them moved on by it.
constexpr double kTheirPixelShift = 0.5;

// Debian's library does not export matd_destroy. A matd_t holds its numbers
// in a flexible array member, so the matrix is one allocation, which free releases.
void freeMatrix(matd_t *matrix) { std::free(matrix); }

void keepPose(const apriltag_pose_t &pose, Sighting &sighting)
{
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) sighting.pose[r][c] = MATD_EL(pose.R, r, c) * kAxisSign[c];
        sighting.pose[r][3] = MATD_EL(pose.t, r, 0);
    }
    sighting.has_pose = true;
}

// A tag36h11 detector, owned.
class Detector {
public:
    Detector(int decimate, int threads) : family_(tag36h11_create()), detector_(apriltag_detector_create())
    {
        apriltag_detector_add_family(detector_, family_);
        detector_->quad_decimate = static_cast<float>(decimate);
        detector_->nthreads = threads;
    }
    ~Detector()
    {
        apriltag_detector_destroy(detector_);
        tag36h11_destroy(family_);
    }
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;

    zarray_t *detect(image_u8_t *image) { return apriltag_detector_detect(detector_, image); }

private:
    apriltag_family_t *family_;
    apriltag_detector_t *detector_;
};

class AprilTagTracker : public Tracker {
public:
    explicit AprilTagTracker(int decimate) : decimate_(decimate), detector_(decimate, 1) {}

    std::string name() const override { return "AprilTag, decimate " + std::to_string(decimate_); }
    MarkerKind marker() const override { return MarkerKind::AprilTag; }

    Sighting track(const Frame &frame) override
    {
        Sighting sighting;
        image_u8_t image = {frame.rgb.width, frame.rgb.height, frame.rgb.width,
                            const_cast<uint8_t *>(frame.grey.data())};
        const Clock::time_point start = Clock::now();
        zarray_t *detections = detector_.detect(&image);
        apriltag_detection_t *ours = findOurs(detections, sighting);
        const Clock::time_point detected = Clock::now();
        if (ours != nullptr) estimatePose(ours, sighting);
        const Clock::time_point posed = Clock::now();
        if (ours != nullptr)
            for (int k = 0; k < 4; k++) {
                const double *p = ours->p[kTheirCorner[k]];
                sighting.corners[k] = {p[0] - kTheirPixelShift, p[1] - kTheirPixelShift};
            }
        apriltag_detections_destroy(detections);
        sighting.detect_s = secondsBetween(start, detected);
        sighting.total_s = secondsBetween(start, posed);
        return sighting;
    }

private:
    // The first detection of our id, or null; every other detection is false.
    static apriltag_detection_t *findOurs(zarray_t *detections, Sighting &sighting)
    {
        apriltag_detection_t *ours = nullptr;
        const int count = zarray_size(detections);
        for (int i = 0; i < count; i++) {
            apriltag_detection_t *detection;
            zarray_get(detections, i, &detection);
            if (detection->id == kTagId && ours == nullptr) ours = detection;
        }
        sighting.found = ours != nullptr;
        sighting.other_reports = count - sighting.found;
        return ours;
    }

    static void estimatePose(apriltag_detection_t *detection, Sighting &sighting)
    {
        const ARParam camera = velmora::ourCamera();
        // tagsize in mm gives the translation in mm.
        apriltag_detection_info_t info = {detection, kMarkerWidth, camera.mat[0][0], camera.mat[1][1],
                                          camera.mat[0][2] + kTheirPixelShift, camera.mat[1][2] + kTheirPixelShift};
        apriltag_pose_t pose = {nullptr, nullptr};
        estimate_tag_pose(&info, &pose);
        if (pose.R != nullptr && pose.t != nullptr) keepPose(pose, sighting);
        freeMatrix(pose.R);
        freeMatrix(pose.t);
    }

    int decimate_;
    Detector detector_;
};

// The family's drawing of the tag: a white ring, then the black square of
// width_at_border cells with the data inside.
bool drawnBlackSquare(apriltag_family_t *family, velmora::MarkerDesign &design)
{
    image_u8_t *drawn = apriltag_to_image(family, kTagId);
    const int side = family->width_at_border;
    const int start = (family->total_width - side) / 2;
    bool bordered = !family->reversed_border;
    design.cells = side;
    design.picture.clear();
    for (int row = 0; row < side; row++)
        for (int column = 0; column < side; column++) {
            const uint8_t value = drawn->buf[(start + row) * drawn->stride + start + column];
            const bool border = row == 0 || column == 0 || row == side - 1 || column == side - 1;
            if (border && value >= kBlackBelow) bordered = false;
            const uint8_t level = value < kBlackBelow ? 0 : 255;
            design.picture.push_back({level, level, level});
        }
    image_u8_destroy(drawn);
    return bordered;
}

}  // namespace

bool aprilTagMarker(PrintedMarker &marker)
{
    apriltag_family_t *family = tag36h11_create();
    const bool bordered = drawnBlackSquare(family, marker.design);
    tag36h11_destroy(family);
    marker.fills_square = true;
    if (!bordered) std::fprintf(stderr, "AprilTag: tag36h11 is drawn without a black border ring\n");
    return bordered;
}

std::unique_ptr<Tracker> makeAprilTag(int decimate)
{
    return std::make_unique<AprilTagTracker>(decimate);
}

}  // namespace peers

namespace peers {
namespace {

constexpr int kBusyDecimate = 2;   // the faster of the two settings on every set

class AprilTagBusy : public BusyTracker {
public:
    explicit AprilTagBusy(int threads) : threads_(threads), detector_(kBusyDecimate, threads) {}

    std::string name() const override
    {
        return "AprilTag, decimate 2, " + std::to_string(threads_) + (threads_ == 1 ? " thread" : " threads");
    }
    MarkerKind marker() const override { return MarkerKind::AprilTag; }

    Reports track(const BusyFrame &frame) override
    {
        Reports reports;
        image_u8_t image = {frame.rgb.width, frame.rgb.height, frame.rgb.width,
                            const_cast<uint8_t *>(frame.grey.data())};
        const Clock::time_point start = Clock::now();
        zarray_t *detections = detector_.detect(&image);
        for (int i = 0; i < zarray_size(detections); i++) {
            apriltag_detection_t *detection;
            zarray_get(detections, i, &detection);
            apriltag_detection_info_t info = {detection, kMarkerWidth, frame.camera.fx, frame.camera.fy,
                                              frame.camera.cx + kTheirPixelShift,
                                              frame.camera.cy + kTheirPixelShift};
            apriltag_pose_t pose = {nullptr, nullptr};
            estimate_tag_pose(&info, &pose);
            if (pose.R != nullptr && pose.t != nullptr)
                reports.centres.push_back({detection->c[0] - kTheirPixelShift, detection->c[1] - kTheirPixelShift});
            freeMatrix(pose.R);
            freeMatrix(pose.t);
        }
        apriltag_detections_destroy(detections);
        reports.seconds = secondsBetween(start, Clock::now());
        return reports;
    }

private:
    int threads_;
    Detector detector_;
};

}  // namespace

std::unique_ptr<BusyTracker> makeAprilTagBusy(int threads)
{
    return std::make_unique<AprilTagBusy>(threads);
}

}  // namespace peers

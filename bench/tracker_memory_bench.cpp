// What trackers cost in resident memory: one tracker at 640 x 480 and at
// 3840 x 2160, eight trackers at 640 x 480 (each with its templates, and all
// sharing one store), and the specified functions' default tracker for
// comparison. Each figure is measured in a child process of its own, from the
// child's resident size before the trackers are made to its size after a few
// detections of a rendered frame, so that no measurement inherits the memory
// another one left to the allocator. Prints a table; times nothing.
#include <AR/ar.h>
#include <AR/tracker.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "render.h"
#include "sample_scene.h"
#include "tracker_testing.h"

namespace {

using velmora::RgbImage;

constexpr int kDetections  = 5;   // a tracker's buffers reach their size on the first
constexpr int kTemplates   = 5;   // our sample patterns
constexpr int kBigTrackers = 8;

long residentBytes()
{
    long size = 0, resident = 0;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Our lens on a sensor of width x height, principal point in the middle.
ARParam cameraOfSize(int width, int height)
{
    ARParam camera     = velmora::ourCamera();
    const double scale = width / 640.0;
    camera.xsize       = width;
    camera.ysize       = height;
    camera.mat[0][0] *= scale;
    camera.mat[1][1] *= scale;
    camera.mat[0][2] = camera.dist_factor[0] = width / 2.0;
    camera.mat[1][2] = camera.dist_factor[1] = height / 2.0;
    return camera;
}

// Four of our markers across a frame of the camera's size, up to half its height.
RgbImage markersFrame(const ARParam &camera)
{
    std::vector<velmora::PlacedMarker> placed;
    const double sides[] = {0.1, 0.2, 0.3, 0.5}, centres[] = {0.15, 0.4, 0.75, 1.3};
    for (int k = 0; k < 4; k++) {
        velmora::PlacedMarker m;
        m.design                            = velmora::gridDesign(0x0660);
        const velmora::PoseDescription spec = {
            camera.mat[0][0] * m.width / (sides[k] * camera.ysize), 0,  0, 0,
            centres[k] * camera.ysize - camera.mat[0][2],           0.0};
        velmora::buildPose(camera, spec, m.pose);
        placed.push_back(m);
    }
    velmora::RenderOptions options;
    options.supersample = 1;
    options.noise_sigma = 4.0;
    return velmora::renderMarkers(camera, placed, options).image;
}

struct Scene {
    ARParam camera;
    RgbImage frame;
    int area_max;   // the default, scaled to the frame as velmora-track does
};

Scene sceneOfSize(int width, int height)
{
    Scene s{cameraOfSize(width, height), {}, 0};
    s.frame    = markersFrame(s.camera);
    s.area_max = static_cast<int>(100000LL * width * height / (640 * 480));
    return s;
}

std::vector<std::string> templateFiles()
{
    std::vector<std::string> files;
    for (const char *name : velmora::kSamplePatterns) files.push_back(velmora::dataFile(name));
    return files;
}

// A tracker for the scene, with the templates of its own or the shared store.
velmora::TrackerPtr trackerFor(const Scene &scene, ARPatternStore *shared)
{
    velmora::TrackerPtr t(arTrackerCreate());
    ARTrackerSettings s;
    arTrackerDefaultSettings(&s);
    s.areaMax = scene.area_max;
    arTrackerSetSettings(t.get(), &s);
    arTrackerSetCamera(t.get(), &scene.camera);
    if (shared != nullptr) {
        arTrackerUsePatternStore(t.get(), shared);
    } else {
        for (const std::string &file : templateFiles()) arTrackerLoadPattern(t.get(), file.c_str());
    }
    return t;
}

int detectSome(ARTracker *t, const Scene &scene)
{
    const ARTrackerFrame frame = velmora::rgbFrame(scene.frame);
    int found                  = 0;
    for (int i = 0; i < kDetections; i++) {
        ARMarkerInfo *markers;
        if (arTrackerDetect(t, &frame, &markers, &found) != AR_TRACKER_OK) return -1;
    }
    return found;
}

// Runs measure in a child process and prints how much its resident size grew
// up to the moment measure reads it into `after`, before it frees anything.
void report(const char *what, const std::function<int(long &after)> &measure)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const long before = residentBytes();
        long after        = before;
        const int markers = measure(after);
        std::printf("%-52s %9.2f MB  (%d markers found)\n", what, (after - before) / 1048576.0,
                    markers);
        std::fflush(stdout);
        _exit(markers < 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

int trackers(int count, const Scene &scene, bool share, long &after)
{
    velmora::StorePtr store;
    if (share) {
        store.reset(arPatternStoreCreate());
        for (const std::string &file : templateFiles())
            arPatternStoreLoad(store.get(), file.c_str());
    }
    std::vector<velmora::TrackerPtr> all;
    int found = 0;
    for (int i = 0; i < count; i++) {
        all.push_back(trackerFor(scene, store.get()));
        found = detectSome(all.back().get(), scene);
    }
    after = residentBytes();
    return found;
}

// The specified functions on the same frame, with the same templates.
int defaultTracker(Scene &scene, long &after)
{
    for (const std::string &file : templateFiles()) arLoadPatt(file.c_str());
    arInitCparam(&scene.camera);
    arDetectAreaMax = scene.area_max;
    int found       = 0;
    for (int i = 0; i < kDetections; i++) {
        ARMarkerInfo *markers;
        if (arDetectMarker(scene.frame.pixels.data(), 100, &markers, &found) < 0) return -1;
    }
    after = residentBytes();
    return found;
}

}  // namespace

int main()
{
    static_assert(kTemplates == velmora::kSamplePatterns.size(), "our sample patterns");
    Scene vga = sceneOfSize(640, 480), uhd = sceneOfSize(3840, 2160);
    std::printf(
        "Resident memory added, after %d detections of a frame with 4 markers and %d "
        "templates loaded:\n",
        kDetections, kTemplates);
    report("one tracker, 640 x 480", [&](long &after) { return trackers(1, vga, false, after); });
    report("one tracker, 3840 x 2160", [&](long &after) { return trackers(1, uhd, false, after); });
    report("8 trackers, 640 x 480, each its own templates",
           [&](long &after) { return trackers(kBigTrackers, vga, false, after); });
    report("8 trackers, 640 x 480, one shared store",
           [&](long &after) { return trackers(kBigTrackers, vga, true, after); });
    report("specified functions (default tracker), 640 x 480",
           [&](long &after) { return defaultTracker(vga, after); });
    report("specified functions (default tracker), 3840 x 2160",
           [&](long &after) { return defaultTracker(uhd, after); });
    return 0;
}

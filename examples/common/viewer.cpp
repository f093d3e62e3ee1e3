// The start-up, per-frame steps and endings common to both viewers.
#include "viewer.h"

#include <AR/param.h>
#include <AR/videoGStreamer.h>
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "data_files.h"

namespace viewer {
namespace {

// Relative to the working directory, or installed with the program (data_files.h).
constexpr char   kCameraFile[]   = "Data/camera_para.dat";
constexpr int    kThreshold      = 100;    // binarisation threshold of every frame
constexpr double kZoom           = 1.0;    // window pixels per frame pixel
constexpr int    kNoFrameSleepMs = 2;      // pause while capture has delivered nothing yet
constexpr unsigned char kEscape  = 27;

// Empty: the capture layer takes the pipeline from VELMORA_CONFIG or its default.
char vconf[] = "";

// Callbacks that received a frame; the rate is measured from the first of them.
int count = 0;

void cleanup()
{
    arVideoCapStop();
    arVideoClose();
    argCleanup();
}

// Escape prints the frame rate and ends the program; other keys do nothing.
void keyEvent(unsigned char key, int, int)
{
    if (key != kEscape) return;
    std::printf("*** %f (frame/sec)\n", static_cast<double>(count) / arUtilTimer());
    cleanup();
    endViewer(kExitSuccess);
}

}  // namespace

void endViewer(int status)
{
    std::fflush(stdout);
    std::exit(status);
}

void openCamera(int *argc, char **argv, ARParam *cparam)
{
    glutInit(argc, argv);
    if (arVideoOpen(vconf) < 0) endViewer(kExitFailure);   // the capture layer said why
    int xsize, ysize;
    if (arVideoInqSize(&xsize, &ysize) < 0) endViewer(kExitFailure);
    std::printf("Image size (x,y) = (%d,%d)\n", xsize, ysize);

    ARParam wparam;
    // A camera whose numbers overflow at this frame size is as unusable as a
    // file that cannot be read.
    if (arParamLoad(velmora::defaultDataFile(kCameraFile).c_str(), 1, &wparam) < 0 ||
        arParamChangeSize(&wparam, xsize, ysize, cparam) < 0) {
        std::printf("Camera parameter load error !!\n");
        endViewer(kExitFailure);
    }
    arInitCparam(cparam);
    std::printf("*** Camera Parameter ***\n");
    arParamDisp(cparam);
}

void runViewer(ARParam *cparam, ARGMainFunc mainLoop)
{
    argInit(cparam, kZoom, 0, 0, 0, 0);
    arVideoCapStart();
    argMainLoop(nullptr, keyEvent, mainLoop);
    std::abort();   // the event loop does not return
}

ARUint8 *countedFrame()
{
    ARUint8 *frame = arVideoGetImage();
    if (frame == nullptr) {
        arUtilSleep(kNoFrameSleepMs);
        return nullptr;
    }
    if (count == 0) arUtilTimerReset();
    ++count;
    return frame;
}

void detectOrEnd(ARUint8 *frame, ARMarkerInfo **marker_info, int *marker_num)
{
    if (arDetectMarker(frame, kThreshold, marker_info, marker_num) < 0) {
        // Our settings are all valid, so what fails is the frame: it holds more
        // dark regions than labeling can number.
        std::printf("detection failed: too many dark regions in the frame\n");
        cleanup();
        endViewer(kExitFailure);
    }
}

int bestMarker(const ARMarkerInfo *marker_info, int marker_num, int id)
{
    int k = -1;
    for (int j = 0; j < marker_num; ++j) {
        if (marker_info[j].id != id) continue;
        if (k == -1 || marker_info[k].cf < marker_info[j].cf) k = j;
    }
    return k;
}

void startDepth()
{
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
}

void lightMarker()
{
    // w = 0: a direction, not a point; it turns with the marker.
    const GLfloat light_position[] = {100.0f, -200.0f, 200.0f, 0.0f};
    const GLfloat ambi[]           = {0.1f, 0.1f, 0.1f, 0.1f};
    const GLfloat lightZeroColor[] = {0.9f, 0.9f, 0.9f, 0.1f};
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambi);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, lightZeroColor);
}

}  // namespace viewer

// Zorlek: shows the camera image and stands a lit blue cube on the marker that
// carries our one template, wherever the camera sees it.
#include <AR/ar.h>
#include <AR/gsub.h>
#include <AR/videoGStreamer.h>
#include <GL/glut.h>

#include <cstdio>

#include "data_files.h"
#include "viewer.h"

namespace {

// Relative to the working directory, or installed with the program (data_files.h).
constexpr char   kPatternFile[] = "Data/4x4_95.patt";
constexpr double kPatternWidth  = 80.0;                 // side of the marker's black square, mm
constexpr double kCubeSide      = 50.0;                 // mm; the cube stands on the marker plane

int    patt_id;
double patt_center[2] = {0.0, 0.0};
double patt_trans[3][4];

// The cube in the pose of patt_trans, over the camera image.
void draw()
{
    argDrawMode3D();
    argDraw3dCamera(0, 0);
    viewer::startDepth();

    double gl_para[16];
    argConvGlpara(patt_trans, gl_para);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(gl_para);

    viewer::lightMarker();
    const GLfloat mat_flash[]       = {0.0f, 0.0f, 1.0f, 1.0f};
    const GLfloat mat_flash_shiny[] = {50.0f};
    const GLfloat mat_ambient[]     = {0.0f, 0.0f, 1.0f, 1.0f};
    glMaterialfv(GL_FRONT, GL_SPECULAR, mat_flash);
    glMaterialfv(GL_FRONT, GL_SHININESS, mat_flash_shiny);
    glMaterialfv(GL_FRONT, GL_AMBIENT, mat_ambient);

    glMatrixMode(GL_MODELVIEW);
    glTranslatef(0.0f, 0.0f, static_cast<GLfloat>(kCubeSide / 2));
    glutSolidCube(kCubeSide);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
}

// One turn of the event loop: the camera image, then the cube on the best
// match of the template, if any.
void mainLoop()
{
    ARUint8 *dataPtr = viewer::countedFrame();
    if (dataPtr == nullptr) return;
    argDrawMode2D();
    argDispImage(dataPtr, 0, 0);

    ARMarkerInfo *marker_info;
    int marker_num;
    viewer::detectOrEnd(dataPtr, &marker_info, &marker_num);
    arVideoCapNext();

    const int k = viewer::bestMarker(marker_info, marker_num, patt_id);
    if (k != -1) {
        arGetTransMat(&marker_info[k], patt_center, kPatternWidth, patt_trans);
        draw();
    }
    argSwapBuffers();
}

}  // namespace

int main(int argc, char **argv)
{
    ARParam cparam;
    viewer::openCamera(&argc, argv, &cparam);
    patt_id = arLoadPatt(velmora::defaultDataFile(kPatternFile).c_str());
    if (patt_id < 0) {
        std::printf("pattern load error !!\n");
        viewer::endViewer(viewer::kExitFailure);
    }
    viewer::runViewer(&cparam, mainLoop);
}

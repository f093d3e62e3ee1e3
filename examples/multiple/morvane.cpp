// Morvane: tracks every object of the object data file, each by its own
// template, outlines every detected square (red, green where an object's
// template was found) and stands each visible object's solid on its marker.
// While an object stays in view its pose is continued from the last frame.
#include <AR/ar.h>
#include <AR/gsub.h>
#include <AR/videoGStreamer.h>
#include <GL/glut.h>

#include <cstdio>
#include <string>

#include "data_files.h"
#include "object.h"
#include "viewer.h"

namespace {

constexpr GLfloat kOutlineWidth = 6.0f;    // pixels
constexpr GLfloat kSolidLift    = 30.0f;   // every solid stands this far above its marker, mm

// Relative to the working directory, or installed with the program (data_files.h).
char model_name[] = "Data/object_data_mio";

ObjectData_T *object;
int           objectnum = 0;

// The teapot of the first template is red; every other solid is blue.
void setMaterial(int obj_id)
{
    const GLfloat mat_ambient[]         = {0.0f, 0.0f, 1.0f, 1.0f};
    const GLfloat mat_flash[]           = {0.0f, 0.0f, 1.0f, 1.0f};
    const GLfloat mat_ambient_collide[] = {1.0f, 0.0f, 0.0f, 1.0f};
    const GLfloat mat_flash_collide[]   = {1.0f, 0.0f, 0.0f, 1.0f};
    const bool teapot = obj_id == 0;
    glMaterialfv(GL_FRONT, GL_SPECULAR, teapot ? mat_flash_collide : mat_flash);
    glMaterialfv(GL_FRONT, GL_AMBIENT, teapot ? mat_ambient_collide : mat_ambient);
}

// The solid of each template id, sizes in mm.
void drawSolid(int obj_id)
{
    switch (obj_id) {
    case 0: glutSolidTeapot(30.0); break;
    case 1: glutSolidSphere(30.0, 12, 6); break;
    case 2: glutSolidCube(60.0); break;
    case 3: glutSolidCone(60.0, 60.0, 12, 6); break;       // base radius, height
    case 4: glutSolidTorus(30.0, 60.0, 12, 12); break;     // inner, outer radius
    default: glutSolidCube(100.0); break;
    }
}

// One object's solid under the modelview matrix gl_para; leaves the 2D mode
// current, ready for the next object.
void draw_object(int obj_id, double gl_para[16])
{
    argDrawMode3D();
    argDraw3dCamera(0, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(gl_para);

    viewer::lightMarker();
    const GLfloat mat_flash_shiny[] = {50.0f};
    glMaterialfv(GL_FRONT, GL_SHININESS, mat_flash_shiny);
    setMaterial(obj_id);
    glTranslatef(0.0f, 0.0f, kSolidLift);
    drawSolid(obj_id);
    argDrawMode2D();
}

void draw(ObjectData_T *objects, int count)
{
    viewer::startDepth();
    glEnable(GL_LIGHTING);
    for (int i = 0; i < count; ++i) {
        if (!objects[i].visible) continue;
        double gl_para[16];
        argConvGlpara(objects[i].trans, gl_para);
        draw_object(objects[i].id, gl_para);
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
}

// Green outlines over the markers that carry template `id`.
void outlineMarkersOf(int id, ARMarkerInfo *marker_info, int marker_num)
{
    for (int j = 0; j < marker_num; ++j) {
        if (marker_info[j].id != id) continue;
        glColor3f(0.0f, 1.0f, 0.0f);
        argDrawSquare(marker_info[j].vertex, 0, 0);
    }
}

// The object's pose from its best marker: afresh when it was out of view in
// the last frame, continued from its last pose while it stays in view.
void trackObject(ObjectData_T &obj, ARMarkerInfo *marker_info, int marker_num)
{
    outlineMarkersOf(obj.id, marker_info, marker_num);
    const int k = viewer::bestMarker(marker_info, marker_num, obj.id);
    if (k == -1) {
        obj.visible = 0;
        return;
    }
    if (obj.visible == 0) {
        arGetTransMat(&marker_info[k], obj.marker_center, obj.marker_width, obj.trans);
    } else {
        arGetTransMatCont(&marker_info[k], obj.trans, obj.marker_center, obj.marker_width,
                          obj.trans);
    }
    obj.visible = 1;
}

// One turn of the event loop: the camera image, the outlines of all squares,
// the poses of the objects in view and their solids.
void mainLoop()
{
    ARUint8 *dataPtr = viewer::countedFrame();
    if (dataPtr == nullptr) return;
    argDrawMode2D();
    argDispImage(dataPtr, 0, 0);

    glColor3f(1.0f, 0.0f, 0.0f);
    glLineWidth(kOutlineWidth);
    ARMarkerInfo *marker_info;
    int marker_num;
    viewer::detectOrEnd(dataPtr, &marker_info, &marker_num);
    for (int j = 0; j < marker_num; ++j) argDrawSquare(marker_info[j].vertex, 0, 0);
    for (int i = 0; i < objectnum; ++i) trackObject(object[i], marker_info, marker_num);
    arVideoCapNext();

    draw(object, objectnum);
    argSwapBuffers();
}

}  // namespace

int main(int argc, char **argv)
{
    ARParam cparam;
    viewer::openCamera(&argc, argv, &cparam);
    std::string model_file = velmora::defaultDataFile(model_name);
    object = read_ObjData(model_file.data(), &objectnum);
    if (object == nullptr) {
        std::printf("Datos de objeto no cargados del archivo %s\n", model_file.c_str());
        viewer::endViewer(viewer::kExitFailure);
    }
    std::printf("Objectfile num = %d\n", objectnum);
    viewer::runViewer(&cparam, mainLoop);
}

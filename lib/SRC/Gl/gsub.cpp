// The display window: its layout from the camera and zoom, the event loop with
// the program's callbacks, and the switches between 2D drawing in window
// pixels and 3D drawing through the camera's projection.
#include "gsubState.h"

#include <GL/glext.h>
#include <GL/glut.h>

int argDrawMode   = 1;
int argTexmapMode = 1;

namespace gsub {

ARParam gCparam;
double  gl_cpara[16];
double  gl_lpara[16], gl_rpara[16];
int     gl_hmd_flag = 0;
int     gl_hmd_para_flag = 0;
double  gZoom = 1.0;
int     gXsize = 0, gYsize = 0;
int     gMiniXnum = 0, gMiniYnum = 0;
int     gMiniXsize = 0, gMiniYsize = 0;
int     gWinXsize = 0, gWinYsize = 0;
int     gImXsize = 0, gImYsize = 0;
std::array<GLuint, 4> glid{};
int     useTextureRectangle = 0;
GLint   maxRectangleTextureSize = 0;
int     tex1Xsize1 = 1, tex1Xsize2 = 1, tex1Ysize = 1, tex2Xsize = 1, tex2Ysize = 1;
unsigned gDisplayGeneration = 0;

}  // namespace gsub

using namespace gsub;

namespace {

constexpr int kMiniWindowsMax = 8;        // sub-windows the image caches have room for
constexpr int kTwoTextureSplit = 512;     // frames wider than this use two textures
constexpr int kInitialPauseMs = 500;      // lets the window settle before the first frame

int   win = 0;
ARGMouseFunc gMouseFunc = nullptr;
ARGKeyFunc   gKeyFunc = nullptr;
ARGMainFunc  gMainFunc = nullptr;

int powerOfTwoAtLeast(int bound)
{
    int size = 1;
    while (size < bound) size *= 2;
    return size;
}

void limitGrid(int &xwin, int &ywin)
{
    if (xwin * ywin <= kMiniWindowsMax) return;
    if (xwin > kMiniWindowsMax) xwin = kMiniWindowsMax;
    ywin = kMiniWindowsMax / xwin;
}

void layOutWindow(const ARParam &cparam, double zoom, int xwin, int ywin, int hmd_flag)
{
    gl_hmd_flag = hmd_flag;
    gZoom = zoom;
    gImXsize = cparam.xsize;
    gImYsize = cparam.ysize;
    if (hmd_flag) {
        gXsize = kHmdWidth;
        gYsize = kHmdHeight;
    } else {
        gXsize = static_cast<int>(cparam.xsize * zoom);
        gYsize = static_cast<int>(cparam.ysize * zoom);
    }
    gMiniXsize = static_cast<int>(cparam.xsize * zoom * 0.5);
    gMiniYsize = static_cast<int>(cparam.ysize * zoom * 0.5);
    limitGrid(xwin, ywin);
    gMiniXnum = xwin;
    gMiniYnum = ywin;
    gWinXsize = (xwin * gMiniXsize >= gXsize) ? xwin * gMiniXsize : gXsize;
    gWinYsize = gMiniYnum * gMiniYsize + gYsize;
}

// OpenGL counts rows upward from the bottom: row y of the image becomes row
// (ysize - 1) - y of the projection.
void keepCameraWithRowsUp(const ARParam &cparam)
{
    gCparam = cparam;
    for (int i = 0; i < 4; i++) {
        gCparam.mat[1][i] = (gCparam.ysize - 1) * gCparam.mat[2][i] - gCparam.mat[1][i];
    }
    argConvGLcpara(&gCparam, kNear, kFar, gl_cpara);
}

void openWindow(int fullFlag)
{
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH | GLUT_STENCIL);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(gWinXsize, gWinYsize);
    win = glutCreateWindow("");
    if (fullFlag) {
        glutFullScreen();
        gWinXsize = glutGet(GLUT_SCREEN_WIDTH);
        gWinYsize = glutGet(GLUT_SCREEN_HEIGHT);
    }
}

void findRectangleTextures()
{
    useTextureRectangle = 0;
    if (glutExtensionSupported("GL_NV_texture_rectangle")) {
        useTextureRectangle = 1;
        glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE_NV, &maxRectangleTextureSize);
    }
}

// The 2D textures sample their nearest texel and replace the fragment colour;
// the rectangle texture keeps OpenGL's defaults.
void makeTextures()
{
    glGenTextures(static_cast<GLsizei>(glid.size()), glid.data());
    for (GLuint name : {glid[kFrameLeft], glid[kFrameRight], glid[kHalfFrame]}) {
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void sizeTextures()
{
    if (gImXsize > kTwoTextureSplit) {
        tex1Xsize1 = kTwoTextureSplit;
        tex1Xsize2 = powerOfTwoAtLeast(gImXsize - kTwoTextureSplit);
    } else {
        tex1Xsize1 = powerOfTwoAtLeast(gImXsize);
    }
    tex1Ysize = powerOfTwoAtLeast(gImYsize);
    tex2Xsize = powerOfTwoAtLeast(gImXsize / 2);
    tex2Ysize = powerOfTwoAtLeast(gImYsize / 2);
}

void argSetStencil(int flag)
{
    if (flag == 0) {
        glDisable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 0, 0);
    } else {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_EQUAL, flag, flag);
    }
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

// Marks every second row of the main area, starting with its bottom row.
// The lines run through the rows' pixel centres so that each covers exactly
// one row.
void markStencilRows(int value, int first_row)
{
    const float offset = static_cast<float>(gWinYsize - gYsize);
    glStencilFunc(GL_ALWAYS, value, value);
    glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    glBegin(GL_LINES);
    for (int i = first_row; i < gYsize; i += 2) {
        const float y = offset + static_cast<float>(i) + 0.5f;
        glVertex2f(0.0f, y);
        glVertex2f(static_cast<float>(gWinXsize), y);
    }
    glEnd();
}

// Interlaced field mask of a head-mounted display: rows at even distance from
// the bottom of the main area carry 1 (left eye), the others 2 (right eye).
void argInitStencil()
{
    glEnable(GL_STENCIL_TEST);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glLineWidth(1.0f);
    markStencilRows(1, 0);
    markStencilRows(2, 1);
    glStencilFunc(GL_ALWAYS, 0, 0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glDisable(GL_STENCIL_TEST);
}

void clearToBlack()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    argSwapBuffers();
}

// GLUT refuses a null display callback, so a program without a per-frame
// callback gets one that does nothing, and no idle callback at all.
void drawNothing() {}

// The first display event: pause, clear both colour buffers, then hand the
// display and idle events to the program's per-frame callback.
void argInitLoop()
{
    arUtilSleep(kInitialPauseMs);
    argDrawMode2D();
    if (gl_hmd_flag) {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        argInitStencil();
        argSwapBuffers();
    }
    clearToBlack();
    clearToBlack();
    glutKeyboardFunc(gKeyFunc);
    glutMouseFunc(gMouseFunc);
    glutDisplayFunc(gMainFunc != nullptr ? gMainFunc : drawNothing);
    glutIdleFunc(gMainFunc);
}

void loadProjection(const double matrix[16])
{
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(matrix);
}

void draw3dEye(int stencil, const double projection[16])
{
    if (!gl_hmd_flag || !gl_hmd_para_flag) return;
    glViewport(0, gWinYsize - kHmdHeight, kHmdWidth, kHmdHeight);
    argSetStencil(stencil);
    loadProjection(projection);
}

}  // namespace

void argInit(ARParam *cparam, double zoom, int fullFlag, int xwin, int ywin, int hmd_flag)
{
    ++gDisplayGeneration;
    layOutWindow(*cparam, zoom, xwin, ywin, hmd_flag);
    keepCameraWithRowsUp(*cparam);
    openWindow(fullFlag);
    findRectangleTextures();
    gMouseFunc = nullptr;
    gKeyFunc = nullptr;
    gMainFunc = nullptr;
    makeTextures();
    sizeTextures();
}

void argLoadHMDparam(ARParam *lparam, ARParam *rparam)
{
    argConvGLcpara(lparam, kNear, kFar, gl_lpara);
    argConvGLcpara(rparam, kNear, kFar, gl_rpara);
    gl_hmd_para_flag = 1;
}

void argCleanup(void) {}

void argSwapBuffers(void)
{
    glutSwapBuffers();
}

void argMainLoop(ARGMouseFunc mouseFunc, ARGKeyFunc keyFunc, ARGMainFunc mainFunc)
{
    gMouseFunc = mouseFunc;
    gKeyFunc = keyFunc;
    gMainFunc = mainFunc;
    glutDisplayFunc(argInitLoop);
    glutPostRedisplay();   // the window may have been exposed already
    glutMainLoop();
}

void argInqSetting(int *hmdMode, int *gMiniXnum2, int *gMiniYnum2, ARGMouseFunc *mouseFunc,
                   ARGKeyFunc *keyFunc, ARGMainFunc *mainFunc)
{
    *hmdMode = gl_hmd_flag;
    *gMiniXnum2 = gMiniXnum;
    *gMiniYnum2 = gMiniYnum;
    *mouseFunc = gMouseFunc;
    *keyFunc = gKeyFunc;
    *mainFunc = gMainFunc;
}

void argDrawMode2D(void)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, gWinXsize, 0, gWinYsize, -1.0, 1.0);
    glViewport(0, 0, gWinXsize, gWinYsize);
    argSetStencil(0);
}

void argDraw2dLeft(void)
{
    if (gl_hmd_flag) argSetStencil(1);
}

void argDraw2dRight(void)
{
    if (gl_hmd_flag) argSetStencil(2);
}

void argDrawMode3D(void)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void argDraw3dCamera(int xwin, int ywin)
{
    if (xwin == 0 && ywin == 0) {
        const int h = static_cast<int>(gZoom * gImYsize);
        const int w = static_cast<int>(gZoom * gImXsize);
        glViewport(0, gWinYsize - h, w, h);
    } else {
        glViewport((xwin - 1) * gMiniXsize, gWinYsize - gYsize - ywin * gMiniYsize, gMiniXsize,
                   gMiniYsize);
    }
    argSetStencil(0);
    loadProjection(gl_cpara);
}

void argDraw3dLeft(void)
{
    draw3dEye(1, gl_lpara);
}

void argDraw3dRight(void)
{
    draw3dEye(2, gl_rpara);
}

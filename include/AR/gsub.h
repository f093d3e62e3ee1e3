/* The display layer: one GLUT window showing the camera image (as observed, or
   corrected for lens distortion through a textured mesh), 2D drawing in window
   pixels, 3D drawing through the camera's projection, and overlay lines given
   in ideal image coordinates. Everything runs on the thread of GLUT's event
   loop, which owns the OpenGL context. */
#ifndef AR_GSUB_H
#define AR_GSUB_H

#include <AR/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0: the camera image is drawn by pixel transfer, as observed; otherwise it
   is drawn as a texture through the distortion-correcting mesh. Initially 1. */
extern int argDrawMode;
/* 1: texture drawing uses every second frame row, stretched to full height;
   any other value: every row. Initially 1. */
extern int argTexmapMode;

typedef void (*ARGMouseFunc)(int button, int state, int x, int y);
typedef void (*ARGKeyFunc)(unsigned char key, int x, int y);
typedef void (*ARGMainFunc)(void);

/* Window and event loop. argInit runs after glutInit; argMainLoop enters
   GLUT's loop and does not return. Any callback may be null. */
void argInit(ARParam *cparam, double zoom, int fullFlag, int xwin, int ywin, int hmd_flag);
void argLoadHMDparam(ARParam *lparam, ARParam *rparam);
void argCleanup(void);
void argSwapBuffers(void);
void argMainLoop(ARGMouseFunc mouseFunc, ARGKeyFunc keyFunc, ARGMainFunc mainFunc);
void argInqSetting(int *hmdMode, int *gMiniXnum2, int *gMiniYnum2, ARGMouseFunc *mouseFunc,
                   ARGKeyFunc *keyFunc, ARGMainFunc *mainFunc);

/* Drawing modes: 2D in window pixels, 3D with the camera projection into a
   target (xwin, ywin): (0, 0) the main area, (x, y) with y >= 1 a sub-window. */
void argDrawMode2D(void);
void argDraw2dLeft(void);
void argDraw2dRight(void);
void argDrawMode3D(void);
void argDraw3dLeft(void);
void argDraw3dRight(void);
void argDraw3dCamera(int xwin, int ywin);

/* OpenGL matrices (column-major) from a camera matrix and from a transform. */
void argConvGLcpara(ARParam *param, double gnear, double gfar, double m[16]);
void argConvGlpara(double para[3][4], double gl_para[16]);

/* The camera image: a full frame, or a frame of half width and half height,
   into a target. Expect the 2D mode. */
void argDispImage(ARUint8 *image, int xwin, int ywin);
void argDispHalfImage(ARUint8 *image, int xwin, int ywin);

/* Lines in ideal image coordinates over the camera image; expect the 2D mode
   and use the current colour and line width. */
void argDrawSquare(double vertex[4][2], int xwin, int ywin);
void argLineSeg(double x1, double y1, double x2, double y2, int xwin, int ywin);
void argLineSegHMD(double x1, double y1, double x2, double y2);

#ifdef __cplusplus
}
#endif

#endif

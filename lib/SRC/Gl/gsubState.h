// The display layer's state, shared by its files: one window, its layout, the
// camera it shows and the texture names. Written by argInit, read by the
// drawing calls, all on the thread of GLUT's event loop.
#pragma once

#include <AR/gsub.h>

#include <GL/gl.h>

#include <array>

namespace gsub {

constexpr double kNear = 50.0;     // near and far planes of the camera projection, mm
constexpr double kFar  = 5000.0;
constexpr int kHmdWidth  = 640;    // main area of a head-mounted display window
constexpr int kHmdHeight = 480;

// Texture names: the frame (or its left 512 columns), its columns right of
// 512, the half-size frame, the frame as a rectangle texture.
enum TextureName { kFrameLeft = 0, kFrameRight = 1, kHalfFrame = 2, kFrameRectangle = 3 };

extern ARParam gCparam;            // the camera, with image rows counted upward
extern double  gl_cpara[16];
extern double  gl_lpara[16], gl_rpara[16];
extern int     gl_hmd_flag;
extern int     gl_hmd_para_flag;
extern double  gZoom;
extern int     gXsize, gYsize;             // main image area
extern int     gMiniXnum, gMiniYnum;       // sub-window grid below it
extern int     gMiniXsize, gMiniYsize;
extern int     gWinXsize, gWinYsize;
extern int     gImXsize, gImYsize;         // camera image
extern std::array<GLuint, 4> glid;
extern int     useTextureRectangle;
extern GLint   maxRectangleTextureSize;
extern int     tex1Xsize1, tex1Xsize2, tex1Ysize, tex2Xsize, tex2Ysize;

// Counts the calls of argInit. Image caches remember the value they were built
// under, so a new window, camera or size never replays a stale mesh.
extern unsigned gDisplayGeneration;

}  // namespace gsub

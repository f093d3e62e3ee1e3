// The camera image in the window: by pixel transfer as observed, or as a
// texture on a mesh whose vertices sit at the ideal (undistorted) positions of
// a grid of observed points, so that it lines up with 3D content drawn through
// the pinhole projection. The mesh depends only on the camera and the window
// layout: it is built once per target into a display list, and each frame then
// costs one upload (two for frames wider than 512) and a list replay.
#include "gsubState.h"

#include <GL/glext.h>

#include <algorithm>
#include <cstdio>

using namespace gsub;

namespace {

constexpr int kGridSteps = 20;            // mesh cells per side of the image
constexpr int kLeftColumns = 16;          // mesh columns over the left 512 pixels
constexpr int kRightColumns = 4;          // and over the rest of a wide frame
constexpr int kTargets = 10;              // main area, the area right of it, 8 sub-windows
constexpr int kTexmapModes = 2;           // every second row, or every row
constexpr double kMeshDepth = -1.0;

// Where a target shows ideal image point (x, y): (left + scale x, top - scale y).
struct Target {
    int cache_index;
    double left, top, scale;
    GLint clip_x, clip_y;
    GLsizei clip_width, clip_height;
};

void reportMissingTarget(int xwin, int ywin)
{
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::printf("argDispImage: this window has no target (%d,%d); nothing drawn\n", xwin, ywin);
}

// The target named by (xwin, ywin); false, said once, for a pair the window
// does not have: the caches have no entry for it.
bool findTarget(int xwin, int ywin, Target &target)
{
    const GLsizei w = static_cast<GLsizei>(gZoom * gImXsize);
    const GLsizei h = static_cast<GLsizei>(gZoom * gImYsize);
    if (ywin == 0 && (xwin == 0 || xwin == 1)) {
        const int left = xwin == 0 ? 0 : gXsize;
        target = {xwin, double(left), double(gWinYsize), gZoom, left, gWinYsize - h, w, h};
        return true;
    }
    if (xwin < 1 || xwin > gMiniXnum || ywin < 1 || ywin > gMiniYnum) {
        reportMissingTarget(xwin, ywin);
        return false;
    }
    const int left = (xwin - 1) * gMiniXsize;
    const int top = gWinYsize - gYsize + (1 - ywin) * gMiniYsize;
    target = {xwin + (ywin - 1) * gMiniXnum + 1, double(left), double(top), 0.5 * gZoom, left,
              gWinYsize - gYsize - ywin * gMiniYsize, gMiniXsize, gMiniYsize};
    return true;
}

double gridColumn(int j) { return (j * gImXsize) / double(kGridSteps); }
double gridRow(int i) { return (i * gImYsize) / double(kGridSteps); }

struct WindowPoint {
    double x, y;
};

// Window position of observed image point (ox, oy) in the target.
WindowPoint drawnAt(const Target &target, double ox, double oy)
{
    double ix, iy;
    arParamObserv2Ideal(gCparam.dist_factor, ox, oy, &ix, &iy);
    return {target.left + target.scale * ix, target.top - target.scale * iy};
}

WindowPoint idealAt(double ox, double oy)
{
    WindowPoint ideal;
    arParamObserv2Ideal(gCparam.dist_factor, ox, oy, &ideal.x, &ideal.y);
    return ideal;
}

void meshVertex(const Target &target, double s, double t, double ox, double oy)
{
    const WindowPoint p = drawnAt(target, ox, oy);
    glTexCoord2d(s, t);
    glVertex3d(p.x, p.y, kMeshDepth);
}

// What a texture variant keeps between frames: a display list per target and
// texture mode, and the row-skipping factor of the storage last defined.
template <int Modes>
struct MeshCache {
    unsigned generation = 0;               // argInit call the lists were built under
    bool build[kTargets][Modes] = {};
    GLuint list[kTargets][Modes] = {};
    int old_size_adjust_factor = -1;

    // True on the first use under the current window and camera.
    bool renew()
    {
        if (generation == gDisplayGeneration) return false;
        generation = gDisplayGeneration;
        for (auto &slots : build) std::fill(std::begin(slots), std::end(slots), true);
        old_size_adjust_factor = -1;
        return true;
    }
};

MeshCache<kTexmapModes> rectangleCache, twoTextureCache, oneTextureCache;
MeshCache<1> halfFrameCache;

int sizeAdjustFactor() { return argTexmapMode == 1 ? 2 : 1; }
int texmapSlot() { return argTexmapMode == 1 ? 0 : 1; }

// Loads frame rows 0, f, 2f, ... (f = the row step) into the bound texture,
// never reading past the frame: the frame's part is a sub-image of storage
// that is defined first, without data, when `define` is set.
void upload(GLenum target, GLsizei tex_width, GLsizei tex_height, const ARUint8 *first_pixel,
            int frame_columns, int frame_rows, int row_step, bool define)
{
    if (define) {
        glTexImage2D(target, 0, GL_RGB, tex_width, std::max<GLsizei>(tex_height, 1), 0, GL_RGB,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    const int rows = std::min<int>((frame_rows + row_step - 1) / row_step, tex_height);
    const int columns = std::min<int>(frame_columns, tex_width);
    glTexSubImage2D(target, 0, 0, 0, columns, rows, GL_RGB, GL_UNSIGNED_BYTE, first_pixel);
}

void beginTexturing(GLenum target, GLuint texture, int row_length)
{
    glEnable(target);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(target, texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
}

void endTexturing(GLenum target)
{
    glBindTexture(target, 0);
    glDisable(target);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glDisable(GL_SCISSOR_TEST);
}

// Builds a list (drawing while it compiles) or replays it.
template <typename Mesh>
void drawList(bool build, GLuint list, Mesh mesh)
{
    if (!build) {
        glCallList(list);
        return;
    }
    glNewList(list, GL_COMPILE_AND_EXECUTE);
    mesh();
    glEndList();
}

// The slot's list names, made on the slot's first use.
struct Slot {
    bool build;
    GLuint list;
};
template <int Modes>
Slot takeSlot(MeshCache<Modes> &cache, int cache_index, int mode, int names)
{
    bool &build = cache.build[cache_index][mode];
    GLuint &list = cache.list[cache_index][mode];
    const Slot slot{build, build ? glGenLists(names) : list};
    list = slot.list;
    build = false;
    return slot;
}

// Row bands of quad strips; rectangle texture coordinates are in texels.
void rectangleMesh(const Target &target, int factor)
{
    for (int i = 1; i <= kGridSteps; i++) {
        const double qy = gridRow(i - 1), py = gridRow(i);
        glBegin(GL_QUAD_STRIP);
        for (int j = 0; j <= kGridSteps; j++) {
            const double px = gridColumn(j);
            meshVertex(target, px, qy / factor, px, qy);
            meshVertex(target, px, py / factor, px, py);
        }
        glEnd();
    }
}

// A variant that holds the whole frame in one texture of tex_width x
// (tex_height / row step) texels; mesh(factor) draws it.
template <typename Mesh>
void drawInOneTexture(MeshCache<kTexmapModes> &cache, GLenum texture_target, GLuint texture,
                      GLsizei tex_width, GLsizei tex_height, const ARUint8 *image,
                      const Target &target, Mesh mesh)
{
    cache.renew();
    const int factor = sizeAdjustFactor();
    beginTexturing(texture_target, texture, factor * gImXsize);
    const bool define = factor != cache.old_size_adjust_factor;
    upload(texture_target, tex_width, tex_height / factor, image, gImXsize, gImYsize, factor,
           define);
    cache.old_size_adjust_factor = factor;
    const Slot slot = takeSlot(cache, target.cache_index, texmapSlot(), 1);
    drawList(slot.build, slot.list, [&] { mesh(factor); });
    endTexturing(texture_target);
}

void argDispImageTexRectangle(const ARUint8 *image, const Target &target)
{
    drawInOneTexture(rectangleCache, GL_TEXTURE_RECTANGLE_NV, glid[kFrameRectangle], gImXsize,
                     gImYsize, image, target, [&](int factor) { rectangleMesh(target, factor); });
}

// One quad: observed corners (qx, qy), (px, qy), (px, py), (qx, py) with
// texture corners (s0, t0) to (s1, t1).
struct Cell {
    double qx, px, qy, py;
    double s0, s1, t0, t1;
};

void drawCell(const Target &target, const Cell &c)
{
    glBegin(GL_QUADS);
    meshVertex(target, c.s0, c.t0, c.qx, c.qy);
    meshVertex(target, c.s1, c.t0, c.px, c.qy);
    meshVertex(target, c.s1, c.t1, c.px, c.py);
    meshVertex(target, c.s0, c.t1, c.qx, c.py);
    glEnd();
}

// A cell whose ideal corners fold over, or that lies wholly off the frame.
bool foldedOrOutside(const Cell &c)
{
    const WindowPoint p1 = idealAt(c.qx, c.qy), p2 = idealAt(c.px, c.qy);
    const WindowPoint p3 = idealAt(c.px, c.py), p4 = idealAt(c.qx, c.py);
    return p1.x > p2.x || p4.x > p3.x || p1.y > p4.y || p2.y > p3.y || p2.x < 0 || p3.x < 0 ||
           p1.x > gImXsize || p4.x > gImXsize || p4.y < 0 || p3.y < 0 || p1.y > gImYsize ||
           p2.y > gImYsize;
}

// 20 row bands of cells; column j spans observed x from column(j - 1) to
// column(j) and texture s from s(j - 1) to s(j).
template <typename Column, typename S>
void cellMesh(const Target &target, int columns, Column column, S s, double t_scale,
              bool skip_folded)
{
    for (int i = 1; i <= kGridSteps; i++) {
        for (int j = 1; j <= columns; j++) {
            const Cell cell{column(j - 1), column(j), gridRow(i - 1), gridRow(i),
                            s(j - 1),      s(j),      t_scale * (i - 1) / kGridSteps,
                            t_scale * i / kGridSteps};
            if (skip_folded && foldedOrOutside(cell)) continue;
            drawCell(target, cell);
        }
    }
}

void fullGridMesh(const Target &target, double s_scale, double t_scale)
{
    cellMesh(target, kGridSteps, gridColumn,
             [s_scale](int j) { return s_scale * j / kGridSteps; }, t_scale, false);
}

void argDispImageTex4(const ARUint8 *image, const Target &target)
{
    drawInOneTexture(oneTextureCache, GL_TEXTURE_2D, glid[kFrameLeft], tex1Xsize1, tex1Ysize, image,
                     target, [&](int) {
                         fullGridMesh(target, double(gImXsize) / tex1Xsize1,
                                      double(gImYsize) / tex1Ysize);
                     });
}

void leftPartMesh(const Target &target)
{
    cellMesh(target, kLeftColumns, [](int j) { return j * tex1Xsize1 * 0.0625; },
             [](int j) { return j * 0.0625; }, double(gImYsize) / tex1Ysize, true);
}

void rightPartMesh(const Target &target)
{
    const int rest = gImXsize - tex1Xsize1;
    cellMesh(target, kRightColumns, [rest](int j) { return tex1Xsize1 + (j * rest) * 0.25; },
             [rest](int j) { return (double(rest) / tex1Xsize2) * j * 0.25; },
             double(gImYsize) / tex1Ysize, true);
}

// Frames wider than 512: the left 512 columns in one texture, the rest in a
// second; both are defined or replaced together.
void argDispImageTex3(const ARUint8 *image, const Target &target)
{
    MeshCache<kTexmapModes> &cache = twoTextureCache;
    cache.renew();
    const int factor = sizeAdjustFactor();
    const int slot = texmapSlot();
    const bool define = factor != cache.old_size_adjust_factor;
    beginTexturing(GL_TEXTURE_2D, glid[kFrameLeft], factor * gImXsize);
    upload(GL_TEXTURE_2D, tex1Xsize1, tex1Ysize / factor, image, tex1Xsize1, gImYsize, factor,
           define);
    const Slot mesh = takeSlot(cache, target.cache_index, slot, 2);
    drawList(mesh.build, mesh.list, [&] { leftPartMesh(target); });

    glBindTexture(GL_TEXTURE_2D, glid[kFrameRight]);
    upload(GL_TEXTURE_2D, tex1Xsize2, tex1Ysize / factor, image + 3 * tex1Xsize1,
           gImXsize - tex1Xsize1, gImYsize, factor, define);
    cache.old_size_adjust_factor = factor;
    drawList(mesh.build, mesh.list + 1, [&] { rightPartMesh(target); });
    endTexturing(GL_TEXTURE_2D);
}

// A sub-window shows the frame at half the main area's zoom; a half frame is
// drawn twice as large as a full one.
void argDispImageDrawPixels(const ARUint8 *image, const Target &target, int width, int height,
                            double enlargement)
{
    const float zoom = static_cast<float>(enlargement * target.scale);
    glDisable(GL_TEXTURE_2D);
    glPixelZoom(zoom, -zoom);
    glRasterPos3f(static_cast<float>(target.left), static_cast<float>(target.top - 0.5), -1.0f);
    glDrawPixels(width, height, GL_RGB, GL_UNSIGNED_BYTE, image);
}

void scissorTo(const Target &target)
{
    glScissor(target.clip_x, target.clip_y, target.clip_width, target.clip_height);
    glEnable(GL_SCISSOR_TEST);
}

void argDispHalfImageTex(const ARUint8 *image, const Target &target)
{
    MeshCache<1> &cache = halfFrameCache;
    const bool define = cache.renew();
    beginTexturing(GL_TEXTURE_2D, glid[kHalfFrame], gImXsize / 2);
    upload(GL_TEXTURE_2D, tex2Xsize, tex2Ysize, image, gImXsize / 2, gImYsize / 2, 1, define);
    const Slot mesh = takeSlot(cache, target.cache_index, 0, 1);
    drawList(mesh.build, mesh.list, [&] {
        fullGridMesh(target, double(gImXsize) / (2 * tex2Xsize),
                     double(gImYsize) / (2 * tex2Ysize));
    });
    endTexturing(GL_TEXTURE_2D);
}

}  // namespace

void argDispImage(ARUint8 *image, int xwin, int ywin)
{
    Target target;
    if (!findTarget(xwin, ywin, target)) return;
    if (argDrawMode == 0) {
        argDispImageDrawPixels(image, target, gImXsize, gImYsize, 1.0);
        return;
    }
    scissorTo(target);
    if (useTextureRectangle && gImXsize < maxRectangleTextureSize &&
        gImYsize < maxRectangleTextureSize) {
        argDispImageTexRectangle(image, target);
    } else if (gImXsize > tex1Xsize1) {
        argDispImageTex3(image, target);
    } else {
        argDispImageTex4(image, target);
    }
}

void argDispHalfImage(ARUint8 *image, int xwin, int ywin)
{
    Target target;
    if (!findTarget(xwin, ywin, target)) return;
    if (argDrawMode == 0) {
        argDispImageDrawPixels(image, target, gImXsize / 2, gImYsize / 2, 2.0);
        return;
    }
    scissorTo(target);
    argDispHalfImageTex(image, target);
}

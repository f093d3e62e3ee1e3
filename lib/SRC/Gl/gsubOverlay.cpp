// Lines given in ideal image coordinates, drawn over the camera image at the
// place where the image display puts those points.
#include "gsubState.h"

using namespace gsub;

namespace {

// The image is drawn corrected for lens distortion in every texture mode; as
// observed only by pixel transfer, where the end points move with the lens.
void toDrawnImage(double &x, double &y)
{
    if (argDrawMode != 0) return;
    double ox, oy;
    arParamIdeal2Observ(gCparam.dist_factor, x, y, &ox, &oy);
    x = ox;
    y = oy;
}

void drawLine(double x1, double y1, double x2, double y2)
{
    glBegin(GL_LINES);
    glVertex2f(static_cast<float>(x1), static_cast<float>(y1));
    glVertex2f(static_cast<float>(x2), static_cast<float>(y2));
    glEnd();
}

}  // namespace

void argLineSeg(double x1, double y1, double x2, double y2, int xwin, int ywin)
{
    toDrawnImage(x1, y1);
    toDrawnImage(x2, y2);
    x1 *= gZoom;
    y1 *= gZoom;
    x2 *= gZoom;
    y2 *= gZoom;
    if (xwin == 0 && ywin == 0) {
        const double base = gWinYsize - 1.0;
        drawLine(x1, base - y1, x2, base - y2);
    } else {
        const double ox = (xwin - 1) * gMiniXsize;
        const double oy = gWinYsize - 1.0 - gYsize + (1 - ywin) * gMiniYsize;
        drawLine(ox + 0.5 * x1, oy - 0.5 * y1, ox + 0.5 * x2, oy - 0.5 * y2);
    }
    glFlush();
}

void argDrawSquare(double vertex[4][2], int xwin, int ywin)
{
    for (int k = 0; k < 4; k++) {
        const int next = (k + 1) % 4;
        argLineSeg(vertex[k][0], vertex[k][1], vertex[next][0], vertex[next][1], xwin, ywin);
    }
}

// Window pixels measured upward from the bottom of the main area.
void argLineSegHMD(double x1, double y1, double x2, double y2)
{
    const double oy = gWinYsize - gYsize;
    drawLine(x1, y1 + oy, x2, y2 + oy);
}

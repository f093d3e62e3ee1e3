// Splits a camera projection matrix into an upper-triangular intrinsic part
// and a rigid transform, and derives a stereo pair's left-to-right transform.
#include <AR/matrix.h>
#include <AR/param.h>

#include "arMatrixOwner.h"

#include <cmath>

namespace {

double dot(double a1, double a2, double a3, double b1, double b2, double b3)
{
    return a1 * b1 + a2 * b2 + a3 * b3;
}

double norm(double a, double b, double c)
{
    return std::sqrt(a * a + b * b + c * c);
}

// Stores the 3 x 4 transform row by row and adds the row 0 0 0 1, since only a square matrix can
// be inverted; m must already be 4 x 4.
void fillHomogeneous(const double trans[3][4], ARMat *m)
{
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) m->m[j * 4 + i] = trans[j][i];
    for (int i = 0; i < 4; i++) m->m[12 + i] = (i == 3) ? 1.0 : 0.0;
}

}  // namespace

// Gram-Schmidt on the rows of the left 3 x 3 block, from the bottom row up.
int arParamDecompMat(double source[3][4], double cpara[3][4], double trans[3][4])
{
    // The working copy is complete before an output is written, so cpara may be the same array as
    // source.
    double P[3][4];
    // A projection matrix is defined only up to scale, so negating all of it changes no image
    // point; this keeps trans[2][3] from being negative.
    const double sign = (source[2][3] >= 0) ? 1.0 : -1.0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) P[r][c] = (sign > 0) ? source[r][c] : -source[r][c];

    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) cpara[r][c] = 0.0;

    cpara[2][2] = norm(P[2][0], P[2][1], P[2][2]);
    for (int j = 0; j < 4; j++) trans[2][j] = P[2][j] / cpara[2][2];

    // The part of row 1 along the unit row trans[2] goes to cpara, and the rest gives the next
    // axis. With rows (0, 800, 240) and (0, 0, 1), cpara[1][2] is 240 and cpara[1][1] is 800.
    cpara[1][2] = dot(trans[2][0], trans[2][1], trans[2][2], P[1][0], P[1][1], P[1][2]);
    double rx = P[1][0] - cpara[1][2] * trans[2][0];
    double ry = P[1][1] - cpara[1][2] * trans[2][1];
    double rz = P[1][2] - cpara[1][2] * trans[2][2];
    cpara[1][1] = norm(rx, ry, rz);
    trans[1][0] = rx / cpara[1][1];
    trans[1][1] = ry / cpara[1][1];
    trans[1][2] = rz / cpara[1][1];

    cpara[0][2] = dot(trans[2][0], trans[2][1], trans[2][2], P[0][0], P[0][1], P[0][2]);
    cpara[0][1] = dot(trans[1][0], trans[1][1], trans[1][2], P[0][0], P[0][1], P[0][2]);
    rx = P[0][0] - cpara[0][1] * trans[1][0] - cpara[0][2] * trans[2][0];
    ry = P[0][1] - cpara[0][1] * trans[1][1] - cpara[0][2] * trans[2][1];
    rz = P[0][2] - cpara[0][1] * trans[1][2] - cpara[0][2] * trans[2][2];
    cpara[0][0] = norm(rx, ry, rz);
    trans[0][0] = rx / cpara[0][0];
    trans[0][1] = ry / cpara[0][0];
    trans[0][2] = rz / cpara[0][0];

    // Back-substitution for the translation: row 0 needs trans[1][3], so row 1 comes first, and
    // both need cpara before it is normalised below.
    trans[1][3] = (P[1][3] - cpara[1][2] * trans[2][3]) / cpara[1][1];
    trans[0][3] = (P[0][3] - cpara[0][1] * trans[1][3] - cpara[0][2] * trans[2][3]) / cpara[0][0];

    // The divisor cpara[2][2] is itself the last element visited, so it stays intact until it
    // becomes 1.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) cpara[r][c] /= cpara[2][2];
    return 0;
}

int arParamDecomp(ARParam *source, ARParam *icpara, double trans[3][4])
{
    icpara->xsize = source->xsize;
    icpara->ysize = source->ysize;
    for (int i = 0; i < 4; i++) icpara->dist_factor[i] = source->dist_factor[i];
    return arParamDecompMat(source->mat, icpara->mat, trans);
}

// Computes matL2R as transR times the inverse of transL: from left camera back to the common
// frame, then into the right camera. On -1 matL2R is untouched, but cparaL and cparaR are already
// written.
int arsParamGetMat(double matL[3][4], double matR[3][4], double cparaL[3][4],
                   double cparaR[3][4], double matL2R[3][4])
{
    double transL[3][4], transR[3][4];
    arParamDecompMat(matL, cparaL, transL);
    arParamDecompMat(matR, cparaR, transR);

    velmora::MatOwner left(arMatrixAlloc(4, 4));
    velmora::MatOwner right(arMatrixAlloc(4, 4));
    if (!left || !right) return -1;
    fillHomogeneous(transL, left.get());
    fillHomogeneous(transR, right.get());

    // Inverts in place, so left holds the inverse when the product is formed.
    if (arMatrixSelfInv(left.get()) < 0) return -1;
    velmora::MatOwner product(arMatrixAllocMul(right.get(), left.get()));
    if (!product) return -1;

    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) matL2R[j][i] = product->m[j * 4 + i];
    return 0;
}

// OpenGL matrices from the library's camera model and marker transforms.
#include <AR/gsub.h>

namespace {

constexpr int kRows = 4;

// Projection under which a point in the camera's 3D coordinates lands on the
// pixel where the camera images it; the camera looks along +z, depth gnear maps
// to -1 and gfar to +1.
void argConvGLcpara2(double cparam[3][4], int width, int height, double gnear, double gfar,
                     double m[16])
{
    double icpara[3][4], trans[3][4], p[3][3];
    arParamDecompMat(cparam, icpara, trans);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) p[i][j] = icpara[i][j] / icpara[2][2];
    }
    const double q[kRows][4] = {
        {2.0 * p[0][0] / width, 2.0 * p[0][1] / width, 2.0 * p[0][2] / width - 1.0, 0.0},
        {0.0, 2.0 * p[1][1] / height, 2.0 * p[1][2] / height - 1.0, 0.0},
        {0.0, 0.0, (gfar + gnear) / (gfar - gnear), -2.0 * gfar * gnear / (gfar - gnear)},
        {0.0, 0.0, 1.0, 0.0},
    };
    for (int i = 0; i < kRows; i++) {
        for (int j = 0; j < 3; j++) {
            m[j * 4 + i] = q[i][0] * trans[0][j] + q[i][1] * trans[1][j] + q[i][2] * trans[2][j];
        }
        m[12 + i] = q[i][0] * trans[0][3] + q[i][1] * trans[1][3] + q[i][2] * trans[2][3] +
                    q[i][3];
    }
}

}  // namespace

void argConvGLcpara(ARParam *param, double gnear, double gfar, double m[16])
{
    argConvGLcpara2(param->mat, param->xsize, param->ysize, gnear, gfar, m);
}

// The transform extended by the row (0, 0, 0, 1), column-major.
void argConvGlpara(double para[3][4], double gl_para[16])
{
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 4; i++) gl_para[i * 4 + j] = para[j][i];
    }
    gl_para[3] = gl_para[7] = gl_para[11] = 0.0;
    gl_para[15] = 1.0;
}

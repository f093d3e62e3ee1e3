// The camera file readers on arbitrary bytes, and the camera model on what
// they accept. A record is either refused, leaving the caller's record as it
// was, or holds a usable camera (a size above 0, finite numbers, a distortion
// scale other than 0) that saves and loads back bit for bit. On a usable
// camera: rescaling to 320 x 240 and to the size the input's last four bytes
// choose gives finite numbers, in place the same as aside, or is refused with
// the target untouched; the decomposition, when finite, is an upper-triangular
// intrinsic part times a rigid transform that rebuilds the matrix; the
// distortion centre maps to itself both ways. Files of two records load the
// first as one record does. A stereo record saves and loads back, rescales
// with its left-to-right transform kept, and installs as the current pair.
#include <AR/ar.h>
#include <AR/param.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fuzz_support.h"

using velmora_fuzz::violation;

namespace {

constexpr int    kRescaledWidth  = 320;   // any size other than the file's exercises the rescaling
constexpr int    kRescaledHeight = 240;
constexpr int    kMaxChosenSide  = 4096;
constexpr size_t kSizeBytes      = 4;     // the last bytes of the input choose a second size
constexpr size_t kRecordBytes    = 136;
constexpr double kRebuildRounding = 1e-9;  // relative to the sizes of the terms summed
constexpr double kSubnormalRoundings = 4;  // subnormal spacings a part may be off, scaled by the other
constexpr unsigned char kUnread  = 0xa5;  // fills a record before a call that may not write it

template <typename Record> bool same(const Record &a, const Record &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Record> Record unread()
{
    Record r;
    std::memset(&r, kUnread, sizeof r);
    return r;
}

bool finite(const double *values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

bool usable(const ARParam &camera)
{
    return camera.xsize > 0 && camera.ysize > 0 && finite(&camera.mat[0][0], 12) &&
           finite(camera.dist_factor, 4) && camera.dist_factor[3] != 0.0;
}

bool usable(const ARSParam &s)
{
    return s.xsize > 0 && s.ysize > 0 && finite(&s.matL[0][0], 12) && finite(&s.matR[0][0], 12) &&
           finite(&s.matL2R[0][0], 12) && finite(s.dist_factorL, 4) && finite(s.dist_factorR, 4) &&
           s.dist_factorL[3] != 0.0 && s.dist_factorR[3] != 0.0;
}

void chosenSize(const uint8_t *data, size_t size, int &width, int &height)
{
    const uint8_t *b = data + size - kSizeBytes;
    width = 1 + (b[0] | b[1] << 8) % kMaxChosenSide;
    height = 1 + (b[2] | b[3] << 8) % kMaxChosenSide;
}

void checkSaved(const ARParam &camera)
{
    ARParam copy = camera, back = unread<ARParam>();
    if (arParamSave(const_cast<char *>(velmora_fuzz::writtenScratchPath()), 1, &copy) != 0)
        violation("arParamSave cannot write a loaded camera");
    if (!same(copy, camera)) violation("arParamSave changed the record it wrote");
    if (arParamLoad(velmora_fuzz::writtenScratchPath(), 1, &back) != 0 || !same(back, camera))
        violation("a saved camera does not load back bit for bit");
}

void checkRescaled(const ARParam &camera, int width, int height)
{
    ARParam aside = unread<ARParam>(), in_place = camera;
    const ARParam before = aside;
    const int status = arParamChangeSize(const_cast<ARParam *>(&camera), width, height, &aside);
    if (arParamChangeSize(&in_place, width, height, &in_place) != status)
        violation("rescaling in place and aside disagree");
    if (status != 0) {
        if (!same(aside, before) || !same(in_place, camera)) violation("a refused rescaling wrote its target");
        return;
    }
    if (!usable(aside) || aside.xsize != width || aside.ysize != height)
        violation("arParamChangeSize gave an unusable camera");
    if (!same(aside, in_place)) violation("rescaling in place differs from rescaling aside");
}

// Entry (r, col) of c * cpara * trans, with how far rounding may take it: a
// share of its terms, and the spacing of subnormal numbers, where the parts
// of a camera with very small entries keep only a few digits.
struct Rebuilt {
    double value = 0.0, allowance = 0.0;
};

Rebuilt rebuilt(double c, const double cpara[3][4], const double trans[3][4], int r, int col)
{
    constexpr double kSubnormalSpacing = std::numeric_limits<double>::denorm_min();
    Rebuilt e;
    for (int k = 0; k < 3; ++k) {
        const double term = c * cpara[r][k] * trans[k][col];
        e.value += term;
        e.allowance += kRebuildRounding * std::fabs(term) +
                       kSubnormalRoundings * kSubnormalSpacing *
                           (std::fabs(c * cpara[r][k]) + std::fabs(c * trans[k][col]));
    }
    return e;
}

void checkDecomposed(const ARParam &camera)
{
    ARParam icpara;
    double trans[3][4];
    if (arParamDecomp(const_cast<ARParam *>(&camera), &icpara, trans) != 0) violation("arParamDecomp failed");
    if (icpara.xsize != camera.xsize || icpara.ysize != camera.ysize ||
        std::memcmp(icpara.dist_factor, camera.dist_factor, sizeof icpara.dist_factor) != 0)
        violation("arParamDecomp did not copy the size and distortion");
    if (!finite(&icpara.mat[0][0], 12) || !finite(&trans[0][0], 12)) return;   // rows that depend on each other
    const auto &cpara = icpara.mat;
    if (cpara[1][0] != 0.0 || cpara[2][0] != 0.0 || cpara[2][1] != 0.0 || cpara[2][2] != 1.0 ||
        cpara[0][3] != 0.0 || cpara[1][3] != 0.0 || cpara[2][3] != 0.0 || !(trans[2][3] >= 0.0))
        violation("arParamDecomp gave no upper-triangular intrinsic part");
    // The matrix, its sign turned so that [2][3] is not negative, is c * cpara * trans.
    const double sign = camera.mat[2][3] >= 0.0 ? 1.0 : -1.0;
    const double *row2 = camera.mat[2];
    const double c = std::sqrt(row2[0] * row2[0] + row2[1] * row2[1] + row2[2] * row2[2]);
    if (!std::isfinite(c)) return;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 4; ++col) {
            const Rebuilt e = rebuilt(c, cpara, trans, r, col);
            if (!std::isfinite(e.value) || !std::isfinite(e.allowance)) continue;
            const double expected = sign * camera.mat[r][col];
            if (std::fabs(e.value - expected) > e.allowance + kRebuildRounding * std::fabs(expected))
                violation("arParamDecomp's parts do not rebuild the matrix");
        }
}

void checkDistortionCentre(const double *dist_factor)
{
    const double cx = dist_factor[0], cy = dist_factor[1];
    double x, y;
    arParamIdeal2Observ(dist_factor, cx, cy, &x, &y);
    if (x != cx || y != cy) violation("the distortion centre is observed elsewhere");
    arParamObserv2Ideal(dist_factor, cx, cy, &x, &y);
    if (x != cx || y != cy) violation("the distortion centre is ideally elsewhere");
}

// Loading two records fills the first as loading one does, and writes a
// record only once it was read whole and found usable.
void checkTwoRecords(const char *path, bool first_loaded, const ARParam &first)
{
    ARParam two[2] = {unread<ARParam>(), unread<ARParam>()};
    const ARParam before = two[0];
    const int status = arParamLoad(path, 2, &two[0], &two[1]);
    if (!first_loaded) {
        if (status == 0 || !same(two[0], before)) violation("a refused first record was written");
        return;
    }
    if (!same(two[0], first)) violation("two records load another first record than one");
    if (status == 0 ? !usable(two[1]) : !same(two[1], before))
        violation("the second record is unusable or was written though refused");
}

void checkCamera(const char *path, const uint8_t *data, size_t size)
{
    ARParam camera = unread<ARParam>();
    const ARParam before = camera;
    const bool loaded = arParamLoad(path, 1, &camera) == 0;
    if (arParamLoad(path, 0, &camera) != -1) violation("arParamLoad read no record and succeeded");
    if (size >= 2 * kRecordBytes) checkTwoRecords(path, loaded, camera);
    if (!loaded) {
        if (!same(camera, before)) violation("a refused record was written");
        return;
    }
    if (!usable(camera)) violation("arParamLoad accepted an unusable camera");
    checkSaved(camera);
    checkRescaled(camera, kRescaledWidth, kRescaledHeight);
    int width, height;
    chosenSize(data, size, width, height);
    checkRescaled(camera, width, height);
    checkDecomposed(camera);
    checkDistortionCentre(camera.dist_factor);
    arParamDisp(&camera);
}

void checkStereo(char *path)
{
    ARSParam stereo = unread<ARSParam>();
    const ARSParam before = stereo;
    if (arsParamLoad(path, &stereo) != 0) {
        if (!same(stereo, before)) violation("a refused stereo record was written");
        return;
    }
    if (!usable(stereo)) violation("arsParamLoad accepted an unusable stereo camera");

    ARSParam copy = stereo, back = unread<ARSParam>();
    char *written = const_cast<char *>(velmora_fuzz::writtenScratchPath());
    if (arsParamSave(written, &copy) != 0 || !same(copy, stereo)) violation("arsParamSave failed or changed its record");
    if (arsParamLoad(written, &back) != 0 || !same(back, stereo))
        violation("a saved stereo camera does not load back bit for bit");

    ARSParam rescaled;
    if (arsParamChangeSize(&stereo, kRescaledWidth, kRescaledHeight, &rescaled) == 0 &&
        (!usable(rescaled) || std::memcmp(rescaled.matL2R, stereo.matL2R, sizeof stereo.matL2R) != 0))
        violation("arsParamChangeSize gave an unusable stereo camera or moved the pair");

    double cparaL[3][4], cparaR[3][4], matL2R[3][4];
    std::memset(matL2R, kUnread, sizeof matL2R);
    double unwritten[3][4];
    std::memcpy(unwritten, matL2R, sizeof matL2R);
    const int status = arsParamGetMat(stereo.matL, stereo.matR, cparaL, cparaR, matL2R);
    if (status != 0 && (status != -1 || std::memcmp(matL2R, unwritten, sizeof matL2R) != 0))
        violation("arsParamGetMat failed otherwise than with -1 and matL2R untouched");

    arsInitCparam(&stereo);
    if (arImXsize != stereo.xsize || arImYsize != stereo.ysize || !same(arsParam, stereo))
        violation("arsInitCparam did not install the pair");
    arsParamDisp(&stereo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = velmora_fuzz::scratchFile(data, size);
    checkCamera(path, data, size);
    checkStereo(const_cast<char *>(path));
    return 0;
}

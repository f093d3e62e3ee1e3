#include "velmora_param_check.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "opencv_lens.h"

namespace velmora::param {
namespace {

constexpr double kDistortionUnit = 1e8;   // the coefficient is in 1e-8 per pixel^2
// Our model moves a point at distance r from the centre to r (1 - p r^2)
// (scaled). With p > 0 that grows with r only up to p r^2 = 1/3, where it
// reaches 2/3 of that r: an observed point farther out than that has no ideal
// point, so p d^2 must stay below 4/27 at the image's farthest corner d.
constexpr double kFoldLimit = 4.0 / 27.0;
// A pincushion lens (p < 0) that moves the image corners out to more than
// twice their distance is no lens.
constexpr double kMaxPincushion = 1.0;
// The scale resizes the ideal image; a lens neither halves nor doubles it.
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 2.0;
// A focal length of a thousand image sides is a field of view of about 0.06
// degrees, narrower than any lens gives.
constexpr double kMaxFocalSides = 1000.0;
// Last, after the checks that say more: the library refuses a camera with a
// number that is not finite.
constexpr char kRefused[] = "the library refuses its numbers";

template <size_t N> bool allFinite(const double (&values)[N])
{
    return std::all_of(values, values + N, [](double v) { return std::isfinite(v); });
}

template <size_t Rows, size_t Columns> bool allFinite(const double (&values)[Rows][Columns])
{
    return std::all_of(values, values + Rows, [](const double (&row)[Columns]) { return allFinite(row); });
}

std::string number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string sizeProblem(int xsize, int ysize)
{
    if (xsize >= 1 && ysize >= 1 && xsize <= kMaxImageSide && ysize <= kMaxImageSide) return "";
    return "image size " + std::to_string(xsize) + " x " + std::to_string(ysize) + " (sides from 1 to " +
           std::to_string(kMaxImageSide) + ")";
}

// The distance from (cx, cy) to the image corner farthest from it.
double farthestCorner(int xsize, int ysize, double cx, double cy)
{
    const double dx = std::max(std::fabs(cx), std::fabs(xsize - 1 - cx));
    const double dy = std::max(std::fabs(cy), std::fabs(ysize - 1 - cy));
    return std::hypot(dx, dy);
}

std::string lensProblem(int xsize, int ysize, const double dist_factor[4])
{
    const double scale = dist_factor[3];
    if (!(scale >= kMinScale && scale <= kMaxScale))
        return "distortion scale " + number(scale) + " (from " + number(kMinScale) + " to " + number(kMaxScale) + ")";
    const double d = farthestCorner(xsize, ysize, dist_factor[0], dist_factor[1]);
    const double bend = dist_factor[2] / kDistortionUnit * d * d;
    if (bend >= kFoldLimit)
        return "distortion coefficient " + number(dist_factor[2]) + ": the lens model folds back inside the image";
    if (bend < -kMaxPincushion)
        return "distortion coefficient " + number(dist_factor[2]) +
               ": the lens model stretches the image corners beyond twice their distance";
    return "";
}

}  // namespace

std::string cameraProblem(const ARParam &camera)
{
    std::string problem = sizeProblem(camera.xsize, camera.ysize);
    if (problem.empty()) problem = lensProblem(camera.xsize, camera.ysize, camera.dist_factor);
    if (problem.empty() && !(allFinite(camera.mat) && allFinite(camera.dist_factor))) problem = kRefused;
    return problem;
}

std::string cameraProblem(const ARSParam &stereo)
{
    std::string problem = sizeProblem(stereo.xsize, stereo.ysize);
    const struct {
        const char   *side;
        const double *dist_factor;
    } lenses[] = {{"left", stereo.dist_factorL}, {"right", stereo.dist_factorR}};
    for (const auto &lens : lenses) {
        if (!problem.empty()) break;
        problem = lensProblem(stereo.xsize, stereo.ysize, lens.dist_factor);
        if (!problem.empty()) problem = std::string(lens.side) + " camera: " + problem;
    }
    const bool finite = allFinite(stereo.matL) && allFinite(stereo.matR) && allFinite(stereo.matL2R) &&
                        allFinite(stereo.dist_factorL) && allFinite(stereo.dist_factorR);
    if (problem.empty() && !finite) problem = kRefused;
    return problem;
}

std::string intrinsicsProblem(const ARParam &camera)
{
    const std::string problem = cameraProblem(camera);
    if (!problem.empty()) return problem;
    const double max_focal = kMaxFocalSides * std::max(camera.xsize, camera.ysize);
    for (const double focal : {camera.mat[0][0], camera.mat[1][1]}) {
        if (!(focal > 0.0 && focal <= max_focal))
            return "focal length " + number(focal) + " (more than 0, at most " + number(max_focal) + " px)";
    }
    const double cx = camera.mat[0][2], cy = camera.mat[1][2];
    if (cx < -camera.xsize || cx > 2.0 * camera.xsize || cy < -camera.ysize || cy > 2.0 * camera.ysize)
        return "principal point (" + number(cx) + ", " + number(cy) + ") more than an image size off the image";
    return "";
}

}  // namespace velmora::param

#include "arBorderCheck.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {
namespace {

constexpr int    kBorderPoints = 4;     // per side, on the middle of the black band
constexpr double kBand         = 0.125; // the band's middle, as a share of the side
constexpr int    kInterior     = 4;     // points per side of the interior grid
// How much lighter than the border's mean (R+G+B) the lightest interior point
// must be: 24 grey levels, far below a printed marker's white on black even in
// dim light (black 10, white 130) and blur, above sensor noise on a dark slab.
constexpr int kMinLift = 3 * 24;

// R+G+B of the pixel nearest to the point at (u, v) of the unit square laid
// bilinearly on the corners; -1 outside the frame.
int brightness(const Frame &frame, const double c[4][2], double u, double v)
{
    const double w[4] = {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v};
    double x = 0.0, y = 0.0;
    for (int k = 0; k < 4; ++k) {
        x += w[k] * c[k][0];
        y += w[k] * c[k][1];
    }
    const long px = std::lround(x), py = std::lround(y);
    if (px < 0 || py < 0 || px >= frame.xsize || py >= frame.ysize) return -1;
    const ARUint8 *p = frame.at(static_cast<int>(px), static_cast<int>(py));
    return p[0] + p[1] + p[2];
}

}  // namespace

bool mayBeMarker(const Frame &frame, const double c[4][2])
{
    long border = 0;
    int  counted = 0;
    for (int k = 0; k < kBorderPoints; ++k) {
        const double t = (k + 0.5) / kBorderPoints;
        for (const auto &[u, v] : {std::pair{t, kBand}, std::pair{t, 1 - kBand}, std::pair{kBand, t},
                                  std::pair{1 - kBand, t}}) {
            const int b = brightness(frame, c, u, v);
            if (b < 0) continue;
            border += b;
            ++counted;
        }
    }
    if (counted == 0) return true;   // nothing to judge by
    int lightest = -1;
    for (int r = 0; r < kInterior; ++r)
        for (int q = 0; q < kInterior; ++q)
            lightest = std::max(lightest, brightness(frame, c, 0.25 + (q + 0.5) / (2 * kInterior),
                                                     0.25 + (r + 0.5) / (2 * kInterior)));
    return lightest < 0 || lightest - border / counted >= kMinLift;
}

}  // namespace velmora

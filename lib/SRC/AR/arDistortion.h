// The camera file's radial lens model over many points at once: the contour
// points of an edge fit, whose one-at-a-time conversion waits on square roots
// and divisions.
#pragma once

namespace velmora {

// The ideal positions of the observed pixels (xs[i], ys[i]), i < count, as
// (x, y) pairs in ideal; each pair is the one arParamObserv2Ideal gives for
// the pixel, bit for bit, on every kernel path.
void pixelsToIdeal(const double *dist_factor, const int *xs, const int *ys, int count,
                   double *ideal);

}  // namespace velmora

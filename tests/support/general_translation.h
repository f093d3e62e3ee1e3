// The pose fit's translation solved the general way, with heap matrices: the
// equation matrix A (two rows per point), its transpose B and the right side C,
// then (B A)^-1 (B C) by the library's product and inversion.
#pragma once

namespace velmora {

// False, trans untouched, when the inversion fails (or a matrix cannot be allocated).
bool generalTranslation(const double rot[3][3], const double (*pos2d)[2], const double (*pos3d)[3],
                        int num, const double cpara[3][4], double trans[3]);

}  // namespace velmora

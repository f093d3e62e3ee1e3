// Owning handles for the library's heap matrices and vectors, so that work
// matrices are freed on every return path.
#pragma once

#include <AR/matrix.h>

#include <memory>

namespace velmora {

struct MatFree { void operator()(ARMat *m) const { arMatrixFree(m); } };
struct VecFree { void operator()(ARVec *v) const { arVecFree(v); } };
using MatOwner = std::unique_ptr<ARMat, MatFree>;
using VecOwner = std::unique_ptr<ARVec, VecFree>;

}  // namespace velmora

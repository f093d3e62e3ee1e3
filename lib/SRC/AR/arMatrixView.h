// Library matrices over a caller's fixed-size storage, so that small work
// matrices of a fixed shape go through the general routines without the heap.
#pragma once

#include <AR/matrix.h>

#include <array>
#include <cstddef>

namespace velmora {

template <int Rows, int Cols>
using MatrixStorage = std::array<double, static_cast<std::size_t>(Rows) * Cols>;

// The storage as a Rows x Cols matrix; it must outlive the view.
template <int Rows, int Cols>
ARMat matrixView(MatrixStorage<Rows, Cols> &elements)
{
    ARMat m;
    m.m   = elements.data();
    m.row = Rows;
    m.clm = Cols;
    return m;
}

}  // namespace velmora

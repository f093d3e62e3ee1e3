// Heap matrices and vectors with chosen values for tests and benchmarks, held
// by the library's own owning handles so they are freed on every path.
#pragma once

#include <AR/matrix.h>

#include <random>
#include <vector>

#include "arMatrixOwner.h"

namespace velmora {

// A row x clm matrix holding values row by row, or zeros when none are given.
inline MatOwner makeMatrix(int row, int clm, const std::vector<double> &values = {})
{
    MatOwner m(arMatrixAlloc(row, clm));
    for (int i = 0; i < row * clm; i++) m->m[i] = values.empty() ? 0.0 : values.at(i);
    return m;
}

// Elements drawn uniformly from [low, high), the same for the same seed.
inline MatOwner randomMatrix(int row, int clm, double low, double high, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(low, high);
    MatOwner m(arMatrixAlloc(row, clm));
    for (int i = 0; i < row * clm; i++) m->m[i] = dist(gen);
    return m;
}

inline VecOwner makeVector(int clm, double value = 0.0)
{
    VecOwner v(arVecAlloc(clm));
    for (int i = 0; i < clm; i++) v->v[i] = value;
    return v;
}

}  // namespace velmora

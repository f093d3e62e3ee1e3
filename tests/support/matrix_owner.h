// Owning handles for heap matrices and vectors, so tests and benchmarks free them on every path.
#pragma once

#include <AR/matrix.h>

#include <memory>
#include <random>
#include <vector>

namespace velmora {

struct MatrixFree { void operator()(ARMat *m) const { arMatrixFree(m); } };
struct VectorFree { void operator()(ARVec *v) const { arVecFree(v); } };
using OwnedMatrix = std::unique_ptr<ARMat, MatrixFree>;
using OwnedVector = std::unique_ptr<ARVec, VectorFree>;

// A row x clm matrix holding values row by row, or zeros when none are given.
inline OwnedMatrix makeMatrix(int row, int clm, const std::vector<double> &values = {})
{
    OwnedMatrix m(arMatrixAlloc(row, clm));
    for (int i = 0; i < row * clm; i++) m->m[i] = values.empty() ? 0.0 : values.at(i);
    return m;
}

// Elements drawn uniformly from [low, high), the same for the same seed.
inline OwnedMatrix randomMatrix(int row, int clm, double low, double high, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(low, high);
    OwnedMatrix m(arMatrixAlloc(row, clm));
    for (int i = 0; i < row * clm; i++) m->m[i] = dist(gen);
    return m;
}

inline OwnedVector makeVector(int clm, double value = 0.0)
{
    OwnedVector v(arVecAlloc(clm));
    for (int i = 0; i < clm; i++) v->v[i] = value;
    return v;
}

}  // namespace velmora

/* Heap-allocated dense matrices and vectors of doubles, row-major, with
   products, in-place inversion and principal component analysis. */
#ifndef AR_MATRIX_H
#define AR_MATRIX_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    double *m;   /* row * clm elements; (r, c) is m[r * clm + c] */
    int     row;
    int     clm;
} ARMat;

typedef struct {
    double *v;
    int     clm;
} ARVec;

ARMat *arMatrixAlloc(int row, int clm);
int    arMatrixFree(ARMat *m);
int    arMatrixDup(ARMat *dest, ARMat *source);
ARMat *arMatrixAllocDup(ARMat *source);
int    arMatrixMul(ARMat *dest, ARMat *a, ARMat *b);
ARMat *arMatrixAllocMul(ARMat *a, ARMat *b);
int    arMatrixSelfInv(ARMat *m);

ARVec *arVecAlloc(int clm);
int    arVecFree(ARVec *v);
/* NaN, after a line on standard error, when the lengths differ. */
double arVecInnerproduct(ARVec *x, ARVec *y);

/* -1 also for samples without a finite spread; their values and axes are then 0. */
int    arMatrixPCA(ARMat *input, ARMat *evec, ARVec *ev, ARVec *mean);
int    arMatrixPCA2(ARMat *input, ARMat *evec, ARVec *ev);
int    arVecTridiagonalize(ARMat *a, ARVec *d, ARVec *e);
double arVecHousehold(ARVec *x);

#ifdef __cplusplus
}
#endif

#endif

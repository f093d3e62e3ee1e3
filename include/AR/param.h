/* Camera records and the camera-model functions: parameter files, printing,
   lens distortion, resizing and decomposition. */
#ifndef AR_PARAM_H
#define AR_PARAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* One calibrated camera: image size, 3 x 4 projection matrix (pixel units)
   and radial distortion (centre x, centre y, coefficient in 1e-8 per pixel^2,
   scale). */
typedef struct {
    int    xsize, ysize;
    double mat[3][4];
    double dist_factor[4];
} ARParam;

/* A calibrated stereo pair sharing one image size. */
typedef struct {
    int    xsize, ysize;
    double matL[3][4];
    double matR[3][4];
    double matL2R[3][4];
    double dist_factorL[4];
    double dist_factorR[4];
} ARSParam;

/* Camera files: big-endian records of 136 bytes (single) or 360 bytes (stereo). */
int arParamLoad(const char *filename, int num, ARParam *param, ...);
int arParamSave(char *filename, int num, ARParam *param, ...);
int arsParamLoad(char *filename, ARSParam *sparam);
int arsParamSave(char *filename, ARSParam *sparam);

int arParamDisp(ARParam *param);
int arsParamDisp(ARSParam *sparam);

int arParamIdeal2Observ(const double *dist_factor, const double ix, const double iy,
                        double *ox, double *oy);
int arParamObserv2Ideal(const double *dist_factor, const double ox, const double oy,
                        double *ix, double *iy);
int arParamChangeSize(ARParam *source, int xsize, int ysize, ARParam *newparam);
int arsParamChangeSize(ARSParam *source, int xsize, int ysize, ARSParam *newparam);

int arParamDecompMat(double source[3][4], double cpara[3][4], double trans[3][4]);
int arParamDecomp(ARParam *source, ARParam *icpara, double trans[3][4]);
int arsParamGetMat(double matL[3][4], double matR[3][4], double cparaL[3][4],
                   double cparaR[3][4], double matL2R[3][4]);

#ifdef __cplusplus
}
#endif

#endif

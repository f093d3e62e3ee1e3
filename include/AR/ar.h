/* The tracking core: scalar types, marker records, library settings, and the
   detection, identification, pose and utility functions.
   These functions keep their state in the library (one default tracker per
   process): call them from one thread only. AR/tracker.h gives trackers of
   their own, for several cameras or threads. */
#ifndef AR_AR_H
#define AR_AR_H

#include <stdint.h>

#include <AR/param.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t  ARUint8;
typedef int16_t  ARInt16;
typedef uint32_t ARUint32;

/* Sizes of the library's static storage that callers see in its records. */
enum {
    AR_SQUARE_MAX   = 30,     /* square candidates and marker records per image by default */
    AR_SQUARE_CAPACITY = 250, /* the most arDetectSquareMax may ask for: room for a crowd of
                                 markers in one HD view, each place holding a full contour */
    AR_CHAIN_MAX    = 10000,  /* contour points per candidate */
    AR_PATT_NUM_MAX = 50,     /* loaded templates */
    AR_PATT_SIZE    = 16      /* template side, in samples */
};

/* A detected and identified marker. area and pos are in observed image
   coordinates, line and vertex in ideal (undistorted) ones. */
typedef struct {
    int    area;
    int    id;           /* template slot, -1 when unidentified */
    int    dir;          /* matching rotation 0..3, -1 when unknown */
    double cf;           /* confidence, at most 1.0 */
    double pos[2];
    double line[4][3];   /* a*x + b*y + c = 0 */
    double vertex[4][2];
} ARMarkerInfo;

/* A square candidate with its contour; the contour starts at corner 0 and its
   last point repeats its first. */
typedef struct {
    int    area;
    double pos[2];
    int    coord_num;
    int    x_coord[AR_CHAIN_MAX];
    int    y_coord[AR_CHAIN_MAX];
    int    vertex[5];    /* four corner indices, then coord_num - 1 */
} ARMarkerInfo2;

/* Settings and the current camera; all zero at start. */
extern int      arDebug;
extern ARUint8 *arImage;
extern int      arFittingMode;
extern int      arImageProcMode;
extern ARParam  arParam;
extern int      arImXsize, arImYsize;
extern int      arTemplateMatchingMode;
extern int      arMatchingPCAMode;
/* 1: the detection drivers move each marker's lines and corners to the
   sub-pixel edges of its border seen in the frame, and the marker transforms
   iterate to the accuracy that allows; 0: contour-fitted corners only. */
extern int      arCornerRefineMode;
/* 1: arGetTransMat and arGetTransMatCont also fit the other planar solution
   (the marker's tilt mirrored about the line of sight) and keep the one with
   the lower error, at about twice the cost: far or small markers, whose corners
   leave the tilt open, then flip less; 0: the one solution the fit finds. */
extern int      arPoseFlipMode;
/* 1: arGetTransMatCont compares the continued fit with a fresh one on every
   call that the continued one does not fit exactly, and keeps the better, so
   a continued pose cannot drift on a fit that is poor but below 1.0 pixel^2
   (at about the cost of a fresh pose); 0: a fresh fit only above 1.0. */
extern int      arPoseContMode;
extern ARUint8 *arImageL, *arImageR;
/* How labeling decides which pixels are dark. AR_THRESHOLD_GLOBAL (0, and any
   value other than AR_THRESHOLD_LOCAL): R+G+B at most 3 x the threshold given
   to the call. AR_THRESHOLD_LOCAL: R+G+B below 60 % of the mean of the square
   around the pixel, and at least 8 grey levels below it, so that uneven light
   and shadows keep their markers and flat areas stay light; the threshold
   given to the call is not used. Labeling takes about 6x as long at full size. */
extern int      arThresholdMode;
/* Local mode: the square is 2 x arThresholdRadius + 1 working pixels wide; 0
   (the default) takes an eighth of the working image's smaller side, which
   suits markers up to half the frame high. Negative values mean 0. */
extern int      arThresholdRadius;
/* What the detection drivers keep. Regions of arDetectAreaMin to arDetectAreaMax
   pixels (default 70 and 100000, in full-resolution frame pixels; half-size
   processing divides both by 4) are traced as square candidates. At most
   arDetectSquareMax candidates (default AR_SQUARE_MAX, up to AR_SQUARE_CAPACITY)
   and marker records are kept: up to AR_SQUARE_MAX, the first ones in raster
   order of their top row; above it, the largest ones. A driver called with
   arDetectSquareMax outside 0..AR_SQUARE_CAPACITY fails (-1); arDetectMarker2
   then keeps no candidate. */
extern int      arDetectAreaMax;
extern int      arDetectAreaMin;
extern int      arDetectSquareMax;
extern ARSParam arsParam;
extern double   arsMatR2L[3][4];

/* Named values of the mode settings; the plain integers mean the same. */
enum {
    AR_IMAGE_PROC_FULL_SIZE     = 0, /* arImageProcMode: every pixel of the frame */
    AR_IMAGE_PROC_HALF_SIZE     = 1, /* arImageProcMode: every second pixel of every second row */
    AR_TEMPLATE_MATCHING_COLOUR = 0, /* arTemplateMatchingMode: the 768 colour samples */
    AR_TEMPLATE_MATCHING_GREY   = 1, /* arTemplateMatchingMode (or any non-zero): 256 grey ones */
    AR_MATCHING_PCA_OFF         = 0, /* arMatchingPCAMode: direct correlation with each template */
    AR_MATCHING_PCA_ON          = 1, /* arMatchingPCAMode: colour matching on the principal axes */
    AR_FITTING_IDEAL            = 0, /* arFittingMode: translation fits the ideal image points */
    AR_FITTING_OBSERVED         = 1, /* arFittingMode: it fits them moved by the lens distortion */
    AR_THRESHOLD_GLOBAL         = 0, /* arThresholdMode: one threshold for the frame */
    AR_THRESHOLD_LOCAL          = 1, /* arThresholdMode: each pixel against its neighbourhood */
    AR_POSE_FLIP_KEEP           = 0, /* arPoseFlipMode: the solution found from the edges */
    AR_POSE_FLIP_AVOID          = 1, /* arPoseFlipMode: the better of both planar solutions */
    AR_POSE_CONT_PLAIN          = 0, /* arPoseContMode: a fresh fit only above 1.0 pixel^2 */
    AR_POSE_CONT_FRESH          = 1  /* arPoseContMode: a fresh fit whenever it does better */
};

/* Library, camera installation, timing. arGetVersion returns 0 and a null
   text when the text cannot be allocated ("malloc error!!"). */
ARUint32 arGetVersion(char **versionStringRef);
int      arInitCparam(ARParam *param);
int      arsInitCparam(ARSParam *sparam);
void     arUtilTimerReset(void);
double   arUtilTimer(void);
void     arUtilSleep(int msec);

/* A threshold for this frame (arImXsize x arImYsize, the pixels that
   arImageProcMode processes): the one that best separates the frame's dark and
   light pixel sums (Otsu's method on R+G+B), for arDetectMarker and arLabeling.
   100, the viewers' threshold, for a frame of a single shade; -1 for a null
   frame or an empty frame size. */
int      arThresholdAuto(ARUint8 *image);

/* Labeling of dark regions. A frame that needs more than 32767 provisional
   labels is still labeled: once all are issued, every finished region of fewer
   than arDetectAreaMin pixels (a quarter of that in half-size mode) gives its
   label back, is background in the label image, is left out of label_num and
   the tables, and its label_ref entry is 0 unless the label is issued again.
   Frames that need no more labels are labeled exactly as before. It still
   fails (null) when more than 31743 labels are held at once by regions that
   are open or at least that large. */
ARInt16 *arLabeling(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                    int **clip, int **label_ref);
ARInt16 *arsLabeling(ARUint8 *image, int thresh, int *label_num, int **area, double **pos,
                     int **clip, int **label_ref, int LorR);
void     arGetImgFeature(int *num, int **area, int **clip, double **pos);
void     arsGetImgFeature(int *num, int **area, int **clip, double **pos, int LorR);
void     arLabelingCleanup(void);

/* Square candidates and edge lines. */
ARMarkerInfo2 *arDetectMarker2(ARInt16 *limage, int label_num, int *label_ref, int *warea,
                               double *wpos, int *wclip, int area_max, int area_min,
                               double factor, int *marker_num);
int arGetContour(ARInt16 *limage, int *label_ref, int label, int *clip,
                 ARMarkerInfo2 *marker_info2);
int arGetLine(int *x_coord, int *y_coord, int coord_num, int *vertex, double line[4][3],
              double v[4][2]);
int arsGetLine(int *x_coord, int *y_coord, int coord_num, int *vertex, double line[4][3],
               double v[4][2], int LorR);

/* Detection drivers and marker records. */
int arDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num);
int arDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info,
                       int *marker_num);
int arsDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num,
                    int LorR);
int arsDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info,
                        int *marker_num, int LorR);
ARMarkerInfo *arGetMarkerInfo(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num);
ARMarkerInfo *arsGetMarkerInfo(ARUint8 *image, ARMarkerInfo2 *marker_info2, int *marker_num,
                               int LorR);

/* Template store, matching and capture. */
int arLoadPatt(const char *filename);
int arFreePatt(int patno);
int arActivatePatt(int patno);
int arDeactivatePatt(int patno);
int arGetPatt(ARUint8 *image, int *x_coord, int *y_coord, int *vertex,
              ARUint8 ext_pat[AR_PATT_SIZE][AR_PATT_SIZE][3]);
int arGetCode(ARUint8 *image, int *x_coord, int *y_coord, int *vertex, int *code, int *dir,
              double *cf);
int arSavePatt(ARUint8 *image, ARMarkerInfo *marker_info, char *filename);

/* Pose. */
int    arGetInitRot(ARMarkerInfo *marker_info, double cpara[3][4], double rot[3][3]);
int    arGetRot(double a, double b, double c, double rot[3][3]);
int    arGetAngle(double rot[3][3], double *wa, double *wb, double *wc);
int    arGetNewMatrix(double a, double b, double c, double trans[3], double trans2[3][4],
                      double cpara[3][4], double ret[3][4]);
double arModifyMatrix(double rot[3][3], double trans[3], double cpara[3][4],
                      double vertex[][3], double pos2d[][2], int num);
double arsModifyMatrix(double rot[3][3], double trans[3], ARSParam *arsParam,
                       double pos3dL[][3], double pos2dL[][2], int numL,
                       double pos3dR[][3], double pos2dR[][2], int numR);
double arGetTransMat(ARMarkerInfo *marker_info, double center[2], double width,
                     double conv[3][4]);
double arGetTransMatCont(ARMarkerInfo *marker_info, double prev_conv[3][4], double center[2],
                         double width, double conv[3][4]);
double arGetTransMat2(double rot[3][3], double ppos2d[][2], double ppos3d[][2], int num,
                      double conv[3][4]);
double arGetTransMat3(double rot[3][3], double ppos2d[][2], double ppos3d[][2], int num,
                      double conv[3][4], double *dist_factor, double cpara[3][4]);
double arGetTransMat4(double rot[3][3], double ppos2d[][2], double ppos3d[][3], int num,
                      double conv[3][4]);
double arGetTransMat5(double rot[3][3], double ppos2d[][2], double ppos3d[][3], int num,
                      double conv[3][4], double *dist_factor, double cpara[3][4]);

/* Transforms (3 x 4, last row 0 0 0 1) and quaternions (x, y, z, w). */
int arUtilMatMul(double s1[3][4], double s2[3][4], double d[3][4]);
int arUtilMatInv(double s[3][4], double d[3][4]);
int arUtilQuatPos2Mat(double q[4], double p[3], double m[3][4]);
int arUtilMat2QuatPos(double m[3][4], double q[4], double p[3]);

#ifdef __cplusplus
}
#endif

#endif

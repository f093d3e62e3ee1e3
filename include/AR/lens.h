/* Cameras with a full lens model, as OpenCV and ROS calibrate them: a camera
   matrix and OpenCV's distortion (radial, tangential and rational terms), or
   OpenCV's fisheye (equidistant) model. The camera file of AR/param.h holds one
   radial term only; a tracker takes either kind of camera. */
#ifndef AR_LENS_H
#define AR_LENS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    AR_LENS_MODEL_OPENCV  = 0,  /* coefficients k1 k2 p1 p2 k3 k4 k5 k6 (OpenCV's order) */
    AR_LENS_MODEL_FISHEYE = 1   /* coefficients k1 k2 k3 k4 of the equidistant model; the
                                   other four are 0 */
} ARLensModel;

enum { AR_LENS_COEFFICIENTS = 8 };

/* One calibrated camera in OpenCV's conventions: pixel coordinates with the
   centre of the top-left pixel at (0, 0); terms a calibration does not give
   are 0. For frames of another size (the same picture scaled by sx = width
   ratio, sy = height ratio) pixel centres keep their place in the picture:
   fx and skew scale by sx, fy by sy, and cx becomes (cx + 0.5) sx - 0.5, cy
   (cy + 0.5) sy - 0.5. */
typedef struct {
    int         xsize, ysize;   /* the image size of the calibration */
    double      fx, fy;         /* focal lengths, pixels */
    double      cx, cy;         /* principal point, pixels */
    double      skew;           /* the camera matrix's (0, 1) element, usually 0 */
    ARLensModel model;
    double      k[AR_LENS_COEFFICIENTS];
} ARLensCamera;

#ifdef __cplusplus
}
#endif

#endif

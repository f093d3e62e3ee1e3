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

/* Statuses of arLensCameraLoad. */
enum {
    AR_LENS_OK             = 0,
    AR_LENS_ERROR          = -1,  /* a calibration we cannot use; the message says why */
    AR_LENS_ERROR_FORMAT   = -2,  /* no calibration of a form we read (not YAML, not OpenCV's
                                     XML, no mapping at the top, or over 1 MiB) */
    AR_LENS_ERROR_FILE     = -3,  /* the file cannot be opened or read */
    AR_LENS_ERROR_ARGUMENT = -4,  /* a null file name or camera */
    AR_LENS_ERROR_MEMORY   = -5
};

/* Reads a calibration file, of whichever form its content shows: OpenCV's
   FileStorage YAML or XML (camera_matrix, distortion_coefficients,
   image_width, image_height; fisheye_model 1 for the fisheye model) or ROS
   camera_info YAML (distortion_model plumb_bob, rational_polynomial or
   equidistant). On failure *camera is untouched and message, when not null,
   holds one line naming the file and, where it can, the line and key at
   fault; it is cut to message_size bytes. Prints nothing. */
int arLensCameraLoad(const char *filename, ARLensCamera *camera, char *message, size_t message_size);

/* Where the camera's lens shows an ideal (pinhole) pixel: the model's own
   direction, exact, for drawing on the observed frame. AR_LENS_OK, or
   AR_LENS_ERROR_ARGUMENT for a null pointer. */
int arLensIdeal2Observ(const ARLensCamera *camera, double ix, double iy, double *ox, double *oy);

/* The camera for frames of xsize x ysize showing the same picture, as a
   tracker rescales it: pixel centres keep their place in the picture.
   AR_LENS_ERROR_ARGUMENT for a null pointer or a size that is not positive. */
int arLensCameraChangeSize(const ARLensCamera *source, int xsize, int ysize, ARLensCamera *resized);

#ifdef __cplusplus
}
#endif

#endif

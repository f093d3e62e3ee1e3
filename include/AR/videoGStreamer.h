/* Video capture over a GStreamer launch description: the frames that leave the
   "src" pad of the element named "velmora", packed RGB, 3 bytes a pixel, rows
   top down. The arVideo functions work on one handle kept by the library (a
   second arVideoOpen is refused until arVideoClose has freed it), the ar2Video
   functions on an explicit one.

   Opening and starting wait a few seconds at most for the pipeline; a failure
   prints a line with GStreamer's reason (ar2VideoOpen returns null,
   ar2VideoCapStart -1; arVideoCapStart keeps returning 0).
   When a started stream ends or fails, one line says so and the image
   functions keep returning the last frame. */
#ifndef AR_VIDEOGSTREAMER_H
#define AR_VIDEOGSTREAMER_H

#include <AR/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _GstElement;

/* A capture handle, made by ar2VideoOpen. ar2VideoClose releases its pipeline
   and its frames but not the record, so a stale handle stays harmless: the
   image functions give null, ar2VideoInqSize the size that was captured.
   width, height and videoBuffer are shared with GStreamer's streaming thread:
   read them through ar2VideoInqSize and ar2VideoGetImage. */
typedef struct {
    struct _GstElement *pipeline;    /* the pipeline built from the description */
    struct _GstElement *probe;       /* its element named "velmora" */
    int                 width;       /* frame size from the first buffer; 0 until then */
    int                 height;
    ARUint8            *videoBuffer; /* the caller's frame; null before the first frame
                                        and after the close */
} AR2VideoParamT;

/* The library's own handle. */
int      arVideoOpen(char *config);
int      arVideoClose(void);
int      arVideoDispOption(void);
int      arVideoInqSize(int *x, int *y);
ARUint8 *arVideoGetImage(void);
int      arVideoCapStart(void);
int      arVideoCapNext(void);
int      arVideoCapStop(void);

/* An explicit handle. */
AR2VideoParamT *ar2VideoOpen(char *config_in);
int             ar2VideoClose(AR2VideoParamT *vid);
ARUint8        *ar2VideoGetImage(AR2VideoParamT *vid);
int             ar2VideoCapStart(AR2VideoParamT *vid);
int             ar2VideoCapNext(AR2VideoParamT *vid);
int             ar2VideoCapStop(AR2VideoParamT *vid);
int             ar2VideoInqSize(AR2VideoParamT *vid, int *x, int *y);

#ifdef __cplusplus
}
#endif

#endif

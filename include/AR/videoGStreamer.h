/* Video capture over a GStreamer launch description: the frames that leave the
   "src" pad of the element named "velmora", packed RGB, 3 bytes a pixel, rows
   top down. The arVideo functions work on one handle kept by the library (a
   second arVideoOpen is refused until arVideoClose has freed it), the ar2Video
   functions on an explicit one.

   Opening and starting wait a few seconds at most for the pipeline; a failure
   prints a line with GStreamer's reason (ar2VideoOpen returns null,
   ar2VideoCapStart -1; arVideoCapStart keeps returning 0).
   When a started stream ends or fails, one line says so and the image
   functions keep returning the last frame. When memory for a handle or its
   frames cannot be had, "malloc error!!" is printed and the open fails (a
   first frame that comes after the open fails the stream instead); the
   process goes on.

   The hand-over of frames. ar2VideoGetImage (arVideoGetImage) returns the
   newest whole frame: null before the first, never null afterwards until the
   close. Nothing writes the frame it returned until the next ar2VideoGetImage
   on that handle. That call returns the same pointer while no newer frame has
   come, or else the newer frame in another buffer, and from then on the buffer
   returned before may be overwritten at any time: use the frame of the last
   call only, for as long as needed, and keep no earlier pointer.
   ar2VideoCapNext changes nothing of this; ar2VideoClose frees the frames, and
   every pointer returned dies with them.
   The streaming thread copies each frame without blocking the caller, and
   each handle has its own lock: two captures never wait for each other. */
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
    ARUint8            *videoBuffer; /* the frame ar2VideoGetImage returned last; null
                                        before the first frame and after the close */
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

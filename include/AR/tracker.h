/* Trackers as values: each tracker has its own settings, camera, templates,
   id history and work buffers, so several trackers run in one process, each on
   any thread (one thread at a time per tracker). Nothing on this path prints
   or ends the process: every call returns a status, and arTrackerLastError
   says what went wrong.

   The functions of AR/ar.h are the default tracker, set up from the library's
   globals at each call; they stay single-threaded. */
#ifndef AR_TRACKER_H
#define AR_TRACKER_H

#include <stddef.h>

#include <AR/ar.h>
#include <AR/lens.h>
#include <AR/param.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ARTracker      ARTracker;       /* opaque */
typedef struct ARPatternStore ARPatternStore;  /* opaque, reference-counted */

/* Statuses. Every function that returns int returns AR_TRACKER_OK (0) on
   success and a negative status on failure. */
enum {
    AR_TRACKER_OK              = 0,
    AR_TRACKER_ERROR           = -1,  /* see arTrackerLastError */
    AR_TRACKER_ERROR_ARGUMENT  = -2,  /* a null pointer, a bad value or setting */
    AR_TRACKER_ERROR_NO_CAMERA = -3,  /* no camera set yet */
    AR_TRACKER_ERROR_FRAME     = -4,  /* a frame the camera cannot describe */
    AR_TRACKER_ERROR_FILE      = -5,  /* a file that cannot be opened or read */
    AR_TRACKER_ERROR_MEMORY    = -6,  /* an allocation failed */
    AR_TRACKER_ERROR_LABELS    = -7   /* more dark regions than labels */
};

/* Pixel layouts of a frame; every one is 8 bits a channel. */
typedef enum {
    AR_PIXEL_FORMAT_RGB  = 0,
    AR_PIXEL_FORMAT_BGR  = 1,
    AR_PIXEL_FORMAT_RGBA = 2,
    AR_PIXEL_FORMAT_BGRA = 3,
    AR_PIXEL_FORMAT_ARGB = 4,
    AR_PIXEL_FORMAT_ABGR = 5,
    AR_PIXEL_FORMAT_GREY = 6
} ARPixelFormat;

/* A frame in the caller's memory; the tracker reads it during arTrackerDetect
   only and never keeps the pointer. */
typedef struct {
    const ARUint8 *data;
    int            width;
    int            height;
    ptrdiff_t      stride;   /* bytes from one row's start to the next; at least width * pixel size */
    ARPixelFormat  format;
} ARTrackerFrame;

enum {
    AR_TRACKER_THRESHOLD_FIXED = 0,  /* threshold as given */
    AR_TRACKER_THRESHOLD_OTSU  = 1,  /* arThresholdAuto's choice for each frame (Otsu's split) */
    AR_TRACKER_THRESHOLD_LOCAL = 2,  /* each pixel against its neighbourhood, as arThresholdMode
                                        AR_THRESHOLD_LOCAL; threshold is not used */
    /* The automatic method that found the most markers in uneven light: the local one. */
    AR_TRACKER_THRESHOLD_AUTO  = AR_TRACKER_THRESHOLD_LOCAL
};

enum { AR_TRACKER_MAX_THREADS = 64 };   /* the most threads one detection uses */

/* One tracker's settings. arTrackerDefaultSettings gives the values of the
   library's globals at start (what arDetectMarker does by default). */
typedef struct {
    int threshold;             /* 0..255: a pixel is dark when R+G+B <= 3 x threshold */
    int thresholdMode;         /* AR_TRACKER_THRESHOLD_FIXED, _AUTO or _LOCAL */
    int imageProcMode;         /* AR_IMAGE_PROC_FULL_SIZE, or _HALF_SIZE: about 4x faster
                                  labeling, corners about twice as far off */
    int templateMatchingMode;  /* AR_TEMPLATE_MATCHING_COLOUR or _GREY */
    int matchingPCAMode;       /* AR_MATCHING_PCA_OFF or _ON */
    int fittingMode;           /* AR_FITTING_IDEAL or _OBSERVED */
    int cornerRefineMode;      /* 0: contour-fitted corners; 1: sub-pixel edges, slower,
                                  steadier poses */
    int areaMin;               /* smallest region traced, full-resolution pixels (default 70) */
    int areaMax;               /* largest (default 100000) */
    int squareMax;             /* markers kept per frame, 0..AR_SQUARE_CAPACITY (default 30) */
    int useHistory;            /* 1: ids smoothed over frames (arDetectMarker, for video);
                                  0: each frame alone (arDetectMarkerLite, for pictures) */
    int debug;                 /* arDebug's meaning: keep the binarised image */
    int thresholdRadius;       /* local threshold: the square around a pixel is 2 x radius + 1
                                  working pixels wide, 0..1000; 0 (default): an eighth of the
                                  working image's smaller side. Small radii follow sharp
                                  shadows, but split the border of a marker wider than it */
    int poseFlipMode;          /* AR_POSE_FLIP_KEEP, or _AVOID: both planar solutions fitted,
                                  the better kept; about 2x the pose's time, far markers flip
                                  less */
    int poseContMode;          /* AR_POSE_CONT_PLAIN, or _FRESH: a continued pose is checked
                                  against a fresh fit sooner, so it does not drift */
    int borderCheck;           /* 0 (default): every square candidate is identified; 1: one
                                  whose interior holds nothing lighter than its border is
                                  left unidentified (id -1, dir -1, cf 0) without sampling it,
                                  which saves time on cluttered scenes */
    int threads;               /* 1 (default) .. AR_TRACKER_MAX_THREADS: threads a detection uses, the tracker's
                                  own, started at its first detection that asks for them;
                                  the results are those of one thread. Pays on large frames
                                  with many markers */
} ARTrackerSettings;

void arTrackerDefaultSettings(ARTrackerSettings *settings);

/* Create and destroy. A new tracker has the default settings, no camera and an
   empty template store of its own. Null only when memory runs out. */
ARTracker  *arTrackerCreate(void);
void        arTrackerDestroy(ARTracker *tracker);

/* What the last failed call of this tracker says, with the values involved;
   "" when none failed. Valid until the tracker's next call. */
const char *arTrackerLastError(const ARTracker *tracker);

/* Settings are checked as a whole; a refused record leaves the tracker's
   settings as they were. */
int arTrackerSetSettings(ARTracker *tracker, const ARTrackerSettings *settings);
int arTrackerGetSettings(const ARTracker *tracker, ARTrackerSettings *settings);

/* The tracker's camera, copied. It must pass arParamLoad's checks. A frame of
   another size but the same aspect ratio is tracked with the camera rescaled
   to it (arParamChangeSize); another aspect ratio is refused. Getting it fails
   with AR_TRACKER_ERROR_NO_CAMERA while the tracker has a lens camera. */
int arTrackerSetCamera(ARTracker *tracker, const ARParam *camera);
int arTrackerGetCamera(const ARTracker *tracker, ARParam *camera);
/* The camera the last detection used: the tracker's camera at that frame's size
   (for a lens camera its pinhole part: the camera matrix, and distortion
   factors that leave points where they are). */
int arTrackerDetectionCamera(const ARTracker *tracker, ARParam *camera);

/* A camera with a full lens model instead, copied (it replaces a camera set
   with arTrackerSetCamera, and the other way round). Contour points and
   refined edges are moved to the ideal image through its lens before their
   lines are fitted, so markers' lines and corners are ideal pixels of its
   camera matrix, which pose projects with; the fitting mode
   AR_FITTING_OBSERVED then fits those ideal corners too. Refused unless the
   numbers are finite, fx and fy positive, the size 1..32767 a side, the fisheye
   model's last four terms 0, and the lens one-to-one over its image (it must
   not fold back). A frame of another size but the same aspect ratio is tracked
   with the camera rescaled to it, pixel centres kept in place; another aspect
   ratio is refused. Setting it takes a few milliseconds for a 640 x 480
   camera (the lens's inverse is tabled), and as long again at each new
   frame size. */
int arTrackerSetLensCamera(ARTracker *tracker, const ARLensCamera *camera);
/* The lens camera as set; AR_TRACKER_ERROR_NO_CAMERA when the tracker has
   none (no camera, or one of AR/param.h). */
int arTrackerGetLensCamera(const ARTracker *tracker, ARLensCamera *camera);
/* Points between the ideal and the observed image of the last detection's
   camera, through its lens (either kind of camera): where to draw a marker's
   corners on the frame, or where a frame pixel lies in the ideal image. */
int arTrackerIdeal2Observ(const ARTracker *tracker, double ix, double iy, double *ox, double *oy);
int arTrackerObserv2Ideal(const ARTracker *tracker, double ox, double oy, double *ix, double *iy);

/* Template stores. A store can serve several trackers at once; while it is
   attached to a tracker it is read-only (loading and freeing are refused), so
   trackers on other threads may read it without locks. */
ARPatternStore *arPatternStoreCreate(void);
void            arPatternStoreRelease(ARPatternStore *store);   /* drops the caller's reference */
const char     *arPatternStoreLastError(const ARPatternStore *store);
int arPatternStoreLoad(ARPatternStore *store, const char *filename);           /* id >= 0, or < 0 */
int arPatternStoreLoadMemory(ARPatternStore *store, const char *text, size_t length);
int arPatternStoreFree(ARPatternStore *store, int id);
int arPatternStoreCount(const ARPatternStore *store);

/* The tracker's own templates: the same ids and matching as arLoadPatt.
   Refused while the tracker uses a shared store. */
int arTrackerLoadPattern(ARTracker *tracker, const char *filename);            /* id >= 0, or < 0 */
int arTrackerLoadPatternMemory(ARTracker *tracker, const char *text, size_t length);
int arTrackerFreePattern(ARTracker *tracker, int id);
/* Makes the tracker use a shared store instead of its own (it takes a
   reference); null returns it to an empty store of its own. */
int arTrackerUsePatternStore(ARTracker *tracker, ARPatternStore *store);

/* Detection: the markers of the frame, in the tracker's own records, valid
   until its next arTrackerDetect or arTrackerDestroy. */
int arTrackerDetect(ARTracker *tracker, const ARTrackerFrame *frame,
                    ARMarkerInfo **markers, int *marker_num);
/* The square candidates of the last detection, for capture and debugging. */
int arTrackerCandidates(ARTracker *tracker, ARMarkerInfo2 **candidates, int *candidate_num);
/* The threshold the last detection used (its choice in the automatic mode);
   -1 before the first detection and after one in the local mode, which has
   no single threshold. */
int arTrackerLastThreshold(const ARTracker *tracker);
/* With the debug setting on, the binarised working image of the last
   detection: 3 bytes a pixel, white where dark, rows without gaps, *width x
   *height (half the frame's size in half-size processing). Valid until the
   tracker's next arTrackerDetect. */
int arTrackerDebugImage(const ARTracker *tracker, const ARUint8 **image, int *width, int *height);

/* Pose of a marker from this tracker's last detection, with the camera (at the
   frame's size), the corner mode and the fitting mode it was detected with,
   whatever the settings are now. width is the black square's side in
   millimetres, finite and positive. *error receives the mean squared
   reprojection error in pixels^2. */
int arTrackerGetTransMat(ARTracker *tracker, const ARMarkerInfo *marker, const double center[2],
                         double width, double conv[3][4], double *error);
int arTrackerGetTransMatCont(ARTracker *tracker, const ARMarkerInfo *marker,
                             const double prev_conv[3][4], const double center[2], double width,
                             double conv[3][4], double *error);
/* The same, and how clearly the corners tell the pose from its mirror image
   (the tilt mirrored about the line of sight): *ambiguity receives the other
   planar solution's error over the returned one's. Near 1 the tilt is open
   (far or near-frontal markers); HUGE_VAL when the mirror is no solution at
   all. With poseFlipMode AR_POSE_FLIP_AVOID it is at least 1; with _KEEP it is
   below 1 when the other solution fits better. ambiguity may be null; asking
   for it costs a second fit. The pose settings are those of the moment. */
int arTrackerGetTransMatEx(ARTracker *tracker, const ARMarkerInfo *marker, const double center[2],
                           double width, double conv[3][4], double *error, double *ambiguity);
int arTrackerGetTransMatContEx(ARTracker *tracker, const ARMarkerInfo *marker,
                               const double prev_conv[3][4], const double center[2], double width,
                               double conv[3][4], double *error, double *ambiguity);

/* The poses of markers[0..num-1] of the last detection at once, on the
   tracker's threads: conv[i] and errors[i] as arTrackerGetTransMat gives them
   for marker i, every marker width wide around center; errors[i] is -1 for a
   marker that is not identified or has no pose. */
int arTrackerGetTransMats(ARTracker *tracker, const ARMarkerInfo *markers, int num,
                          const double center[2], double width, double (*conv)[3][4],
                          double *errors);

/* Writes a detected marker's interior as a pattern file, as arSavePatt does;
   frame is the one the marker was detected in. */
int arTrackerSavePattern(ARTracker *tracker, const ARTrackerFrame *frame,
                         const ARMarkerInfo *marker, const char *filename);

/* Boards: markers printed at known places on one plane, posed as one. A board
   file (JSON) gives the board's "name" and its "markers", each with its
   "pattern" file (relative to the board file), the "width" of its black
   square and its "center" [x, y] in millimetres in the board's plane (x right,
   y up as printed, z out of the face), an "angle" (degrees, counter-clockwise;
   default 0) and an "id" that names it (default: the pattern's file name
   without extension); an optional "version" must be 1. */
enum {
    AR_BOARD_MARKER_MAX = 100,   /* markers a board holds */
    AR_BOARD_NAME_MAX   = 64     /* bytes of a board's or marker's name, its final 0 included */
};

typedef struct {
    char   name[AR_BOARD_NAME_MAX];
    int    patt_id;     /* its template in the store the board was loaded into */
    double width;       /* mm */
    double center[2];   /* mm, board coordinates */
    double angle;       /* degrees */
} ARBoardMarker;

typedef struct {
    char          name[AR_BOARD_NAME_MAX];
    int           marker_num;
    ARBoardMarker marker[AR_BOARD_MARKER_MAX];
} ARBoardInfo;

/* Loads a board and its templates into the tracker's own store, or into a
   store (refused while trackers use it); a tracker using a shared store poses
   that store's boards. A template file another board of the same store loaded
   is shared, not loaded twice. The board's index (0, 1, ...), or a negative
   status; a refused board loads nothing, and the error names the key and the
   marker at fault. Templates a board uses cannot be freed. */
int arTrackerLoadBoard(ARTracker *tracker, const char *filename);
int arPatternStoreLoadBoard(ARPatternStore *store, const char *filename);
int arTrackerBoardCount(const ARTracker *tracker);
int arTrackerGetBoard(const ARTracker *tracker, int board, ARBoardInfo *info);

/* A board's pose from markers of the tracker's last detection (all of them,
   or those the caller keeps; the best cf of each template is used): the
   corners of all its markers fitted at once, after leaving out the markers
   whose places disagree with the others'. */
typedef struct {
    int    posed;        /* 1 when trans holds the pose; 0 when no marker of the board was given */
    double trans[3][4];  /* board to camera, mm */
    double err;          /* mean squared reprojection error of the corners used, pixels^2 */
    double ambiguity;    /* with poseFlipMode AR_POSE_FLIP_AVOID, the board's mirror solution's
                            error over err (HUGE_VAL: no such solution); 0 with _KEEP */
    int    used_num;     /* the board's markers fitted, as indices into ARBoardInfo.marker */
    int    used[AR_BOARD_MARKER_MAX];
    int    rejected_num; /* markers seen but left out */
    int    rejected[AR_BOARD_MARKER_MAX];
} ARTrackerBoardPose;

int arTrackerBoardPose(ARTracker *tracker, int board, const ARMarkerInfo *markers, int marker_num,
                       ARTrackerBoardPose *pose);
/* The same for video: the fit starts from the board's pose in the previous
   frame, and the markers' own poses are used only when some marker disagrees
   with it. */
int arTrackerBoardPoseCont(ARTracker *tracker, int board, const ARMarkerInfo *markers,
                           int marker_num, const double prev_trans[3][4], ARTrackerBoardPose *pose);

#ifdef __cplusplus
}
#endif

#endif

/* The object data file of the multi-object viewer: for each object a name, the
   pattern file of its marker template, the marker's side and its centre. */
#ifndef VELMORA_EXAMPLES_OBJECT_H
#define VELMORA_EXAMPLES_OBJECT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char   name[256];           /* first word of the object's name line */
    int    id;                  /* template id from arLoadPatt */
    int    visible;             /* 1 when found in the last processed frame */
    int    collide;             /* unused */
    double marker_coord[4][2];  /* unused */
    double trans[3][4];         /* last marker transform, kept by the viewer */
    double marker_width;        /* side of the marker's black square, mm */
    double marker_center[2];    /* marker centre in marker coordinates, mm */
} ObjectData_T;

/* Reads the object data file `name` and loads each object's template. Returns
   an array of *objectnum records, each with a finite width above zero and a
   finite centre, one heap block the caller releases with free(), or null after
   printing why. Templates loaded before a failure stay loaded. A relative
   pattern path is read beside the object data file when the file is there,
   otherwise relative to the working directory. */
ObjectData_T *read_ObjData(char *name, int *objectnum);

/* Loads one template for read_ObjDataWith: its id, or a negative number when
   the file is refused. */
typedef int (*ObjectPatternLoader)(const char *filename, void *context);

/* read_ObjData with each template loaded by load(filename, context) instead of
   arLoadPatt, for a program that keeps its templates in a store of its own. */
ObjectData_T *read_ObjDataWith(char *name, int *objectnum, ObjectPatternLoader load,
                               void *context);

/* Reads lines of at most n - 1 characters (a longer line comes in pieces) into
   buf until one is neither empty nor a comment: a line whose first character
   is a newline or '#'. Returns buf, or null at the end of the file. */
char *get_buff(char *buf, int n, FILE *fp);

#ifdef __cplusplus
}
#endif

#endif

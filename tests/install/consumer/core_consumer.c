/* An outside program using the installed core library, built as C and as C++.
   The inversion allocates C++ buffers inside the library, so a static link
   that lacks the C++ runtime fails here. */
#include <AR/ar.h>
#include <AR/matrix.h>
#include <AR/param.h>

#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    char *text = NULL;
    if (arGetVersion(&text) != 0x02720000u) return 1;
    printf("velmora %s\n", text);
    free(text);

    ARMat *m = arMatrixAlloc(2, 2);
    if (m == NULL) return 1;
    m->m[0] = 2; m->m[1] = 0; m->m[2] = 0; m->m[3] = 4;
    const int inverted = arMatrixSelfInv(m) == 0 && m->m[3] == 0.25;
    arMatrixFree(m);

    ARParam camera = {640, 480, {{700, 0, 320, 0}, {0, 700, 240, 0}, {0, 0, 1, 0}}, {320, 240, 0, 1}};
    arInitCparam(&camera);
    return (inverted && arImXsize == 640) ? 0 : 1;
}

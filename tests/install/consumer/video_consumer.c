/* An outside program linking the installed capture layer, built as C and as C++. */
#include <AR/videoGStreamer.h>

int main(void)
{
    int x = -1, y = -1;
    return arVideoInqSize(&x, &y) == -1 ? 0 : 1;   /* no source opened yet */
}

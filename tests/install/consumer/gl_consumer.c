/* An outside program linking the installed display layer, built as C and as C++. */
#include <AR/gsub.h>

int main(void)
{
    double para[3][4] = {{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30}};
    double gl[16];
    argConvGlpara(para, gl);   /* needs no window */
    return gl[12] == 10 && gl[13] == 20 && gl[14] == 30 && gl[15] == 1 ? 0 : 1;
}

// Library settings and the current camera, version, wall-clock timer and sleep.
#include <AR/ar.h>

#include <sys/time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int      arDebug                = 0;
ARUint8 *arImage                = nullptr;
int      arFittingMode          = 0;
int      arImageProcMode        = 0;
ARParam  arParam;
int      arImXsize              = 0;
int      arImYsize              = 0;
int      arTemplateMatchingMode = 0;
int      arMatchingPCAMode      = 0;
ARUint8 *arImageL               = nullptr;
ARUint8 *arImageR               = nullptr;
ARSParam arsParam;
double   arsMatR2L[3][4];

namespace {

constexpr ARUint32 kVersionNumber = 0x02720000;   // 2.72.0, one BCD byte per part
constexpr char     kVersionText[] = "2.72.0";
constexpr long     kNanosPerSecond = 1000000000L;

// Timer reference: whole seconds and milliseconds of the last reset.
int ss  = 0;
int sms = 0;

}  // namespace

int arInitCparam(ARParam *param)
{
    arImXsize = param->xsize;
    arImYsize = param->ysize;
    arParam = *param;
    return 0;
}

ARUint32 arGetVersion(char **versionStringRef)
{
    if (versionStringRef != nullptr) {
        auto *text = static_cast<char *>(std::malloc(sizeof kVersionText));
        if (text == nullptr) {
            std::printf("malloc error!!\n");
            std::exit(1);
        }
        std::memcpy(text, kVersionText, sizeof kVersionText);
        *versionStringRef = text;
    }
    return kVersionNumber;
}

void arUtilTimerReset(void)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    ss  = static_cast<int>(now.tv_sec);
    sms = static_cast<int>(now.tv_usec / 1000);
}

double arUtilTimer(void)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    const int s1 = static_cast<int>(now.tv_sec) - ss;
    const int s2 = static_cast<int>(now.tv_usec / 1000) - sms;
    return s1 + s2 / 1000.0;
}

// The argument counts microseconds. Requests of a second or more (and negative
// ones) are refused by nanosleep, so they return at once; they are decided
// before multiplying, which would overflow an int above 2147483.
void arUtilSleep(int msec)
{
    if (msec < 0 || static_cast<long>(msec) * 1000L >= kNanosPerSecond) return;
    struct timespec request;
    request.tv_sec  = 0;
    request.tv_nsec = static_cast<long>(msec) * 1000L;
    nanosleep(&request, nullptr);
}

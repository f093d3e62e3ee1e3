// Our markers: makes the run-time pattern files from our designs, and writes
// printable markers of a design or of any pattern file, so that what is
// printed is what the library recognises.
#include <cstdio>
#include <cstring>

#include "markers.h"

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "patterns") == 0) return makePatterns(argc - 1, argv + 1);
    if (argc >= 2 && std::strcmp(argv[1], "print") == 0) return printMarker(argc - 1, argv + 1);
    std::fprintf(stderr,
                 "usage: markers patterns [output directory]\n"
                 "       markers print (--code N | --pattern FILE) [options] OUTPUT...\n"
                 "'markers print' alone lists its options\n");
    return 2;
}

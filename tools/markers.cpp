// Our markers: makes the run-time pattern files from our designs, writes
// printable markers of a design or of any pattern file, so that what is
// printed is what the library recognises, and trains pattern files from views
// of a marker.
#include <cstdio>
#include <cstring>

#include "markers.h"

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "patterns") == 0) return makePatterns(argc - 1, argv + 1);
    if (argc >= 2 && std::strcmp(argv[1], "print") == 0) return printMarker(argc - 1, argv + 1);
    if (argc >= 2 && std::strcmp(argv[1], "train") == 0) return trainPattern(argc - 1, argv + 1);
    std::fprintf(stderr,
                 "usage: markers patterns [output directory]\n"
                 "       markers print (--code N | --pattern FILE) [options] OUTPUT...\n"
                 "       markers train (--code N | --from IMAGE...) [options] OUTPUT.patt\n"
                 "'markers print' and 'markers train' alone list their options\n");
    return 2;
}

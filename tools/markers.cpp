// Our markers: makes the run-time pattern files from our designs, and writes
// printable markers of a design or of any pattern file, so that what is
// printed is what the library recognises, and trains pattern files from views
// of a marker.
#include "markers.h"

namespace {

const velmora::cli::Command kMarkers = {
    "markers", nullptr, "Make the Velmora tracker's pattern files and printable markers.", {},
    "'markers COMMAND --help' prints the help of one command.\n",
    "Exit status:\n"
    "  0  done\n"
    "  1  a file could not be read or written, or no marker was found\n"
    "  2  the command line does not say what to do\n",
};

}  // namespace

int main(int argc, char **argv)
{
    return velmora::cli::runSubcommands(kMarkers, {patternsCommand(), printCommand(), trainCommand()}, argc, argv);
}

// The jobs of the markers tool. Each takes its own arguments from argv[1] on
// and returns the process exit status.
#pragma once

#include <cstdint>

// Chooses our grid designs and captures them as pattern files.
int makePatterns(int argc, char **argv);

// Writes the printable marker of a design or of a pattern file.
int printMarker(int argc, char **argv);

// Makes a pattern file from several views of a marker: renders of a design or
// pictures of any marker.
int trainPattern(int argc, char **argv);

// The whole text as a number; false otherwise.
bool parseNumber(const char *text, double &value);
// The whole text as a design number 0..65535 (0x.. for hex); false otherwise.
bool parseCode(const char *text, uint16_t &code);

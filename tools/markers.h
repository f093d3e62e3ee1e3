// The two jobs of the markers tool. Each takes its own arguments from argv[1]
// on and returns the process exit status.
#pragma once

// Chooses our grid designs and captures them as pattern files.
int makePatterns(int argc, char **argv);

// Writes the printable marker of a design or of a pattern file.
int printMarker(int argc, char **argv);

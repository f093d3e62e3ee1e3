// The commands of the markers tool: each with its help, run on the arguments
// from its own name on, returning the process exit status.
#pragma once

#include "velmora_cli.h"

// Chooses our grid designs and captures them as pattern files.
velmora::cli::Subcommand patternsCommand();

// Writes the printable marker of a design or of a pattern file.
velmora::cli::Subcommand printCommand();

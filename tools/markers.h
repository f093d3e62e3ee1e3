// The commands of the markers tool: each with its help, run on the arguments
// from its own name on, returning the process exit status.
#pragma once

#include <cstdint>
#include <string>

#include "velmora_cli.h"

// Chooses our grid designs and captures them as pattern files.
velmora::cli::Subcommand patternsCommand();

// Writes the printable marker of a design or of a pattern file.
velmora::cli::Subcommand printCommand();

// Makes a pattern file from several views of a marker: renders of a design or
// pictures of any marker.
velmora::cli::Subcommand trainCommand();

// A design number 0..65535, in decimal or, with 0x, in hex; throws a
// UsageError naming `option` otherwise.
uint16_t parseCode(const std::string &text, const char *option);

// The tracker's keyword settings: names, types and values as Python users
// write them, turned into the library's settings record and back.
#pragma once

#include <AR/tracker.h>

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::python {

struct Options {
    ARTrackerSettings settings;
    bool              continuous = false;   // poses continued from each template's previous one
};

// The library's defaults, with the module's own: refined corners, no id history.
Options defaultOptions();

// Sets one keyword; TypeError for an unknown name or a value of the wrong
// type, ValueError for a bad value (the library checks ranges when the
// settings are set).
void applyOption(Options &options, const std::string &name, pybind11::handle value);
void applyOptions(Options &options, const pybind11::dict &keywords);

pybind11::dict optionsDict(const Options &options);

// One line per keyword, for the docstrings: name, type, meaning and default.
std::string optionsHelp();

}  // namespace velmora::python

// Where the programs find the run-time files they name by default
// ("Data/camera_para.dat", "Data/4x4_95.patt", "Data/object_data_mio").
#pragma once

#include <string>

namespace velmora {

// The directory those names are relative to: the working directory when it
// has a Data directory, as the viewers have always read them; otherwise the
// data installed beside the program, share/velmora from its bin directory
// (the build tree has a link there to the source tree's Data).
//
// A default file's path: the name as given when the working directory has a
// Data directory or when nothing is installed, so that a message names it as
// the user knows it; otherwise the installed file.
std::string defaultDataFile(const std::string &name);

}  // namespace velmora

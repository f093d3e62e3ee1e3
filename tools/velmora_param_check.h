// What velmora-param asks of every camera it writes or shows: numbers that
// describe a camera rather than merely numbers the library can compute with,
// and the library's own check, the one arParamLoad makes.
#pragma once

#include <AR/param.h>

#include <string>

namespace velmora::param {

// Why the camera makes no sense; empty when it does. Its image and lens model:
// the matrix of a file may be any projection, so it is left to the library's check.
std::string cameraProblem(const ARParam &camera);
std::string cameraProblem(const ARSParam &stereo);

// The same for a camera the tool builds from intrinsics, matrix [K | 0]:
// also its focal lengths and principal point.
std::string intrinsicsProblem(const ARParam &camera);

}  // namespace velmora::param

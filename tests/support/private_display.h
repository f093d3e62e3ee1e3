// A private X server for tests that open windows: Xvfb on a display number it
// picks itself, so parallel tests never share a server and never draw on a
// user's screen. DISPLAY points at it while the object lives.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora {

class PrivateDisplay {
public:
    explicit PrivateDisplay(int width = 1280, int height = 1024);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string &name() const { return name_; }   // ":N"
    const std::string &error() const { return error_; }

private:
    pid_t server_ = -1;
    std::string name_;
    std::string error_;
    std::string previous_display_;
    bool had_display_ = false;
};

}  // namespace velmora

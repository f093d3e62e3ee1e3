#include "whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velmora {
namespace {

// Temporary names that collide with a file already there are passed over.
constexpr int kNameTries = 100;

// A name no other writer uses: the process, then a count within it.
std::string temporaryName(const std::string &path)
{
    static std::atomic<unsigned> count{0};
    return path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(count++);
}

}  // namespace

WholeFile::WholeFile(const std::string &path) : path_(path)
{
    for (int i = 0; i < kNameTries; ++i) {
        temporary_ = temporaryName(path);
        // As fopen "wb" would create it: the mode the umask leaves of 0666.
        const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0) file_.reset(fdopen(fd, "wb"));
        if (fd >= 0 && !file_) {
            const int reason = errno;
            close(fd);
            std::remove(temporary_.c_str());
            errno = reason;
        }
        break;
    }
    if (!file_) temporary_.clear();
}

WholeFile::~WholeFile()
{
    if (temporary_.empty()) return;
    const int reason = errno;   // a failed write's reason outlives the clean-up
    file_.reset();
    std::remove(temporary_.c_str());
    errno = reason;
}

bool WholeFile::commit()
{
    if (!file_) return false;
    const bool written = closeWritten(file_) && std::rename(temporary_.c_str(), path_.c_str()) == 0;
    if (written) temporary_.clear();
    return written;
}

}  // namespace velmora

// An owning handle for a stdio stream, so that a file is closed on every
// return path. A writer closes it with closeWritten to learn whether its
// buffered bytes reached the file.
#pragma once

#include <cstdio>
#include <memory>

namespace velmora {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A written file is complete only once its buffered bytes reached the file.
inline bool closeWritten(File &file)
{
    return std::fclose(file.release()) == 0;
}

}  // namespace velmora

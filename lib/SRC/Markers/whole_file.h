// A file that appears under its name whole or not at all: it is written under
// a temporary name in the same directory and renamed over its name once
// complete, so a failed write (a full disk) leaves neither a partial file nor
// the temporary one behind, and an older file of that name stays intact.
#pragma once

#include <cstdio>
#include <string>

#include "arFile.h"

namespace velmora {

class WholeFile {
public:
    explicit WholeFile(const std::string &path);
    ~WholeFile();   // removes the temporary file unless committed
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    // Where to write; null when the temporary file could not be made (errno says why).
    std::FILE *stream() const { return file_.get(); }
    // Closes the temporary file and gives it the file's name; false, with
    // errno saying why and nothing left behind, when either step fails.
    bool commit();

private:
    std::string path_;
    std::string temporary_;
    File        file_;
};

}  // namespace velmora

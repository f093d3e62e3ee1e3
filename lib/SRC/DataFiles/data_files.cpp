// Default run-time files: the working directory's, or those installed with the program.
#include "data_files.h"

#include <filesystem>
#include <system_error>

namespace velmora {
namespace {

namespace fs = std::filesystem;

bool hasDataDirectory(const fs::path &root)
{
    std::error_code ec;
    return fs::is_directory(root / "Data", ec);
}

// share/velmora beside the program's bin directory, found or not; empty when
// the program cannot tell where it is.
fs::path installedDataRoot()
{
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (program.parent_path() / VELMORA_BIN_TO_DATA).lexically_normal();
}

}  // namespace

std::string defaultDataFile(const std::string &name)
{
    if (hasDataDirectory(".")) return name;
    const fs::path installed = installedDataRoot();
    if (installed.empty() || !hasDataDirectory(installed)) return name;
    return (installed / name).string();
}

}  // namespace velmora

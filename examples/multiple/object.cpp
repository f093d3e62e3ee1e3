// Reads the object data file: a count, then four lines per object (name,
// pattern file, marker width, marker centre), with comment and empty lines
// anywhere between them. Each object's template is loaded as it is read.
#include "object.h"

#include <AR/ar.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kLineSize = 256;   // a line is read into this many bytes, so at most 255 characters

using Line = char[kLineSize];
static_assert(sizeof(ObjectData_T::name) == kLineSize, "a name is a word of one line");

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Parses the count as "%d" does (leading white space, a sign, digits, anything
// after them ignored); a number beyond int's range is no count at all.
bool parseCount(const char *line, int &count)
{
    char *end;
    errno = 0;
    const long value = std::strtol(line, &end, 10);
    if (end == line || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    count = static_cast<int>(value);
    return true;
}

// The count line; false when it is missing or holds no number.
bool readCount(FILE *fp, int &count)
{
    Line line;
    return get_buff(line, kLineSize, fp) != nullptr && parseCount(line, count);
}

// The first word of the next meaningful line; false when there is none.
bool readWord(FILE *fp, char (&word)[kLineSize])
{
    Line line;
    return get_buff(line, kLineSize, fp) != nullptr && std::sscanf(line, "%255s", word) == 1;
}

// The number at the start of the next meaningful line.
bool readNumber(FILE *fp, double &value)
{
    Line line;
    return get_buff(line, kLineSize, fp) != nullptr && std::sscanf(line, "%lf", &value) == 1;
}

// The two numbers of the next meaningful line; a value the line does not
// supply is left as it was.
bool readPair(FILE *fp, double (&pair)[2])
{
    Line line;
    return get_buff(line, kLineSize, fp) != nullptr &&
           std::sscanf(line, "%lf %lf", &pair[0], &pair[1]) == 2;
}

// The marker's side: a length, so finite and above zero. A zero side would put
// the marker at the camera and a negative one behind it.
bool readWidth(FILE *fp, double &width)
{
    return readNumber(fp, width) && std::isfinite(width) && width > 0.0;
}

// The marker's centre: two finite numbers, as no pose can be fitted around any other.
bool readCentre(FILE *fp, double (&centre)[2])
{
    return readPair(fp, centre) && std::isfinite(centre[0]) && std::isfinite(centre[1]);
}

// The block of the objects read, one heap block the caller releases with
// free(); an empty list still gets a block of its own, as it is a valid result.
ObjectData_T *returnedObjects(const std::vector<ObjectData_T> &read)
{
    const size_t records = read.empty() ? 1 : read.size();
    auto *objects = static_cast<ObjectData_T *>(std::calloc(records, sizeof(ObjectData_T)));
    if (objects != nullptr && !read.empty())
        std::memcpy(objects, read.data(), read.size() * sizeof(ObjectData_T));
    return objects;
}

bool failAt(int step)
{
    std::printf("Error en if %d\n", step);
    return false;
}

// The viewers' templates: the library's own store.
int loadIntoLibrary(const char *filename, void *)
{
    return arLoadPatt(filename);
}

// A relative pattern path names the file beside the object data file when
// there is one there, so that a file and its patterns can move together;
// otherwise it is taken as given, relative to the working directory.
std::string patternPath(const char *objectFile, const char *pattern)
{
    namespace fs = std::filesystem;
    const fs::path beside = fs::path(objectFile).parent_path() / pattern;
    std::error_code ec;
    if (fs::path(pattern).is_relative() && fs::exists(beside, ec)) return beside.string();
    return pattern;
}

// Reads the four lines of object `number` (counted from 1) of the object
// data file `name` and loads its template; false after printing the step
// that failed.
bool readObject(FILE *fp, const char *name, int number, ObjectPatternLoader load, void *context,
                ObjectData_T &object)
{
    object.visible = 0;
    if (!readWord(fp, object.name)) return failAt(1);
    std::printf("Read in No.%d \n", number);
    Line pattern;
    if (!readWord(fp, pattern)) return failAt(2);
    object.id = load(patternPath(name, pattern).c_str(), context);
    if (object.id < 0) return failAt(3);
    if (!readWidth(fp, object.marker_width)) return failAt(4);
    if (!readCentre(fp, object.marker_center)) {
        std::printf("Centro: %f %f\n", object.marker_center[0], object.marker_center[1]);
        return failAt(5);
    }
    return true;
}

}  // namespace

char *get_buff(char *buf, int n, FILE *fp)
{
    while (std::fgets(buf, n, fp) != nullptr) {
        if (buf[0] != '\n' && buf[0] != '#') return buf;
    }
    return nullptr;
}

ObjectData_T *read_ObjData(char *name, int *objectnum)
{
    return read_ObjDataWith(name, objectnum, loadIntoLibrary, nullptr);
}

ObjectData_T *read_ObjDataWith(char *name, int *objectnum, ObjectPatternLoader load,
                               void *context)
{
    std::printf("Opening Data File %s\n", name);
    const File file(std::fopen(name, "r"));
    if (!file) {
        std::printf("Can't find the file - quitting \n");
        return nullptr;
    }
    if (!readCount(file.get(), *objectnum)) return nullptr;
    std::printf("About to load %d Models\n", *objectnum);

    if (*objectnum < 0) return nullptr;

    // Records grow with the objects read, not with the count the file claims:
    // a count beyond what the file holds fails at its end without first
    // claiming memory for all of it.
    std::vector<ObjectData_T> read;
    for (int i = 0; i < *objectnum; ++i) {
        ObjectData_T object{};   // a centre the file leaves unfinished reads as 0
        if (!readObject(file.get(), name, i + 1, load, context, object)) return nullptr;
        read.push_back(object);
    }
    return returnedObjects(read);
}

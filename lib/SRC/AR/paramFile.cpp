// Camera parameter files: records stored field by field in big-endian order,
// 136 bytes per camera, 360 bytes for a stereo pair.
#include <AR/param.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "arCameraCheck.h"
#include "arFile.h"

namespace {

constexpr size_t kParamBytes  = 136;
constexpr size_t kSParamBytes = 360;
static_assert(sizeof(ARParam) == kParamBytes, "ARParam must match its file record");
static_assert(sizeof(ARSParam) == kSParamBytes, "ARSParam must match its file record");

using velmora::File;
using velmora::closeWritten;

// Writes fields into a byte block, most significant byte first, whatever the host order.
class BigEndianWriter {
public:
    explicit BigEndianWriter(uint8_t *out) : out_(out) {}
    void field(int &value) { putBits(static_cast<uint32_t>(value), 4); }
    void field(double &value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        putBits(bits, 8);
    }

private:
    void putBits(uint64_t bits, int bytes)
    {
        for (int i = bytes - 1; i >= 0; i--) *out_++ = static_cast<uint8_t>(bits >> (8 * i));
    }
    uint8_t *out_;
};

// Reads fields from a byte block stored most significant byte first.
class BigEndianReader {
public:
    explicit BigEndianReader(const uint8_t *in) : in_(in) {}
    void field(int &value) { value = static_cast<int>(static_cast<uint32_t>(getBits(4))); }
    void field(double &value)
    {
        const uint64_t bits = getBits(8);
        std::memcpy(&value, &bits, sizeof value);
    }

private:
    uint64_t getBits(int bytes)
    {
        uint64_t bits = 0;
        for (int i = 0; i < bytes; i++) bits = (bits << 8) | *in_++;
        return bits;
    }
    const uint8_t *in_;
};

// Visits each field of a record in file order, arrays element by element and
// matrices row by row; the writer only reads the fields it is given.
template <typename Io> void fields(Io &io, int &value) { io.field(value); }
template <typename Io> void fields(Io &io, double &value) { io.field(value); }
template <typename Io, typename T, size_t N> void fields(Io &io, T (&values)[N])
{
    for (auto &v : values) fields(io, v);
}

template <typename Io> void fields(Io &io, ARParam &p)
{
    fields(io, p.xsize);
    fields(io, p.ysize);
    fields(io, p.mat);
    fields(io, p.dist_factor);
}

template <typename Io> void fields(Io &io, ARSParam &s)
{
    fields(io, s.xsize);
    fields(io, s.ysize);
    fields(io, s.matL);
    fields(io, s.matR);
    fields(io, s.matL2R);
    fields(io, s.dist_factorL);
    fields(io, s.dist_factorR);
}

// Visits a record to find a number that is not finite.
class FiniteCheck {
public:
    void field(int &) {}
    void field(double &value) { finite_ = finite_ && std::isfinite(value); }
    bool finite() const { return finite_; }

private:
    bool finite_ = true;
};

template <typename Record> bool allFinite(Record record)
{
    FiniteCheck check;
    fields(check, record);
    return check.finite();
}

template <typename Record> constexpr size_t kFileBytes = sizeof(Record);
template <typename Record> using Block = std::array<uint8_t, kFileBytes<Record>>;

template <typename Record> Block<Record> encode(Record record)
{
    Block<Record> block;
    BigEndianWriter writer(block.data());
    fields(writer, record);
    return block;
}

template <typename Record> Record decode(const Block<Record> &block)
{
    Record record;
    BigEndianReader reader(block.data());
    fields(reader, record);
    return record;
}

// Records the library can work with: what cameraFault accepts, and for a
// stereo pair an image of at least one pixel, finite numbers and both
// distortion scales non-zero.
bool usable(const ARParam &p)
{
    return velmora::cameraFault(p) == velmora::CameraFault::kNone;
}

bool usable(const ARSParam &s)
{
    return s.xsize > 0 && s.ysize > 0 && allFinite(s) && s.dist_factorL[3] != 0.0 &&
           s.dist_factorR[3] != 0.0;
}

// A record is stored only once its whole block has been read and found usable,
// so a short file or a broken camera leaves the record being read untouched.
template <typename Record> bool readRecord(std::FILE *file, Record *record)
{
    Block<Record> block;
    if (std::fread(block.data(), block.size(), 1, file) != 1) return false;
    const Record read = decode<Record>(block);
    if (!usable(read)) return false;
    *record = read;
    return true;
}

template <typename Record> bool writeRecord(std::FILE *file, const Record &record)
{
    const auto block = encode(record);
    return std::fwrite(block.data(), block.size(), 1, file) == 1;
}

}  // namespace

// A camera the library can work with: an image of at least one pixel, finite
// numbers, and a distortion scale it can divide by.
velmora::CameraFault velmora::cameraFault(const ARParam &camera)
{
    if (camera.xsize <= 0 || camera.ysize <= 0) return CameraFault::kSize;
    if (!allFinite(camera)) return CameraFault::kNotFinite;
    if (camera.dist_factor[3] == 0.0) return CameraFault::kNoScale;
    return CameraFault::kNone;
}

int arParamLoad(const char *filename, int num, ARParam *param, ...)
{
    if (num < 1) return -1;
    File file(std::fopen(filename, "rb"));
    if (!file) return -1;
    if (!readRecord<ARParam>(file.get(), param)) return -1;

    va_list records;
    va_start(records, param);
    bool complete = true;
    for (int i = 1; i < num && complete; i++)
        complete = readRecord<ARParam>(file.get(), va_arg(records, ARParam *));
    va_end(records);
    return complete ? 0 : -1;
}

int arParamSave(char *filename, int num, ARParam *param, ...)
{
    if (num < 1) return -1;
    File file(std::fopen(filename, "wb"));
    if (!file) return -1;
    if (!writeRecord(file.get(), *param)) return -1;

    va_list records;
    va_start(records, param);
    bool complete = true;
    for (int i = 1; i < num && complete; i++)
        complete = writeRecord(file.get(), *va_arg(records, ARParam *));
    va_end(records);
    return closeWritten(file) && complete ? 0 : -1;
}

int arsParamLoad(char *filename, ARSParam *sparam)
{
    File file(std::fopen(filename, "rb"));
    if (!file) return -1;
    return readRecord<ARSParam>(file.get(), sparam) ? 0 : -1;
}

int arsParamSave(char *filename, ARSParam *sparam)
{
    File file(std::fopen(filename, "wb"));
    if (!file) return -1;
    const bool complete = writeRecord(file.get(), *sparam);
    return closeWritten(file) && complete ? 0 : -1;
}

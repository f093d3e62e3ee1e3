// Camera parameter files: records stored field by field in big-endian order,
// 136 bytes per camera, 360 bytes for a stereo pair.
#include <AR/param.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kParamBytes  = 136;
constexpr size_t kSParamBytes = 360;
static_assert(sizeof(ARParam) == kParamBytes, "ARParam must match its file record");
static_assert(sizeof(ARSParam) == kSParamBytes, "ARSParam must match its file record");

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes fields into a byte block, most significant byte first, whatever the host order.
class BigEndianWriter {
public:
    explicit BigEndianWriter(uint8_t *out) : out_(out) {}
    void putInt(int value) { putBits(static_cast<uint32_t>(value), 4); }
    void putDouble(double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        putBits(bits, 8);
    }
    template <size_t N> void putDoubles(const double (&values)[N])
    {
        for (double v : values) putDouble(v);
    }
    template <size_t R, size_t C> void putMatrix(const double (&rows)[R][C])
    {
        for (const auto &row : rows) putDoubles(row);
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
    int getInt() { return static_cast<int>(static_cast<uint32_t>(getBits(4))); }
    double getDouble()
    {
        const uint64_t bits = getBits(8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    template <size_t N> void getDoubles(double (&values)[N])
    {
        for (double &v : values) v = getDouble();
    }
    template <size_t R, size_t C> void getMatrix(double (&rows)[R][C])
    {
        for (auto &row : rows) getDoubles(row);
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

using ParamBlock  = std::array<uint8_t, kParamBytes>;
using SParamBlock = std::array<uint8_t, kSParamBytes>;

ParamBlock encode(const ARParam &param)
{
    ParamBlock block;
    BigEndianWriter w(block.data());
    w.putInt(param.xsize);
    w.putInt(param.ysize);
    w.putMatrix(param.mat);
    w.putDoubles(param.dist_factor);
    return block;
}

ARParam decode(const ParamBlock &block)
{
    ARParam param;
    BigEndianReader r(block.data());
    param.xsize = r.getInt();
    param.ysize = r.getInt();
    r.getMatrix(param.mat);
    r.getDoubles(param.dist_factor);
    return param;
}

SParamBlock encode(const ARSParam &sparam)
{
    SParamBlock block;
    BigEndianWriter w(block.data());
    w.putInt(sparam.xsize);
    w.putInt(sparam.ysize);
    w.putMatrix(sparam.matL);
    w.putMatrix(sparam.matR);
    w.putMatrix(sparam.matL2R);
    w.putDoubles(sparam.dist_factorL);
    w.putDoubles(sparam.dist_factorR);
    return block;
}

ARSParam decode(const SParamBlock &block)
{
    ARSParam sparam;
    BigEndianReader r(block.data());
    sparam.xsize = r.getInt();
    sparam.ysize = r.getInt();
    r.getMatrix(sparam.matL);
    r.getMatrix(sparam.matR);
    r.getMatrix(sparam.matL2R);
    r.getDoubles(sparam.dist_factorL);
    r.getDoubles(sparam.dist_factorR);
    return sparam;
}

// A record is stored only once its whole block has been read, so a short file
// leaves the record being read untouched.
template <typename Record, typename Block> bool readRecord(std::FILE *file, Record *record)
{
    Block block;
    if (std::fread(block.data(), block.size(), 1, file) != 1) return false;
    *record = decode(block);
    return true;
}

template <typename Record> bool writeRecord(std::FILE *file, const Record &record)
{
    const auto block = encode(record);
    return std::fwrite(block.data(), block.size(), 1, file) == 1;
}

}  // namespace

int arParamLoad(const char *filename, int num, ARParam *param, ...)
{
    if (num < 1) return -1;
    File file(std::fopen(filename, "rb"));
    if (!file) return -1;
    if (!readRecord<ARParam, ParamBlock>(file.get(), param)) return -1;

    va_list records;
    va_start(records, param);
    bool complete = true;
    for (int i = 1; i < num && complete; i++)
        complete = readRecord<ARParam, ParamBlock>(file.get(), va_arg(records, ARParam *));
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
    return complete ? 0 : -1;
}

int arsParamLoad(char *filename, ARSParam *sparam)
{
    File file(std::fopen(filename, "rb"));
    if (!file) return -1;
    return readRecord<ARSParam, SParamBlock>(file.get(), sparam) ? 0 : -1;
}

int arsParamSave(char *filename, ARSParam *sparam)
{
    File file(std::fopen(filename, "wb"));
    if (!file) return -1;
    return writeRecord(file.get(), *sparam) ? 0 : -1;
}

// The JSON and CSV forms of a frame report. Both carry the same fields; the
// CSV gives a frame without markers one row with empty marker cells, so that
// every frame's times are in the table.
#include "velmora_track_report.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

namespace velmora::track {
namespace {

// Keys in the order the report documents them.
using json = nlohmann::ordered_json;

[[noreturn]] void throwOutputError()
{
    throw OutputError{std::string("cannot write the reports (") + std::strerror(errno) + ")"};
}

void putText(std::FILE *out, const std::string &text)
{
    if (std::fputs(text.c_str(), out) < 0) throwOutputError();
}

// Each frame reaches the stream's file as soon as it is written.
void endFrame(std::FILE *out)
{
    if (std::fflush(out) != 0) throwOutputError();
}

json markerJson(const MarkerReport &m)
{
    json vertex = json::array();
    for (const auto &v : m.info.vertex) vertex.push_back({v[0], v[1]});
    json out = {{"id", m.info.id},     {"dir", m.info.dir},
                {"cf", m.info.cf},     {"area", m.info.area},
                {"pos", {m.info.pos[0], m.info.pos[1]}}, {"vertex", vertex}};
    if (m.posed) {
        json trans = json::array();
        for (const auto &row : m.trans) trans.push_back({row[0], row[1], row[2], row[3]});
        out["trans"] = trans;
        out["err"] = m.err;
        if (std::isinf(m.ambiguity)) out["ambiguity"] = nullptr;
        else if (!std::isnan(m.ambiguity)) out["ambiguity"] = m.ambiguity;
    }
    return out;
}

class JsonWriter final : public ReportWriter {
public:
    explicit JsonWriter(std::FILE *out) : out_(out) {}
    void write(const FrameReport &r) override
    {
        json markers = json::array();
        for (const auto &m : r.markers) markers.push_back(markerJson(m));
        json frame = {{"file", r.file},
                            {"frame", r.frame},
                            {"time", r.time ? json(*r.time) : json(nullptr)},
                            {"width", r.width},
                            {"height", r.height},
                            {"markers", markers},
                            {"thresh", r.thresh < 0 ? json("local") : json(r.thresh)},
                            {"time_ms", {{"detect", r.detect_ms}, {"pose", r.pose_ms}}}};
        if (!r.error.empty()) frame["error"] = r.error;
        // Replacement characters keep a file name that is not UTF-8 from ending the run.
        putText(out_, frame.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
        endFrame(out_);
    }

private:
    std::FILE *out_;
};

// A CSV field: quoted, with inner quotes doubled, when it holds a separator.
std::string csvText(const std::string &text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Numbers as JSON writes them, the shortest text that reads back the same value.
std::string csvNumber(double value) { return json(value).dump(); }

constexpr char kCsvHeader[] =
    "file,frame,time,width,height,marker,id,dir,cf,area,pos_x,pos_y,"
    "v0_x,v0_y,v1_x,v1_y,v2_x,v2_y,v3_x,v3_y,"
    "t00,t01,t02,t03,t10,t11,t12,t13,t20,t21,t22,t23,err,detect_ms,pose_ms,error";
constexpr int kPoseCells = 13;   // the 12 transform entries and err
constexpr int kMarkerCells = 28;  // from `marker` through err

class CsvWriter final : public ReportWriter {
public:
    explicit CsvWriter(std::FILE *out) : out_(out)
    {
        putText(out_, std::string(kCsvHeader) + "\n");
        endFrame(out_);
    }
    void write(const FrameReport &r) override
    {
        std::ostringstream frame;
        frame << csvText(r.file) << ',' << r.frame << ',' << (r.time ? csvNumber(*r.time) : "") << ','
              << r.width << ',' << r.height << ',';
        const std::string times =
            csvNumber(r.detect_ms) + "," + csvNumber(r.pose_ms) + "," + csvText(r.error);
        if (r.markers.empty()) putText(out_, frame.str() + std::string(kMarkerCells, ',') + times + "\n");
        for (size_t k = 0; k < r.markers.size(); ++k)
            putText(out_, frame.str() + markerCells(k, r.markers[k]) + "," + times + "\n");
        endFrame(out_);
    }

private:
    static std::string markerCells(size_t index, const MarkerReport &m)
    {
        std::ostringstream row;
        row << index << ',' << m.info.id << ',' << m.info.dir << ',' << csvNumber(m.info.cf) << ','
            << m.info.area << ',' << csvNumber(m.info.pos[0]) << ',' << csvNumber(m.info.pos[1]);
        for (const auto &v : m.info.vertex) row << ',' << csvNumber(v[0]) << ',' << csvNumber(v[1]);
        if (!m.posed) return row.str() + std::string(kPoseCells, ',');
        for (const auto &line : m.trans)
            for (double t : line) row << ',' << csvNumber(t);
        row << ',' << csvNumber(m.err);
        return row.str();
    }

    std::FILE *out_;
};

}  // namespace

std::unique_ptr<ReportWriter> makeWriter(Format format, std::FILE *out)
{
    if (format == Format::Csv) return std::make_unique<CsvWriter>(out);
    return std::make_unique<JsonWriter>(out);
}

void closeReports(std::FILE *out)
{
    if (std::fclose(out) != 0) throwOutputError();
}

}  // namespace velmora::track

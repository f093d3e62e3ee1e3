// The JSON and CSV forms of a frame report, as docs/track-format.md defines
// them. Both carry the same fields but the boards, which only JSON has (their
// lists of markers fit no flat row); the CSV gives a frame without markers one
// row with empty marker cells, so that every frame's times are in the table.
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

// Fixed precisions, so that records are short and the same run gives the same
// text: a thousandth of a pixel is well below what corners are good to, and
// a millionth keeps a rotation to a microradian.
constexpr int kPixelDecimals  = 3;   // image coordinates, px
constexpr int kRealDecimals   = 6;   // confidences, errors, ratios, transforms
constexpr int kMillisDecimals = 3;   // processing times, ms
constexpr int kSecondDecimals = 6;   // presentation times, s
// Beyond this a double has no fraction left to round.
constexpr double kWholeNumbers = 4503599627370496.0;   // 2^52

// `value` with at most `decimals` digits after the point when written: the
// shortest text of the nearest double is that of the rounded decimal.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    if (!(std::fabs(value * scale) < kWholeNumbers)) return value;
    return std::round(value * scale) / scale + 0.0;   // + 0.0: no "-0.0"
}

json number(double value, int decimals) { return json(rounded(value, decimals)); }

json point(const double p[2]) { return {number(p[0], kPixelDecimals), number(p[1], kPixelDecimals)}; }
json point(const ImagePoint &p) { return point(p.data()); }

// The four corners in the marker's own order, as the frame shows them and undistorted.
void putCorners(const MarkerReport &m, const FrameCamera &camera, json &out)
{
    std::array<ImagePoint, 4> ideal;
    if (!ownCorners(m.info, ideal)) return;
    json observed = json::array(), undistorted = json::array();
    for (const ImagePoint &c : ideal) {
        observed.push_back(point(observedPoint(camera, c)));
        undistorted.push_back(point(c));
    }
    out["corners_observed"] = observed;
    out["corners_ideal"] = undistorted;
}

json transJson(const double (&trans)[3][4])
{
    json rows = json::array();
    for (const auto &row : trans) {
        json line = json::array();
        for (double t : row) line.push_back(number(t, kRealDecimals));
        rows.push_back(line);
    }
    return rows;
}

json markerJson(const MarkerReport &m, const FrameCamera &camera)
{
    json vertex = json::array();
    for (const auto &v : m.info.vertex) vertex.push_back(point(v));
    json out = {{"id", m.info.id}};
    if (m.info.id >= 0) out["name"] = m.name;
    out.update({{"dir", m.info.dir}, {"cf", number(m.info.cf, kRealDecimals)},
                {"area", m.info.area}, {"pos", point(m.info.pos)}, {"vertex", vertex}});
    if (m.info.id >= 0) putCorners(m, camera, out);
    if (m.posed) {
        out["trans"] = transJson(m.trans);
        out["err"] = number(m.err, kRealDecimals);
        if (std::isinf(m.ambiguity)) out["ambiguity"] = nullptr;
        else if (!std::isnan(m.ambiguity)) out["ambiguity"] = number(m.ambiguity, kRealDecimals);
    }
    return out;
}

// A board unposed keeps its place in the array, its pose null.
json boardJson(const BoardReport &b)
{
    return {{"name", b.name},
            {"trans", b.posed ? transJson(b.trans) : json(nullptr)},
            {"err", b.posed ? number(b.err, kRealDecimals) : json(nullptr)},
            {"markers_used", b.used},
            {"markers_rejected", b.rejected}};
}

json timeJson(const std::optional<double> &time)
{
    return time ? number(*time, kSecondDecimals) : json(nullptr);
}

json thresholdJson(int thresh) { return thresh < 0 ? json("local") : json(thresh); }

class JsonWriter final : public ReportWriter {
public:
    explicit JsonWriter(std::FILE *out) : out_(out) {}
    void write(const FrameReport &r) override
    {
        json markers = json::array();
        for (const auto &m : r.markers) markers.push_back(markerJson(m, r.camera));
        json frame = {{"format", kFormatVersion},
                      {"file", r.file},
                      {"frame", r.frame},
                      {"time", timeJson(r.time)},
                      {"width", r.width},
                      {"height", r.height},
                      {"markers", markers},
                      {"thresh", thresholdJson(r.thresh)},
                      {"time_ms", {{"detect", number(r.detect_ms, kMillisDecimals)},
                                   {"pose", number(r.pose_ms, kMillisDecimals)}}}};
        if (r.boards) {
            json boards = json::array();
            for (const auto &b : *r.boards) boards.push_back(boardJson(b));
            frame["boards"] = boards;
        }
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

// A number as the JSON record writes it.
std::string csvNumber(double value, int decimals) { return number(value, decimals).dump(); }

// The columns of the first version first, in their order, so that scripts
// that count columns still find them; later ones after them.
constexpr char kCsvHeader[] =
    "file,frame,width,height,marker,id,dir,cf,area,pos_x,pos_y,"
    "v0_x,v0_y,v1_x,v1_y,v2_x,v2_y,v3_x,v3_y,"
    "t00,t01,t02,t03,t10,t11,t12,t13,t20,t21,t22,t23,err,detect_ms,pose_ms,error,"
    "format,time,thresh,name,ambiguity,"
    "obs0_x,obs0_y,obs1_x,obs1_y,obs2_x,obs2_y,obs3_x,obs3_y,"
    "ideal0_x,ideal0_y,ideal1_x,ideal1_y,ideal2_x,ideal2_y,ideal3_x,ideal3_y";
constexpr int kPoseCells = 13;     // the 12 transform entries and err
constexpr int kMarkerCells = 28;   // from `marker` through err
constexpr int kCornerCells = 16;   // observed and ideal corners
constexpr int kLaterMarkerCells = 2 + kCornerCells;   // name, ambiguity and the corners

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
        frame << csvText(r.file) << ',' << r.frame << ',' << r.width << ',' << r.height << ',';
        const std::string times = csvNumber(r.detect_ms, kMillisDecimals) + "," +
                                  csvNumber(r.pose_ms, kMillisDecimals) + "," + csvText(r.error);
        const std::string later = std::to_string(kFormatVersion) + "," +
                                  (r.time ? csvNumber(*r.time, kSecondDecimals) : "") + "," +
                                  (r.thresh < 0 ? std::string("local") : std::to_string(r.thresh)) + ",";
        if (r.markers.empty())
            putText(out_, frame.str() + std::string(kMarkerCells, ',') + times + "," + later +
                              std::string(kLaterMarkerCells - 1, ',') + "\n");
        for (size_t k = 0; k < r.markers.size(); ++k)
            putText(out_, frame.str() + markerCells(k, r.markers[k]) + "," + times + "," + later +
                              laterMarkerCells(r.markers[k], r.camera) + "\n");
        endFrame(out_);
    }

private:
    static std::string markerCells(size_t index, const MarkerReport &m)
    {
        std::ostringstream row;
        row << index << ',' << m.info.id << ',' << m.info.dir << ','
            << csvNumber(m.info.cf, kRealDecimals) << ',' << m.info.area;
        for (double p : m.info.pos) row << ',' << csvNumber(p, kPixelDecimals);
        for (const auto &v : m.info.vertex)
            row << ',' << csvNumber(v[0], kPixelDecimals) << ',' << csvNumber(v[1], kPixelDecimals);
        if (!m.posed) return row.str() + std::string(kPoseCells, ',');
        for (const auto &line : m.trans)
            for (double t : line) row << ',' << csvNumber(t, kRealDecimals);
        row << ',' << csvNumber(m.err, kRealDecimals);
        return row.str();
    }

    // name, ambiguity ("inf" where the JSON has null) and the corners in the marker's order.
    static std::string laterMarkerCells(const MarkerReport &m, const FrameCamera &camera)
    {
        std::ostringstream row;
        if (m.info.id >= 0) row << csvText(m.name);
        row << ',';
        if (m.posed && std::isinf(m.ambiguity)) row << "inf";
        else if (m.posed && !std::isnan(m.ambiguity)) row << csvNumber(m.ambiguity, kRealDecimals);
        std::array<ImagePoint, 4> ideal;
        if (m.info.id < 0 || !ownCorners(m.info, ideal)) return row.str() + std::string(kCornerCells, ',');
        for (const ImagePoint &c : ideal) {
            const ImagePoint o = observedPoint(camera, c);
            row << ',' << csvNumber(o[0], kPixelDecimals) << ',' << csvNumber(o[1], kPixelDecimals);
        }
        for (const ImagePoint &c : ideal)
            row << ',' << csvNumber(c[0], kPixelDecimals) << ',' << csvNumber(c[1], kPixelDecimals);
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

bool ownCorners(const ARMarkerInfo &info, std::array<ImagePoint, 4> &corners)
{
    if (info.dir < 0 || info.dir > 3) return false;
    for (int k = 0; k < 4; ++k) {
        const double *v = info.vertex[(k + 4 - info.dir) % 4];
        corners[k] = {v[0], v[1]};
    }
    return true;
}

ImagePoint observedPoint(const FrameCamera &camera, const ImagePoint &ideal)
{
    ImagePoint observed;
    if (camera.lens) arLensIdeal2Observ(&*camera.lens, ideal[0], ideal[1], &observed[0], &observed[1]);
    else arParamIdeal2Observ(camera.param.dist_factor, ideal[0], ideal[1], &observed[0], &observed[1]);
    return observed;
}

}  // namespace velmora::track

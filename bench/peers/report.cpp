/*
 * Turns the measured figures into tables, pass-or-miss verdicts and a description of the machine.
 * reportTables and targetVerdicts share the same ratio helpers, so a table and its verdict cannot
 * disagree on a value, and asText and asMarkdown render the finished tables. The code expects at
 * least one set, our main system first in each set, at least one peer beside it, and the same
 * order of systems in all sets.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

namespace peers {
namespace {

constexpr double kTargetSpeedup = 20.0;    // at least this much faster than the fastest peer
constexpr double kTargetReadRatio = 2.0;   // at most this many plain reads of the frame

// NaN marks a figure that has no data, such as the corner error of a system that detected nothing,
// and prints as a dash. The pattern must take exactly one double; text beyond 31 characters is cut
// off.
std::string format(const char *pattern, double value)
{
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string ms(double value) { return format("%.3f", value); }

std::string share(int part, int whole) { return std::to_string(part) + "/" + std::to_string(whole); }

// Relies on the order in which the trackers were made: the first one is ours and is the one held
// against the targets. Our further rows appear in the systems table and the detection verdicts
// only.
const SystemFigures &ours(const SetFigures &set) { return set.systems.front(); }

// The peer whose detection and pose take least time per frame (median).
const SystemFigures &fastestPeer(const SetFigures &set)
{
    // The set must contain a peer, because the pointer is dereferenced without a check. On equal
    // times the earlier peer stays, as the comparison is strict.
    const SystemFigures *fastest = nullptr;
    for (const SystemFigures &s : set.systems)
        if (!s.ours && (fastest == nullptr || s.total.median_ms < fastest->total.median_ms)) fastest = &s;
    return *fastest;
}

// A peer at 30 ms against our 1.5 ms gives 20, which just meets the target because the verdict
// accepts equality. The two ratios below work the other way: smaller is better.
double speedup(const SetFigures &set) { return fastestPeer(set).total.median_ms / ours(set).total.median_ms; }
double bytesRatio(const SetFigures &set) { return ours(set).total.median_ms / set.read_bytes.median_ms; }
double wordsRatio(const SetFigures &set) { return ours(set).total.median_ms / set.read_words.median_ms; }

// The final 2 marks set and system as label columns, which are aligned left while the figures go
// right.
Table systemsTable(const std::vector<SetFigures> &sets)
{
    Table table{"Every system on every set (times per frame, ms)",
                {"set", "system", "detect median", "detect p95", "detect+pose median", "detect+pose p95",
                 "detected", "false", "corner RMS px", "translation %", "rotation deg"},
                {},
                2};
    // The cells follow the header one for one; asText looks up a width by column, so a new column
    // needs both a heading and a cell here.
    for (const SetFigures &set : sets)
        for (const SystemFigures &s : set.systems)
            table.rows.push_back({set.name, s.system, ms(s.detect.median_ms), ms(s.detect.p95_ms),
                                  ms(s.total.median_ms), ms(s.total.p95_ms), share(s.detected, s.frames),
                                  std::to_string(s.false_reports), format("%.3f", s.corner_rms_px),
                                  format("%.2f", s.translation_pct), format("%.2f", s.rotation_deg)});
    return table;
}

// Labeling is timed alone; the rest of detection is arDetectMarker minus it,
// and pose is detection plus pose minus detection (medians). The two reads
// are the floors: the sum of the frame's bytes one by one, and eight at a time.
Table stagesTable(const std::vector<SetFigures> &sets)
{
    // The title names the system taken from the first set, which is why the list of sets may not
    // be empty.
    Table table{"Where our time goes (" + ours(sets.front()).system + ", medians per frame, ms)",
                {"set", "read, bytes", "read, words", "labeling", "squares, lines, identification", "pose",
                 "total", "total / read, bytes", "total / read, words"},
                {}};
    for (const SetFigures &set : sets) {
        const SystemFigures &s = ours(set);
        // With detection at 1.2 ms, labeling at 0.5 and the total at 1.5, the row shows 0.500,
        // 0.700 and 0.300, which add up to the total. These are differences of medians, not
        // medians of differences, so noise can push a small stage below zero.
        table.rows.push_back({set.name, ms(set.read_bytes.median_ms), ms(set.read_words.median_ms),
                              ms(set.labeling.median_ms), ms(s.detect.median_ms - set.labeling.median_ms),
                              ms(s.total.median_ms - s.detect.median_ms), ms(s.total.median_ms),
                              format("%.1f", bytesRatio(set)), format("%.1f", wordsRatio(set))});
    }
    return table;
}

Table targetTable(const std::vector<SetFigures> &sets)
{
    Table table{"Against the target (detection and pose, medians per frame, ms)",
                {"set", "fastest peer", "its time", "ours", "ours faster by", "ours / read, bytes",
                 "ours / read, words", "ours detected"},
                {},
                2};
    // The fastest peer is chosen anew for each set, so different rows may name different peers.
    for (const SetFigures &set : sets) {
        const SystemFigures &peer = fastestPeer(set);
        table.rows.push_back({set.name, peer.system, ms(peer.total.median_ms), ms(ours(set).total.median_ms),
                              format("%.1fx", speedup(set)), format("%.1f", bytesRatio(set)),
                              format("%.1f", wordsRatio(set)), share(ours(set).detected, ours(set).frames)});
    }
    return table;
}

// Applies one test to the sets and sums up the outcome in a line. Two passes out of three sets
// read "met on 2/3 sets", followed by the name of the one missed.
std::string verdict(const std::string &target, const std::vector<SetFigures> &sets,
                    const std::function<bool(const SetFigures &)> &met,
                    bool clean_only)
{
    std::string missed;
    int considered = 0, passed = 0;
    for (const SetFigures &set : sets) {
        // Skipped sets count neither as passed nor as missed; if none is clean the line reads 0/0.
        if (clean_only && !set.clean) continue;
        considered++;
        if (met(set)) passed++;
        else missed += (missed.empty() ? "" : ", ") + set.name;
    }
    std::string line = target + ": met on " + share(passed, considered) + " sets";
    if (!missed.empty()) line += " (missed: " + missed + ")";
    return line;
}

}  // namespace

std::vector<Table> reportTables(const std::vector<SetFigures> &sets)
{
    return {systemsTable(sets), stagesTable(sets), targetTable(sets)};
}

std::vector<std::string> targetVerdicts(const std::vector<SetFigures> &sets)
{
    // %g prints the target without trailing zeros, as 20 rather than 20.000000, so the sentence
    // follows the constant.
    const std::string faster = "Detection and pose at least " + format("%g", kTargetSpeedup) + "x faster than the fastest peer";
    const std::string within = "Detection and pose within " + format("%g", kTargetReadRatio);
    std::vector<std::string> lines = {
        verdict(faster, sets, [](const SetFigures &s) { return speedup(s) >= kTargetSpeedup; }, false),
        verdict(within + " byte-by-byte reads of the frame", sets,
                [](const SetFigures &s) { return bytesRatio(s) <= kTargetReadRatio; }, false),
        verdict(within + " word-by-word reads of the frame", sets,
                [](const SetFigures &s) { return wordsRatio(s) <= kTargetReadRatio; }, false),
    };
    // The first set's rows serve as the list of systems for all sets. That holds because
    // measureSet fills its systems in the order of the trackers, so one index means the same
    // system everywhere.
    const std::vector<SystemFigures> &rows = sets.front().systems;
    for (size_t row = 0; row < rows.size(); row++) {
        if (!rows[row].ours) continue;
        // Compares counts rather than a rounded rate, so a single missed frame fails the set.
        const auto all_found = [row](const SetFigures &s) { return s.systems[row].detected == s.systems[row].frames; };
        lines.push_back(verdict("Every frame of the clean sets detected, " + rows[row].system, sets, all_found, true));
    }
    return lines;
}

std::string processorLine()
{
    // Where the file cannot be opened the loop ends at once and the model stays "unknown CPU".
    // Linux lists the processors one after another, so the first match is enough.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it.
            model = line.substr(line.find(':') + 2);
            break;
        }
    // The standard lets hardware_concurrency return 0 when the count is not known.
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " logical CPUs";
}

// Suits the single-threaded comparison only; the cluttered one calls processorLine because some of
// its systems run on several threads.
std::string machineLine()
{
    return processorLine() + "; every system on one thread";
}

std::string asText(const Table &table)
{
    // Each column becomes as wide as its longest cell, heading included. Every row must have at
    // least as many cells as the header.
    std::vector<size_t> width(table.header.size());
    for (size_t c = 0; c < width.size(); c++) {
        width[c] = table.header[c].size();
        for (const auto &row : table.rows) width[c] = std::max(width[c], row[c].size());
    }
    const auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (size_t c = 0; c < cells.size(); c++) {
            // The subtraction is unsigned and would wrap for a cell wider than its column;
            // measuring all rows beforehand rules that out.
            const std::string pad(width[c] - cells[c].size(), ' ');
            text += c < table.label_columns ? cells[c] + pad : pad + cells[c];   // names left, figures right
            // Two spaces part the columns, and the last cell ends the line.
            text += c + 1 < cells.size() ? "  " : "\n";
        }
        return text;
    };
    std::string text = table.title + "\n" + line(table.header);
    for (const auto &row : table.rows) text += line(row);
    return text;
}

std::string asMarkdown(const Table &table)
{
    const auto line = [](const std::vector<std::string> &cells) {
        std::string text = "|";
        for (const std::string &cell : cells) text += " " + cell + " |";
        return text + "\n";
    };
    std::vector<std::string> rule;
    // A trailing colon in the rule aligns a Markdown column to the right, so the figures line up
    // as they do in the plain text.
    for (size_t c = 0; c < table.header.size(); c++) rule.push_back(c < table.label_columns ? "---" : "---:");
    std::string text = "**" + table.title + "**\n\n" + line(table.header) + line(rule);
    for (const auto &row : table.rows) text += line(row);
    return text;
}

}  // namespace peers

// Our tracker side by side with ArUco and AprilTag, in one run: the same
// scenes for each (our renderer, the same poses, every marker's black square
// 80 mm), all on one thread; times per frame for detection and for detection
// plus pose, detection rate, corner and pose error.
//
// peers_bench [--frames N] [--passes N] [TABLE.md]
// prints the tables, and writes them as Markdown to TABLE.md (or, without
// it, prints the Markdown after them). With --clutter it runs the cluttered
// comparison of large frames and many markers instead (clutter.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clutter.h"
#include "measure.h"
#include "report.h"
#include "scenes.h"
#include "trackers.h"

namespace {

constexpr int kDefaultFrames = 100;   // per set
constexpr int kDefaultPasses = 3;     // timing passes; a frame's time is its median over them

struct Options {
    int frames = kDefaultFrames;
    int passes = kDefaultPasses;
    std::string markdown_path;   // empty: the Markdown goes to stdout
    bool clutter = false;
};

bool positive(const char *text, int &value)
{
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 1 || parsed > 100000) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if ((arg == "--frames" || arg == "--passes") && i + 1 < argc) {
            if (!positive(argv[++i], arg == "--frames" ? options.frames : options.passes)) return false;
        } else if (arg == "--clutter") {
            options.clutter = true;
        } else if (arg.rfind("--", 0) != 0 && options.markdown_path.empty()) {
            options.markdown_path = arg;
        } else {
            return false;
        }
    }
    return true;
}

// Ours first: the report measures the peers against the first tracker.
std::vector<std::unique_ptr<peers::Tracker>> makeTrackers()
{
    std::vector<std::unique_ptr<peers::Tracker>> trackers;
    trackers.push_back(peers::makeVelmora(peers::OurCalls::Viewers));
    trackers.push_back(peers::makeVelmora(peers::OurCalls::Refined));
    trackers.push_back(peers::makeVelmora(peers::OurCalls::NoHistory));
    trackers.push_back(peers::makeAruco(false));
    trackers.push_back(peers::makeAruco(true));
    trackers.push_back(peers::makeAprilTag(1));
    trackers.push_back(peers::makeAprilTag(2));
    for (const auto &tracker : trackers)
        if (tracker == nullptr) return {};
    return trackers;
}

std::string markdownReport(const std::vector<peers::SetFigures> &figures, const Options &options)
{
    std::string text = "Machine: " + peers::machineLine() + "; " + std::to_string(options.frames) +
                       " frames a set, times the median of " + std::to_string(options.passes) + " passes.\n\n";
    for (const std::string &line : peers::targetVerdicts(figures)) text += "- " + line + "\n";
    for (const peers::Table &table : peers::reportTables(figures)) text += "\n" + peers::asMarkdown(table);
    return text;
}

void printReport(const std::vector<peers::SetFigures> &figures)
{
    std::printf("Machine: %s\n\n", peers::machineLine().c_str());
    for (const peers::Table &table : peers::reportTables(figures)) std::printf("%s\n", peers::asText(table).c_str());
    for (const std::string &line : peers::targetVerdicts(figures)) std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--clutter] [--frames N] [--passes N] [TABLE.md]\n", argv[0]);
        return 2;
    }
    peers::PeerMarkers markers;
    if (!peers::arucoMarker(markers.aruco) || !peers::aprilTagMarker(markers.apriltag)) return 1;
    std::string markdown;
    if (options.clutter) {
        markdown = peers::clutterReport(markers, options.frames, options.passes);
        if (markdown.empty()) return 1;
    } else {
        const auto trackers = makeTrackers();
        if (trackers.empty()) return 1;
        std::fprintf(stderr, "rendering %d frames a set...\n", options.frames);
        const std::vector<peers::SceneSet> sets = peers::renderSceneSets(markers, options.frames);
        std::vector<peers::SetFigures> figures;
        for (const peers::SceneSet &set : sets) {
            std::fprintf(stderr, "measuring %s...\n", set.name.c_str());
            figures.push_back(peers::measureSet(set, trackers, options.passes));
        }
        printReport(figures);
        markdown = markdownReport(figures, options);
    }
    if (options.markdown_path.empty()) {
        std::printf("\n%s", markdown.c_str());
        return 0;
    }
    std::ofstream file(options.markdown_path);
    if (!(file << markdown)) {
        std::fprintf(stderr, "%s: cannot write the table\n", options.markdown_path.c_str());
        return 1;
    }
    return 0;
}

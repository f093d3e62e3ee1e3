// velmora-track's workers on sources scripted here, without GStreamer, so
// that the hand-over runs under ThreadSanitizer: on any number of workers
// every report and message comes in input order and is what one worker
// gives, and only the few frames the README promises ever wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render.h"
#include "velmora_track_jobs.h"

namespace velmora::track {
namespace {

const std::string kData = std::string(VELMORA_SOURCE_DIR) + "/Data/";

// What waits between the workers and the writer, as the README promises.
constexpr long kReportsAheadPerWorker = 16;
constexpr long kFramesAheadPerDecoder = 2;

// What one scripted input does.
struct Script {
    int  frames = 1;
    int  skip_at = -1;    // this frame cannot be used
    int  fail_at = -1;    // the source fails here
    bool opens = true;
    std::chrono::milliseconds pace{0};   // spent on each frame
};

// Frames decoded and reports written, and the most frames ever between.
struct Counters {
    std::atomic<long> decoded{0}, written{0}, most_ahead{0};

    void decodedOne()
    {
        const long ahead = ++decoded - written;
        long most = most_ahead;
        while (ahead > most && !most_ahead.compare_exchange_weak(most, ahead)) {}
    }
};

std::vector<Frame> renderPictures()
{
    const ARParam camera = ourCamera();
    PlacedMarker marker;
    EXPECT_TRUE(loadPatternDesign(kData + "4x4_95.patt", marker.design));
    const PoseDescription poses[] = {
        {400.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {600.0, 40.0, 30.0, 20.0, 0.0, 0.0},
        {1000.0, 20.0, 0.0, -70.0, 60.0, -40.0},
    };
    std::vector<Frame> pictures;
    for (const auto &pose : poses) {
        buildPose(camera, pose, marker.pose);
        const RgbImage image = renderMarkers(camera, {marker}).image;
        pictures.push_back({image.width, image.height, image.pixels, std::nullopt, true, std::nullopt});
    }
    pictures.push_back({320, 240, std::vector<uint8_t>(320 * 240 * 3, 255), std::nullopt, true,
                        std::nullopt});   // another size
    return pictures;
}

class ScriptedSource final : public FrameSource {
public:
    ScriptedSource(const Script &script, int first, const std::vector<Frame> &pictures,
                   Counters &counters)
        : script_(script), first_(first), pictures_(pictures), counters_(counters) {}

    Next next(Frame &frame, std::string &error) override
    {
        if (index_ == script_.frames) return Next::End;
        const int k = index_++;
        std::this_thread::sleep_for(script_.pace);
        if (k == script_.fail_at) {
            error = "the source broke";
            return Next::Error;
        }
        if (k == script_.skip_at) {
            error = "a frame of no use";
            return Next::Skip;
        }
        frame = pictures_[static_cast<size_t>(first_ + k) % pictures_.size()];
        counters_.decodedOne();
        return Next::Frame;
    }

private:
    Script                    script_;
    int                       first_;
    int                       index_ = 0;
    const std::vector<Frame> &pictures_;
    Counters                 &counters_;
};

std::vector<Input> scriptedInputs(const std::vector<Script> &scripts,
                                  const std::vector<Frame> &pictures, Counters &counters)
{
    std::vector<Input> inputs;
    for (size_t i = 0; i < scripts.size(); ++i) {
        const Script script = scripts[i];
        const int first = static_cast<int>(i);
        inputs.push_back({"input" + std::to_string(i), [=, &pictures, &counters](std::string &error) {
                              std::unique_ptr<FrameSource> source;
                              if (script.opens)
                                  source = std::make_unique<ScriptedSource>(script, first, pictures,
                                                                            counters);
                              else
                                  error = "cannot open";
                              return source;
                          }});
    }
    return inputs;
}

// A line per failure and per report, with every number a report carries
// exactly (%a); and the order: the failures and which frame each report is of.
class Collected final : public Results {
public:
    explicit Collected(Counters &counters) : counters_(counters) {}

    void failure(const std::string &message) override
    {
        lines.push_back("failure " + message);
        order.push_back(lines.back());
    }
    void report(const FrameReport &r) override
    {
        ++counters_.written;
        order.push_back("report " + r.file + " " + std::to_string(r.frame));
        std::string line = "report " + r.file + " " + std::to_string(r.frame) + " " +
                           std::to_string(r.width) + "x" + std::to_string(r.height) + " [" +
                           r.error + "]";
        for (const MarkerReport &m : r.markers) {
            line += " id " + std::to_string(m.info.id) + " dir " + std::to_string(m.info.dir);
            for (double v : {m.info.cf, m.info.pos[0], m.info.pos[1], m.info.vertex[0][0],
                             m.info.vertex[2][1]})
                line += " " + exactly(v);
            if (m.posed)
                for (const auto &row : m.trans) line += " " + exactly(row[3]);
        }
        lines.push_back(line);
    }

    std::vector<std::string> lines, order;

private:
    static std::string exactly(double v)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%a", v);
        return text;
    }

    Counters &counters_;
};

// The order the scripts call for, whatever the number of workers.
std::vector<std::string> expectedOrder(const std::vector<Script> &scripts)
{
    std::vector<std::string> order;
    for (size_t i = 0; i < scripts.size(); ++i) {
        const std::string name = "input" + std::to_string(i);
        const Script &s = scripts[i];
        if (!s.opens) {
            order.push_back("failure " + name + ": cannot open");
            continue;
        }
        int k = 0;
        for (; k < s.frames && k != s.fail_at; ++k)
            order.push_back(k == s.skip_at ? "failure " + name + ": frame " + std::to_string(k) +
                                                 " skipped: a frame of no use"
                                           : "report " + name + " " + std::to_string(k));
        if (k == s.fail_at) order.push_back("failure " + name + ": the source broke");
        if (s.frames == 0) order.push_back("failure " + name + ": no picture in it");
    }
    return order;
}

struct ScriptedRun {
    std::vector<std::string> lines, order;
    long                     most_ahead;
};

// Tracks the scripted inputs on `jobs` workers, in order when `tracking` carries state over.
ScriptedRun runScripts(const std::vector<Script> &scripts, const TrackingOptions &tracking, int jobs)
{
    static const std::vector<Frame> pictures = renderPictures();
    const TrackingSetup setup = loadSetup(kData + "camera_para.dat", {{kData + "4x4_95.patt"}, 80.0, "", {}});
    Counters counters;
    const std::vector<Input> inputs = scriptedInputs(scripts, pictures, counters);
    Collected collected(counters);
    trackInputs(inputs, setup, tracking, jobs, collected);
    return {collected.lines, collected.order, counters.most_ahead};
}

TrackingOptions inOrder()
{
    TrackingOptions o;
    o.history = HistoryMode::On;
    o.cont = true;
    return o;
}

struct ModeCase {
    const char     *label;
    TrackingOptions tracking;
};

TEST(TrackJobs, ManyWorkersGiveWhatOneGivesInInputOrder)
{
    std::vector<Script> scripts;
    for (int i = 0; i < 24; ++i) {
        Script s;
        s.frames = 1 + i % 3;
        if (i % 7 == 3) s.opens = false;
        if (i % 5 == 1) s.skip_at = 0;
        if (i % 6 == 4) s.fail_at = s.frames - 1;
        if (i % 11 == 9) s.frames = 0;
        scripts.push_back(s);
    }
    const ModeCase modes[] = {{"each frame alone", {}}, {"ids and poses carried over", inOrder()}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.label);
        const ScriptedRun one = runScripts(scripts, mode.tracking, 1);
        EXPECT_EQ(one.order, expectedOrder(scripts));
        EXPECT_NE(one.lines[0].find(" id 0 "), std::string::npos) << one.lines[0];
        for (int jobs : {2, 6}) EXPECT_EQ(runScripts(scripts, mode.tracking, jobs).lines, one.lines) << jobs;
    }
}

// A slow first input holds the writer back while the others are quick: the
// workers wait instead of piling up what they have done.
TEST(TrackJobs, OnlyAFewFramesWaitBehindASlowInput)
{
    constexpr int kJobs = 2;
    std::vector<Script> scripts(41);
    scripts[0].frames = 3;
    scripts[0].pace = std::chrono::milliseconds(50);
    for (size_t i = 1; i < scripts.size(); ++i) scripts[i].frames = 4;
    // Besides what waits: a frame in each worker's hands and one with the writer.
    const struct {
        ModeCase mode;
        long     waiting;
    } cases[] = {
        {{"each frame alone", {}}, kReportsAheadPerWorker * kJobs},
        {{"ids and poses carried over", inOrder()}, kFramesAheadPerDecoder * kJobs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode.label);
        const ScriptedRun run = runScripts(scripts, c.mode.tracking, kJobs);
        EXPECT_EQ(run.lines.size(), 3u + 40u * 4u);
        EXPECT_LE(run.most_ahead, c.waiting + kJobs + 2);
    }
}

}  // namespace
}  // namespace velmora::track

// The object data file: which lines count, how each field is parsed, and the
// messages of every way a file can fail, in the order a user reads them.
#include <gtest/gtest.h>

#include <AR/ar.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "object.h"
#include "scratch_path.h"

using namespace velmora;

namespace {

const std::string kTeapotPattern = VELMORA_SOURCE_DIR "/Data/4x4_95.patt";
const std::string kSpherePattern = VELMORA_SOURCE_DIR "/Data/4x4_6900.patt";
constexpr char kMissingPattern[] = "/nonexistent/missing.patt";

struct ObjectsFreer {
    void operator()(ObjectData_T *objects) const { std::free(objects); }
};

struct ReadResult {
    std::unique_ptr<ObjectData_T[], ObjectsFreer> objects;
    int count = -99;
    std::string output;   // what read_ObjData printed
    std::string path;     // the file it read
};

// The four lines of one object.
std::string block(const std::string &name, const std::string &pattern, const std::string &width,
                  const std::string &centre)
{
    return name + "\n" + pattern + "\n" + width + "\n" + centre + "\n";
}

// A line of the file longer than the reader's 255 characters.
std::string longLine(char first, const std::string &second_piece)
{
    return std::string(1, first) + std::string(254, 'x') + second_piece + "\n";
}

class ObjectFileTest : public ::testing::Test {
protected:
    // Every test counts template ids from the first slot.
    void SetUp() override { freeTemplates(); }
    void TearDown() override
    {
        freeTemplates();
        std::remove(scratchPath("objects").c_str());
    }

    static void freeTemplates()
    {
        for (int slot = 0; slot < AR_PATT_NUM_MAX; ++slot) arFreePatt(slot);
    }

    ReadResult read(const std::string &content)
    {
        ReadResult result;
        result.path = scratchPath("objects");
        std::ofstream(result.path, std::ios::binary) << content;
        return readPath(result.path);
    }

    static ReadResult readPath(const std::string &path)
    {
        ReadResult result;
        result.path = path;
        std::string name = path;
        ::testing::internal::CaptureStdout();
        result.objects.reset(read_ObjData(name.data(), &result.count));
        result.output = ::testing::internal::GetCapturedStdout();
        return result;
    }
};

struct ExpectedObject {
    std::string name;
    int id;
    double width;
    double centre[2];
};

struct GoodFileCase {
    const char *what;
    std::string text;
    std::vector<ExpectedObject> objects;
};

// Files that read: what counts as a line, and how each field is parsed.
const GoodFileCase kGoodFiles[] = {
    {"comments and empty lines anywhere; a '#' after the first character is text",
     "#count\n\n2\n#first\n\nteapot red\n#\n" + kTeapotPattern + " trailing words\n\n80.0#mm\n"
     "\n#centre\n1.5 -2.25 # offset\n\n#second\n" +
         block("sphere", kSpherePattern, "  40", "\t0 0"),
     {{"teapot", 0, 80.0, {1.5, -2.25}}, {"sphere", 1, 40.0, {0.0, 0.0}}}},
    {"the second piece of a long comment is a line of its own",
     longLine('#', "1") + block("teapot", kTeapotPattern, "80.0", "0.0 0.0"),
     {{"teapot", 0, 80.0, {0.0, 0.0}}}},
    {"a name longer than a line: the rest of it is the pattern line",
     "1\n" + longLine('n', kTeapotPattern) + "80.0\n0.0 0.0\n",
     {{"n" + std::string(254, 'x'), 0, 80.0, {0.0, 0.0}}}},
    {"a long comment whose second piece is a comment too",
     longLine('#', "#more") + "1\n" + block("teapot", kTeapotPattern, "80.0", "0.0 0.0"),
     {{"teapot", 0, 80.0, {0.0, 0.0}}}},
    {"a count of 0 reads no object line",
     "0\n" + block("teapot", kMissingPattern, "80.0", "0.0 0.0"),
     {}},
    {"blocks after the counted ones are not read",
     "1\n" + block("teapot", kTeapotPattern, "80.0", "0.0 0.0") +
         block("extra", kMissingPattern, "wide", "none"),
     {{"teapot", 0, 80.0, {0.0, 0.0}}}},
};

TEST_F(ObjectFileTest, ReadsTheCountedObjectsFromTheirMeaningfulLines)
{
    for (const GoodFileCase &c : kGoodFiles) {
        SCOPED_TRACE(c.what);
        freeTemplates();
        const ReadResult r = read(c.text);
        ASSERT_NE(r.objects, nullptr) << r.output;
        ASSERT_EQ(r.count, static_cast<int>(c.objects.size()));

        std::string messages = "Opening Data File " + r.path + "\nAbout to load " +
                               std::to_string(r.count) + " Models\n";
        for (int i = 0; i < r.count; ++i) {
            const ExpectedObject &want = c.objects[i];
            const ObjectData_T &got = r.objects[i];
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.visible, 0);
            EXPECT_EQ(got.marker_width, want.width);
            EXPECT_EQ(got.marker_center[0], want.centre[0]);
            EXPECT_EQ(got.marker_center[1], want.centre[1]);
            messages += "Read in No." + std::to_string(i + 1) + " \n";
        }
        EXPECT_EQ(r.output, messages);   // nothing of the blocks that were not read
    }
}

struct BadFileCase {
    const char *what;
    std::string text;
    std::string messages;   // printed after "Opening Data File <path>"
};

const std::string kReadFirst = "About to load 1 Models\nRead in No.1 \n";

// Files that fail, each with what it prints, in order.
const BadFileCase kBadFiles[] = {
    {"empty file", "", ""},
    {"only comments", "# nothing\n\n#\n", ""},
    {"count is no number", "some\n", ""},
    {"count beyond the range of int", "99999999999\n", ""},
    {"negative count", "-1\n" + block("teapot", kTeapotPattern, "80", "0 0"),
     "About to load -1 Models\n"},
    {"file ends before the name", "1\n", "About to load 1 Models\nError en if 1\n"},
    {"name line of spaces", "1\n   \n" + block("teapot", kTeapotPattern, "80", "0 0"),
     "About to load 1 Models\nError en if 1\n"},
    {"file ends before the pattern", "1\nteapot\n", kReadFirst + "Error en if 2\n"},
    {"pattern file missing", "1\n" + block("teapot", kMissingPattern, "80", "0 0"),
     kReadFirst + "\"" + kMissingPattern + "\" not found!!\nError en if 3\n"},
    {"width is no number", "1\n" + block("teapot", kTeapotPattern, "wide", "0 0"),
     kReadFirst + "Error en if 4\n"},
    {"width line holding a carriage return only",
     "1\n" + block("teapot", kTeapotPattern, "\r", "0 0"), kReadFirst + "Error en if 4\n"},
    {"file ends before the width", "1\nteapot\n" + kTeapotPattern + "\n",
     kReadFirst + "Error en if 4\n"},
    // A width is the side of a square: a number that is no length is refused
    // like a line that holds no number.
    {"width of zero", "1\n" + block("teapot", kTeapotPattern, "0.0", "0 0"),
     kReadFirst + "Error en if 4\n"},
    {"negative width", "1\n" + block("teapot", kTeapotPattern, "-80", "0 0"),
     kReadFirst + "Error en if 4\n"},
    {"width that is not a number", "1\n" + block("teapot", kTeapotPattern, "nan", "0 0"),
     kReadFirst + "Error en if 4\n"},
    {"infinite width", "1\n" + block("teapot", kTeapotPattern, "inf", "0 0"),
     kReadFirst + "Error en if 4\n"},
    {"width beyond the range of double", "1\n" + block("teapot", kTeapotPattern, "1e999", "0 0"),
     kReadFirst + "Error en if 4\n"},
    {"centre with one number", "1\n" + block("teapot", kTeapotPattern, "80", "12.5"),
     kReadFirst + "Centro: 12.500000 0.000000\nError en if 5\n"},
    {"file ends before the centre", "1\nteapot\n" + kTeapotPattern + "\n80\n",
     kReadFirst + "Centro: 0.000000 0.000000\nError en if 5\n"},
    {"centre that is not finite", "1\n" + block("teapot", kTeapotPattern, "80", "inf -2.5"),
     kReadFirst + "Centro: inf -2.500000\nError en if 5\n"},
    {"second object fails after the first was read",
     "2\n" + block("teapot", kTeapotPattern, "80", "0 0") + "sphere\n",
     "About to load 2 Models\nRead in No.1 \nRead in No.2 \nError en if 2\n"},
    // Records are made as objects are read: a count the file cannot back
    // claims no memory for it (here it would be terabytes).
    {"count far beyond the objects given",
     "2000000000\n" + block("teapot", kTeapotPattern, "80", "0 0"),
     "About to load 2000000000 Models\nRead in No.1 \nError en if 1\n"},
};

TEST_F(ObjectFileTest, EveryFailurePrintsItsStepsAndReadsNothing)
{
    for (const BadFileCase &c : kBadFiles) {
        SCOPED_TRACE(c.what);
        const ReadResult r = read(c.text);
        EXPECT_EQ(r.objects, nullptr);
        EXPECT_EQ(r.output, "Opening Data File " + r.path + "\n" + c.messages);
    }
}

TEST_F(ObjectFileTest, AMissingFileSaysSo)
{
    const ReadResult r = readPath(scratchPath("no_such_file"));
    EXPECT_EQ(r.objects, nullptr);
    EXPECT_EQ(r.output, "Opening Data File " + r.path + "\nCan't find the file - quitting \n");
}

TEST_F(ObjectFileTest, TemplatesOfObjectsReadBeforeAFailureStayLoaded)
{
    const ReadResult r = read("2\n" + block("teapot", kTeapotPattern, "80", "0 0") +
                              block("sphere", kSpherePattern, "wide", "0 0"));
    ASSERT_EQ(r.objects, nullptr);
    EXPECT_EQ(arFreePatt(0), 1);
    EXPECT_EQ(arFreePatt(1), 1);
    EXPECT_EQ(arFreePatt(2), -1);
}

// A relative pattern path names the file beside the object data file when
// that is there, before one relative to the working directory; a path found
// in neither place is reported as written.
TEST_F(ObjectFileTest, PatternPathsAreReadBesideTheFileFirst)
{
    namespace fs = std::filesystem;
    const fs::path elsewhere = scratchPath("objects_elsewhere");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::copy_file(kTeapotPattern, elsewhere / "near.patt");
    // A good template beside the file, a file of the same name that is none here.
    const std::string unusable = "object_data_test_clash.patt";
    fs::copy_file(kTeapotPattern, elsewhere / unusable);
    std::ofstream(unusable) << "not a pattern\n";

    struct Case {
        const char *what;
        std::string pattern;
        bool loads;
    };
    const Case cases[] = {
        {"beside the file", "near.patt", true},
        {"beside the file, before the working directory's", unusable, true},
        {"relative to the working directory", fs::relative(kSpherePattern).string(), true},
        {"in neither place", "nowhere.patt", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        freeTemplates();
        const fs::path file = elsewhere / "objects";
        std::ofstream(file) << "1\n" + block("teapot", c.pattern, "80", "0 0");
        const ReadResult r = readPath(file.string());
        EXPECT_EQ(r.objects != nullptr, c.loads) << r.output;
        if (!c.loads) {
            EXPECT_NE(r.output.find("\"" + c.pattern + "\" not found!!"), std::string::npos) << r.output;
        }
    }
    fs::remove(unusable);
    fs::remove_all(elsewhere);
}

}  // namespace

// Square candidates: contour tracing, corner search, area and border limits,
// nested removal, the candidate cut, half-size units and bad frames.
#include <AR/ar.h>
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dark_frame.h"

namespace {

using velmora::DarkFrame;

// Limits in frame pixels, both inclusive, used wherever a test does not set its own.
constexpr int    kAreaMax = 100000;
constexpr int    kAreaMin = 70;
constexpr double kFactor  = 1.0;

// count stays at -1 and list at null when labeling gave no image, which keeps that apart from a
// frame with no candidates.
struct Candidates {
    ARMarkerInfo2 *list  = nullptr;
    int            count = -1;
    std::string    output;   // what tracing printed

    const ARMarkerInfo2 &operator[](int i) const { return list[i]; }
};

using velmora::Labels;

Labels labels(DarkFrame &frame)
{
    // The frame has to be installed before it is labeled. Both detect and the tests that call
    // arGetContour themselves come through here.
    frame.install();
    return velmora::labelImage(frame.data());
}

Candidates detect(DarkFrame &frame, int area_max = kAreaMax, int area_min = kAreaMin,
                  double factor = kFactor)
{
    const Labels l = labels(frame);
    Candidates   c;
    if (l.image == nullptr) return c;
    // Tracing prints a message for each contour it gives up, which would otherwise clutter the
    // test log.
    testing::internal::CaptureStdout();
    c.list = arDetectMarker2(l.image, l.num, l.ref, l.area, l.pos, l.clip, area_max, area_min,
                             factor, &c.count);
    c.output = testing::internal::GetCapturedStdout();
    return c;
}

// Equality and the stream operator let EXPECT_EQ compare whole points and print both when they
// differ.
struct Point {
    int x, y;
    bool operator==(const Point &o) const { return x == o.x && y == o.y; }
};
std::ostream &operator<<(std::ostream &out, const Point &p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}

Point point(const ARMarkerInfo2 &m, int index) { return {m.x_coord[index], m.y_coord[index]}; }
// Goes through the vertex table: k runs from 0 to 4, and 4 names the closing copy of corner 0.
Point corner(const ARMarkerInfo2 &m, int k) { return point(m, m.vertex[k]); }

TEST(Contour, TwentyPixelSquareGivesItsExactContourAndCorners)
{
    DarkFrame frame(640, 480);
    frame.rect(100, 100, 20, 20);
    const Candidates c = detect(frame);
    ASSERT_EQ(c.count, 1);
    const ARMarkerInfo2 &m = c[0];
    EXPECT_EQ(m.area, 400);
    EXPECT_DOUBLE_EQ(m.pos[0], 109.5);
    EXPECT_DOUBLE_EQ(m.pos[1], 109.5);
    // Each side adds 19 steps, 4 * 19 = 76 points, and the closing copy makes 77. That is also why
    // the vertices lie 19 apart.
    ASSERT_EQ(m.coord_num, 77);
    EXPECT_EQ(std::vector<int>(m.vertex, m.vertex + 5), (std::vector<int>{0, 19, 38, 57, 76}));
    EXPECT_EQ(corner(m, 0), (Point{119, 119}));   // bottom-right, farthest from the start
    EXPECT_EQ(corner(m, 1), (Point{100, 119}));
    EXPECT_EQ(corner(m, 2), (Point{100, 100}));
    EXPECT_EQ(corner(m, 3), (Point{119, 100}));
    EXPECT_EQ(point(m, 76), (Point{119, 119}));
    // Clockwise along the boundary: leftwards on the bottom row first.
    for (int k = 0; k < 19; k++) {
        EXPECT_EQ(point(m, k), (Point{119 - k, 119}));
        EXPECT_EQ(point(m, 38 + k), (Point{100 + k, 100}));
    }
}

TEST(Contour, TracingStartsAtTheEarliestOfEquallyFarPoints)
{
    DarkFrame frame(60, 40);
    // Each row is two pixels wider than the one above, down to x = 20 to 40 on row 20, so both
    // lower corners are at a squared distance of 200 from the apex.
    for (int y = 0; y <= 10; y++) frame.rect(30 - y, 10 + y, 2 * y + 1, 1);   // apex (30, 10)
    const Labels l = labels(frame);
    ASSERT_EQ(l.num, 1);
    auto *record = new ARMarkerInfo2;
    ASSERT_EQ(arGetContour(l.image, l.ref, 1, l.clip, record), 0);
    // (40, 20) and (20, 20) are equally far from the apex; clockwise, (40, 20) comes first.
    EXPECT_EQ(point(*record, 0), (Point{40, 20}));
    // Ten diagonal steps down the right side, twenty along the bottom, ten back up the left, and
    // the closing copy.
    EXPECT_EQ(record->coord_num, 10 + 20 + 10 + 1);
    delete record;
}

// The square has 400 pixels. A limit of exactly 400 at either end must let it through, and one
// pixel tighter must not.
TEST(Contour, AreaLimitsAreInclusive)
{
    struct Case {
        int  area_min, area_max;
        bool examined;
    };
    const Case cases[] = {
        {400, 100000, true}, {401, 100000, false}, {70, 400, true}, {70, 399, false},
    };
    for (const auto &c : cases) {
        DarkFrame frame(200, 200);
        frame.rect(50, 50, 20, 20);
        EXPECT_EQ(detect(frame, c.area_max, c.area_min).count, c.examined ? 1 : 0)
            << c.area_min << ".." << c.area_max;
    }
}

// With factor 0 only points off a chord split it, so a square's straight edges
// still pass; below 0 every chord with a point between its ends splits.
TEST(Contour, CornerFactorAtAndBelowZero)
{
    // The split threshold is multiplied by the factor and must be exceeded. At 0 a point lying on
    // its chord has distance 0 and does not split it; at -1 even that point does, and the search
    // runs out of places for corners.
    const std::pair<double, int> cases[] = {{0.0, 1}, {-1.0, 0}};
    for (const auto &[factor, count] : cases) {
        DarkFrame frame(100, 100);
        frame.rect(30, 30, 20, 20);
        EXPECT_EQ(detect(frame, kAreaMax, kAreaMin, factor).count, count) << factor;
    }
}

// The pairs sit one pixel apart on each side. At x = 79 the square covers columns 79 to 98 and
// touches the last scanned one; at 78 it ends at 97 and is kept.
TEST(Contour, RegionsTouchingTheScannedBorderAreSkipped)
{
    struct Case {
        int  x, y;
        bool kept;
    };
    // A 20 x 20 square in a 100 x 80 frame; the scanned area is 1..98 x 1..78.
    const Case cases[] = {
        {1, 30, false}, {2, 30, true},  {79, 30, false}, {78, 30, true},
        {30, 1, false}, {30, 2, true},  {30, 59, false}, {30, 58, true},
        {0, 30, false},   // cut by the frame edge: its box starts at x = 1
    };
    for (const auto &c : cases) {
        DarkFrame frame(100, 80);
        frame.rect(c.x, c.y, 20, 20);
        EXPECT_EQ(detect(frame).count, c.kept ? 1 : 0) << c.x << "," << c.y;
    }
}

// Filled polygon with vertices in order, by the even-odd rule at pixel centres.
void polygon(DarkFrame &frame, const std::vector<std::pair<double, double>> &v)
{
    for (int y = 0; y < frame.height; y++) {
        for (int x = 0; x < frame.width; x++) {
            bool inside = false;
            // j trails i and starts at the last vertex, so the edge that closes the polygon is
            // included.
            for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
                const auto [xi, yi] = v[i];
                const auto [xj, yj] = v[j];
                // An end lying exactly on the row counts for one side only, so a vertex shared by
                // two edges is not crossed twice by mistake. Level edges never cross, which also
                // keeps yj - yi in the next line from being zero.
                const bool crosses = (yi > y) != (yj > y);
                if (crosses && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
            }
            if (inside) frame.dark(x, y);
        }
    }
}

// A bar with eight deep teeth on top: far more corners than one search may store.
std::vector<std::pair<double, double>> comb()
{
    std::vector<std::pair<double, double>> v = {{20, 170}, {20, 40}};
    for (int t = 0; t < 8; t++) {
        const double x = 20 + 20 * t;
        // Down into the gap, across and up again: teeth and gaps are 10 pixels wide and 100 deep.
        // After the last gap the outline goes up x = 180 and straight back down, which cancels
        // under the even-odd rule.
        v.insert(v.end(), {{x + 10, 40}, {x + 10, 140}, {x + 20, 140}, {x + 20, 40}});
    }
    v.push_back({180, 170});
    return v;
}

// The notched square has the four outer corners of an accepted shape, so it shows that extra
// corners along an edge rule a region out. The last shape shows that sides need be neither level
// nor equal.
TEST(Contour, OnlyQuadrilateralsBecomeCandidates)
{
    struct Case {
        const char                              *name;
        std::vector<std::pair<double, double>> shape;
        int                                      count;
    };
    const Case cases[] = {
        {"triangle", {{100, 40}, {160, 150}, {40, 150}}, 0},
        {"pentagon", {{100, 30}, {165, 78}, {140, 155}, {60, 155}, {35, 78}}, 0},
        {"notched square",
         {{40, 40}, {160, 40}, {160, 160}, {100, 160}, {100, 100}, {90, 160}, {40, 160}},
         0},
        {"comb", comb(), 0},
        {"tilted quadrilateral", {{60, 30}, {170, 70}, {140, 170}, {30, 140}}, 1},
    };
    for (const auto &c : cases) {
        DarkFrame frame(200, 200);
        polygon(frame, c.shape);
        EXPECT_EQ(detect(frame).count, c.count) << c.name;
    }
}

// A square ring: side `outer`, hole `outer - 2 * thick`, top-left (x, y).
void ring(DarkFrame &frame, int x, int y, int outer, int thick)
{
    // The dark square goes first and the white one over it; the other way round the hole would be
    // filled.
    frame.rect(x, y, outer, outer);
    frame.rect(x + thick, y + thick, outer - 2 * thick, outer - 2 * thick, velmora::kWhite);
}

TEST(Contour, NestedCandidatesAreRemovedAndTheLargerStays)
{
    DarkFrame frame(300, 200);
    ring(frame, 20, 20, 100, 10);        // area 10000 - 6400 = 3600
    // The centres are (64.5, 64.5) and (69.5, 69.5), a squared distance of 50, far below 3600 / 4
    // = 900. The 1600-pixel square is the smaller, so it goes.
    frame.rect(45, 45, 40, 40);          // inside the hole, near its centre
    frame.rect(200, 50, 30, 30);         // elsewhere
    const Candidates c = detect(frame);
    ASSERT_EQ(c.count, 2);
    EXPECT_EQ(c[0].area, 3600);
    EXPECT_EQ(c[1].area, 900);
}

TEST(Contour, OfTwoEqualCandidatesTheEarlierIsRemoved)
{
    DarkFrame frame(200, 200);
    ring(frame, 20, 20, 40, 5);          // 1600 - 900 = 700, label 1
    frame.rect(26, 27, 28, 25);          // 700 in the hole, centred alike, label 2
    const Candidates c = detect(frame);
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c[0].area, 700);
    // Both areas are 700, so only the contour length tells which one stayed: 103 entries for the
    // rectangle, where the ring would have 157.
    EXPECT_EQ(c[0].coord_num, 2 * (27 + 24) + 1);   // the rectangle, not the ring
}

TEST(Contour, NeighbouringMarkedCandidatesAreBothRemoved)
{
    DarkFrame frame(300, 200);
    ring(frame, 20, 20, 120, 10);        // hole 100 x 100 from (30, 30)
    // Squared distances to the ring's centre are 725 and 625, both under 4400 / 4 = 1100. The two
    // follow each other in the list, so a removal that stepped past the entry moving into a freed
    // place would leave one behind.
    frame.rect(60, 45, 20, 20);          // two small squares near the ring's centre
    frame.rect(85, 90, 20, 20);
    frame.rect(200, 120, 30, 30);        // a later one elsewhere
    const Candidates c = detect(frame);
    ASSERT_EQ(c.count, 2);
    EXPECT_EQ(c[0].area, 120 * 120 - 100 * 100);
    // The last square has to move up two places with its own data intact.
    EXPECT_EQ(c[1].area, 900);
    EXPECT_DOUBLE_EQ(c[1].pos[0], 214.5);
}

TEST(Contour, ThirtyCandidatesAreKeptInLabelOrder)
{
    DarkFrame frame(640, 480);
    // Four rows of nine, all the same size, so nothing but label order decides which six are left
    // out.
    for (int n = 0; n < 36; n++) frame.rect(20 + (n % 9) * 60, 20 + (n / 9) * 60, 20, 20);
    const Candidates c = detect(frame);
    ASSERT_EQ(c.count, 30);
    // Index 29 is 3 * 9 + 2, hence row 3 and column 2, both counted from 0.
    EXPECT_DOUBLE_EQ(c[29].pos[0], 20 + 2 * 60 + 9.5);   // row 3, third square
    EXPECT_DOUBLE_EQ(c[29].pos[1], 20 + 3 * 60 + 9.5);
}

TEST(Contour, HalfSizeResultsAreInFrameUnits)
{
    DarkFrame frame(640, 480);
    frame.rect(200, 100, 40, 40);
    arImageProcMode = 1;
    const Candidates c = detect(frame, kAreaMax, 1600);   // 1600 / 4 = 400 still passes
    // The mode is global and is reset before the first assertion, so a failure here cannot carry
    // half-size mode into later tests.
    arImageProcMode = 0;
    ASSERT_EQ(c.count, 1);
    const ARMarkerInfo2 &m = c[0];
    EXPECT_EQ(m.area, 1600);
    // In the half-size image the square covers columns 100 to 119, centre 109.5, and doubling
    // gives 219.0. Traced at full size it would be 219.5.
    EXPECT_DOUBLE_EQ(m.pos[0], 219.0);
    EXPECT_DOUBLE_EQ(m.pos[1], 119.0);
    ASSERT_EQ(m.coord_num, 77);
    for (int k = 0; k < m.coord_num; k++) {
        EXPECT_EQ(m.x_coord[k] % 2, 0);
        EXPECT_EQ(m.y_coord[k] % 2, 0);
    }
    EXPECT_EQ(corner(m, 0), (Point{238, 138}));
}

TEST(Contour, TracingFailuresPrintTheirMessage)
{
    DarkFrame frame(6000, 12);
    // The line is walked there and back, 2 * 5000 = 10000 points, just past what a record may
    // hold.
    frame.rect(10, 5, 5001, 1);   // a line whose contour has 10000 points
    frame.dark(5100, 8);          // a lone pixel
    Labels l = labels(frame);
    ASSERT_EQ(l.num, 2);
    // The line is on the higher row and gets label 1, so its box is the first four entries and the
    // lone pixel's the next four.
    const int     *clip   = l.clip;
    ARMarkerInfo2 *record = new ARMarkerInfo2;
    struct Case {
        int         label;
        int         box[4];
        const char *message;
    };
    const Case cases[] = {
        {1, {clip[0], clip[1], clip[2], clip[3]}, "??? 3\n"},
        {2, {clip[4], clip[5], clip[6], clip[7]}, "??? 2\n"},
        {1, {20, 10, 5, 5}, "??? 1\n"},       // empty box
        {1, {10, 50, 6, 6}, "??? 1\n"},       // no pixel of the label on the top row
        {1, {-5, 10, 5, 5}, "??? 1\n"},       // box outside the image
    };
    for (const auto &c : cases) {
        int box[4] = {c.box[0], c.box[1], c.box[2], c.box[3]};
        testing::internal::CaptureStdout();
        EXPECT_EQ(arGetContour(l.image, l.ref, c.label, box, record), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
    int box[4] = {10, 5009, 5, 5};   // 5000 pixels: 9998 points, the longest allowed
    // Whitening the last pixel shortens the line to 5000. The frame is then labeled again, because
    // the earlier label image still has the longer line, and the box above is written out to
    // match.
    frame.set(5010, 5, velmora::kWhite);
    l = labels(frame);
    EXPECT_EQ(arGetContour(l.image, l.ref, 1, box, record), 0);
    // The 9998 points and the closing copy.
    EXPECT_EQ(record->coord_num, 9999);
    delete record;
}

// Whatever the frame holds, candidates are well formed (run under
// AddressSanitizer too).
TEST(Contour, BadFramesGiveWellFormedCandidates)
{
    // A fixed seed makes a failure repeatable. The generator runs on from case to case, so the
    // full-size and half-size passes see different random frames.
    std::mt19937 rng(11);
    struct Case {
        const char *name;
        void (*paint)(DarkFrame &, std::mt19937 &);
    };
    const Case cases[] = {
        {"random bytes", [](DarkFrame &f, std::mt19937 &g) {
             std::uniform_int_distribution<int> b(0, 255);
             for (auto &v : f.rgb) v = static_cast<ARUint8>(b(g));
         }},
        {"all black", [](DarkFrame &f, std::mt19937 &) { f.rect(0, 0, f.width, f.height); }},
        {"all white", [](DarkFrame &, std::mt19937 &) {}},
        {"one-pixel lines", [](DarkFrame &f, std::mt19937 &) {
             // The lines cross and join into one large region full of holes.
             for (int y = 0; y < f.height; y += 3) f.rect(0, y, f.width, 1);
             for (int x = 0; x < f.width; x += 7) f.rect(x, 0, 1, f.height);
         }},
        {"full of squares", [](DarkFrame &f, std::mt19937 &) {
             // Far more squares than the 30 that may be kept, so this frame reaches the cut.
             for (int y = 2; y + 12 < f.height; y += 13) {
                 for (int x = 2; x + 12 < f.width; x += 13) f.rect(x, y, 10, 10);
             }
         }},
        {"random blocks", [](DarkFrame &f, std::mt19937 &g) {
             std::uniform_int_distribution<int> x(0, f.width - 1), y(0, f.height - 1), s(3, 60);
             // Halving the start positions crowds the blocks into the upper left quarter, where
             // they overlap into irregular shapes.
             for (int n = 0; n < 200; n++) f.rect(x(g) / 2, y(g) / 2, s(g), s(g));
         }},
    };
    for (const auto &c : cases) {
        for (int half = 0; half < 2; half++) {
            DarkFrame frame(640, 480);
            c.paint(frame, rng);
            arImageProcMode = half;
            const Candidates got = detect(frame);
            arImageProcMode = 0;
            // Also catches failed labeling, which leaves the count at -1.
            ASSERT_GE(got.count, 0) << c.name;
            ASSERT_LE(got.count, 30) << c.name;
            for (int i = 0; i < got.count; i++) {
                const ARMarkerInfo2 &m = got[i];
                EXPECT_GE(m.area, kAreaMin) << c.name;
                EXPECT_EQ(m.vertex[0], 0);
                // Corners must follow one another strictly along the contour, from its first point
                // to the closing copy; two equal indices would mean a side without length.
                EXPECT_LT(m.vertex[0], m.vertex[1]);
                EXPECT_LT(m.vertex[1], m.vertex[2]);
                EXPECT_LT(m.vertex[2], m.vertex[3]);
                EXPECT_LT(m.vertex[3], m.vertex[4]);
                EXPECT_EQ(m.vertex[4], m.coord_num - 1);
                EXPECT_LE(m.coord_num, 9999);
                for (int k = 0; k < m.coord_num; k++) {
                    // Points must stay off the frame's outermost rows and columns, in half-size
                    // mode after doubling too. An assertion stops at the first bad point instead
                    // of reporting thousands.
                    ASSERT_TRUE(m.x_coord[k] > 0 && m.x_coord[k] < 639 && m.y_coord[k] > 0 &&
                                m.y_coord[k] < 479)
                        << c.name;
                }
            }
        }
    }
}

}  // namespace

// One pose for a board: the corners of all its markers in view fitted at
// once. Each marker's own pose proposes a board pose; the proposal most
// markers agree with starts the joint fit, and a marker whose corners then lie
// off the fitted board (printed elsewhere than the file says, or a wrong
// identification) is left out and the board fitted again without it.
#include <AR/ar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "arBoard.h"
#include "arPosePolish.h"
#include "arPoseResult.h"

namespace velmora {
namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180.0;
// A marker agrees with the board when the root mean square distance of its
// corners from the board's projection is within this fraction of its side
// in the image, or within the floor for small markers. Sub-pixel corners of
// rendered boards lie within 0.3 px of the fitted board; one printed 5 mm off
// on a 60 mm marker lies 8 % of its side away.
constexpr double kAgreeFraction = 0.04;
constexpr double kAgreeFloorPx  = 1.5;
// One marker's pose predicts the others' corners far less well than the
// joint fit (its tilt is a degree or so off): a proposal counts a marker as
// agreeing up to a quarter of its side.
constexpr double kProposalFraction = 0.25;
constexpr double kProposalFloorPx  = 4.0;
constexpr double kErrorFloor       = 1e-12;   // pixels squared; exact corners still give a ratio
constexpr double kSameNormalCos    = 0.99985;   // about 1 degree: one solution, not two
constexpr double kFrontalCos       = 0.9994;    // a mirror within 2 degrees: the board faces the camera
// A continued fit whose normal turned more than this (5 degrees) from the
// frame before, far more than a board moves between frames, may have flipped.
constexpr double kTurnedCos        = 0.9962;
constexpr int    kDistortedFitting = 1;   // arFittingMode that fits observed points

// A board marker found in the detection, with its corners paired.
struct Seen {
    int    index;                // in the board
    const ARMarkerInfo *info;
    double image[4][2];          // ideal corners in the marker's own order
    double fitted[4][2];         // the same as the fit compares them
    double model[4][2];          // board coordinates
    double side_px;              // mean edge length in the image
};

// The identified marker of template id with the highest confidence, the
// earliest of equals; null when none.
const ARMarkerInfo *bestOf(const ARMarkerInfo *markers, int num, int id)
{
    const ARMarkerInfo *best = nullptr;
    for (int j = 0; j < num; j++) {
        const ARMarkerInfo &m = markers[j];
        if (m.id != id || !knownDirection(m)) continue;
        if (best == nullptr || best->cf < m.cf) best = &m;
    }
    return best;
}

std::vector<Seen> seenMarkers(const Board &board, const ARMarkerInfo *markers, int num,
                              const PoseSetup &setup)
{
    std::vector<Seen> seen;
    for (size_t i = 0; i < board.markers.size(); i++) {
        const BoardMarker &bm = board.markers[i];
        const ARMarkerInfo *info = bestOf(markers, num, bm.patt_id);
        if (info == nullptr) continue;
        Seen s{static_cast<int>(i), info, {}, {}, {}, 0.0};
        for (int k = 0; k < 4; k++) {
            const double *v = info->vertex[cornerIndex(info->dir, 4 + k)];
            s.image[k][0] = v[0];
            s.image[k][1] = v[1];
            if (setup.fittingMode == kDistortedFitting) {
                arParamIdeal2Observ(setup.camera.dist_factor, v[0], v[1], &s.fitted[k][0],
                                    &s.fitted[k][1]);
            } else {
                s.fitted[k][0] = v[0];
                s.fitted[k][1] = v[1];
            }
            boardCorner(bm, k, s.model[k]);
        }
        for (int k = 0; k < 4; k++)
            s.side_px += 0.25 * std::hypot(s.image[(k + 1) % 4][0] - s.image[k][0],
                                           s.image[(k + 1) % 4][1] - s.image[k][1]);
        seen.push_back(s);
    }
    return seen;
}

// Root mean square distance of the marker's corners from the board's
// projection; infinite when one lies behind the camera.
double residual(const Seen &s, const double trans[3][4], const PoseSetup &setup)
{
    const double(*cpara)[4] = setup.camera.mat;
    double sum = 0.0;
    for (int k = 0; k < 4; k++) {
        double p[3];
        for (int j = 0; j < 3; j++)
            p[j] = trans[j][0] * s.model[k][0] + trans[j][1] * s.model[k][1] + trans[j][3];
        double h[3];
        for (int j = 0; j < 3; j++)
            h[j] = cpara[j][0] * p[0] + cpara[j][1] * p[1] + cpara[j][2] * p[2] + cpara[j][3];
        if (!(h[2] > 0.0)) return HUGE_VAL;
        sum += std::pow(h[0] / h[2] - s.fitted[k][0], 2) + std::pow(h[1] / h[2] - s.fitted[k][1], 2);
    }
    return std::sqrt(sum / 4.0);
}

bool agrees(const Seen &s, const double trans[3][4], const PoseSetup &setup)
{
    return residual(s, trans, setup) <= std::max(kAgreeFloorPx, kAgreeFraction * s.side_px);
}

struct Fit {
    double trans[3][4];
    double err = kFitFailed;
    std::vector<int> set;   // indices into the seen markers
};

// All corners of the markers in set fitted from rotation rot, then taken to
// the least squared error they allow.
bool jointFit(const std::vector<Seen> &seen, const std::vector<int> &set, const double rot[3][3],
              const PoseSetup &setup, Fit &fit)
{
    const int num = static_cast<int>(set.size()) * 4;
    std::vector<std::array<double, 2>> image(num), fitted(num), model(num);
    for (size_t i = 0; i < set.size(); i++) {
        const Seen &s = seen[set[i]];
        for (int k = 0; k < 4; k++) {
            image[4 * i + k]  = {s.image[k][0], s.image[k][1]};
            fitted[4 * i + k] = {s.fitted[k][0], s.fitted[k][1]};
            model[4 * i + k]  = {s.model[k][0], s.model[k][1]};
        }
    }
    const auto *image_p  = reinterpret_cast<const double(*)[2]>(image.data());
    const auto *fitted_p = reinterpret_cast<const double(*)[2]>(fitted.data());
    const auto *model_p  = reinterpret_cast<const double(*)[2]>(model.data());
    double start[3][3], conv[3][4];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) start[j][i] = rot[j][i];
    double err = fitPoints<2>(start, image_p, model_p, num, conv, setup.camera.dist_factor,
                              setup.camera.mat, setup.fittingMode);
    if (!usableFit(err, conv)) return false;
    const double polished = polishTransform(fitted_p, model_p, num, setup.camera.mat, conv);
    if (polished >= 0.0) err = polished;
    if (!usableFit(err, conv)) return false;
    copyTransform(conv, fit.trans);
    fit.err = err;
    fit.set = set;
    return true;
}

void rotationOf(const double trans[3][4], double rot[3][3])
{
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) rot[j][i] = trans[j][i];
}

// The board pose that marker s's own pose gives: marker to camera times
// board to marker (the marker turned by its angle and moved to its centre).
bool proposal(const Seen &s, const BoardMarker &bm, const PoseSetup &setup, double board[3][4])
{
    const double origin[2] = {0.0, 0.0};
    double own[3][4];
    if (markerTransform(*s.info, origin, bm.width, own, setup) == kFitFailed) return false;
    const double c = std::cos(bm.angle * kDegrees), sn = std::sin(bm.angle * kDegrees);
    const double turn[2][2] = {{c, sn}, {-sn, c}};   // board axes x, y in marker axes
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 2; i++) board[j][i] = own[j][0] * turn[0][i] + own[j][1] * turn[1][i];
        board[j][2] = own[j][2];
        board[j][3] = own[j][3] - board[j][0] * bm.center[0] - board[j][1] * bm.center[1];
    }
    return true;
}

// The seen markers that a single marker's proposal trans places well enough,
// and their summed distance.
std::vector<int> agreeing(const std::vector<Seen> &seen, const double trans[3][4],
                          const PoseSetup &setup, double &spread)
{
    std::vector<int> set;
    spread = 0.0;
    for (size_t i = 0; i < seen.size(); i++) {
        const double r = residual(seen[i], trans, setup);
        if (r > std::max(kProposalFloorPx, kProposalFraction * seen[i].side_px)) continue;
        set.push_back(static_cast<int>(i));
        spread += r;
    }
    return set;
}

// The proposal most markers agree with (the least summed distance among
// equals), prev counted as one more proposal; false when none can be made.
bool bestProposal(const Board &board, const std::vector<Seen> &seen, const PoseSetup &setup,
                  const double (*prev)[4], double best[3][4], std::vector<int> &set)
{
    bool found = false;
    double best_spread = HUGE_VAL;
    auto consider = [&](const double trans[3][4]) {
        double spread;
        std::vector<int> agree = agreeing(seen, trans, setup, spread);
        if (agree.empty()) return;
        if (found && (agree.size() < set.size() || (agree.size() == set.size() && spread >= best_spread)))
            return;
        found = true;
        best_spread = spread;
        set = agree;
        copyTransform(trans, best);
    };
    if (prev != nullptr) consider(prev);
    for (const Seen &s : seen) {
        double trans[3][4];
        if (proposal(s, board.markers[s.index], setup, trans)) consider(trans);
    }
    return found;
}

// How far each seen marker lies from the board at trans, in its own limits:
// above 1 it disagrees.
std::vector<double> disagreement(const std::vector<Seen> &seen, const double trans[3][4],
                                 const PoseSetup &setup)
{
    std::vector<double> out;
    for (const Seen &s : seen)
        out.push_back(residual(s, trans, setup) / std::max(kAgreeFloorPx, kAgreeFraction * s.side_px));
    return out;
}

// The next set to fit: without the member that disagrees most, or, when all
// members agree, with every marker that agrees. One at a time, because a
// marker far off pulls the fit and makes its neighbours look off too.
std::vector<int> nextSet(const std::vector<int> &set, const std::vector<double> &off)
{
    int worst = -1;
    for (int i : set)
        if (off[i] > 1.0 && (worst < 0 || off[i] > off[worst])) worst = i;
    std::vector<int> next;
    for (size_t i = 0; i < off.size(); i++) {
        const bool member = std::find(set.begin(), set.end(), static_cast<int>(i)) != set.end();
        if (static_cast<int>(i) == worst) continue;
        if (worst >= 0 ? member : off[i] <= 1.0) next.push_back(static_cast<int>(i));
    }
    return next;
}

// Fits the markers of set from trans, then leaves out those that disagree
// with the result and takes back those that agree, until the set holds.
bool settledFit(const std::vector<Seen> &seen, const std::vector<int> &set,
                const double trans[3][4], const PoseSetup &setup, Fit &fit)
{
    double rot[3][3];
    rotationOf(trans, rot);
    if (!jointFit(seen, set, rot, setup, fit)) return false;
    for (size_t round = 0; round <= seen.size(); round++) {
        const std::vector<int> next = nextSet(fit.set, disagreement(seen, fit.trans, setup));
        if (next.empty() || next == fit.set) break;
        Fit refit;
        rotationOf(fit.trans, rot);
        if (!jointFit(seen, next, rot, setup, refit)) break;
        fit = refit;
    }
    return true;
}

double normalCos(const double a[3][4], const double b[3][4])
{
    return a[0][2] * b[0][2] + a[1][2] * b[1][2] + a[2][2] * b[2][2];
}

// The fit from the mirrored tilt of fit about the line of sight to the
// centre of its corners used (the other planar solution); false when there
// is none. start receives the mirrored start.
bool mirrorFit(const std::vector<Seen> &seen, const PoseSetup &setup, const Fit &fit, Fit &other,
               double start[3][4])
{
    double centre[2] = {0.0, 0.0};
    for (int i : fit.set)
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 2; c++) centre[c] += seen[i].model[k][c] / (4.0 * fit.set.size());
    double ray[3];
    for (int j = 0; j < 3; j++)
        ray[j] = fit.trans[j][0] * centre[0] + fit.trans[j][1] * centre[1] + fit.trans[j][3];
    const double length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    if (!(length > 0.0)) return false;
    for (double &r : ray) r /= length;
    double rot[3][3];
    if (!mirrorRotation(fit.trans, ray, rot)) return false;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) start[j][i] = rot[j][i];
        start[j][3] = 0.0;
    }
    return jointFit(seen, fit.set, rot, setup, other);
}

// Fits the board's other planar solution; keeps the better of the two in fit
// and returns the other's error over the kept one's.
double settleBoardMirror(const std::vector<Seen> &seen, const PoseSetup &setup, Fit &fit)
{
    Fit other;
    double start[3][4];
    if (!mirrorFit(seen, setup, fit, other, start)) return kNoOtherSolution;
    if (normalCos(other.trans, fit.trans) > kSameNormalCos && normalCos(start, fit.trans) < kFrontalCos)
        return kNoOtherSolution;
    if (other.err < fit.err) std::swap(fit, other);
    return std::max(other.err, kErrorFloor) / std::max(fit.err, kErrorFloor);
}

// A board of few markers seen from afar fits two tilts about as well, and
// noise may pull a continued fit over to the other one: when the fit turned
// away from prev, the solution nearer prev is kept while its markers all agree.
void keepNearPrevious(const std::vector<Seen> &seen, const PoseSetup &setup,
                      const double prev[3][4], Fit &fit)
{
    if (normalCos(fit.trans, prev) > kTurnedCos) return;
    Fit other;
    double start[3][4];
    if (!mirrorFit(seen, setup, fit, other, start)) return;
    if (normalCos(other.trans, prev) <= normalCos(fit.trans, prev)) return;
    const bool agree = std::all_of(other.set.begin(), other.set.end(),
                                   [&](int i) { return agrees(seen[i], other.trans, setup); });
    if (agree) fit = other;
}

}  // namespace

BoardFit boardPose(const Board &board, const ARMarkerInfo *markers, int num, const PoseSetup &setup,
                   const double (*prev)[4])
{
    BoardFit out;
    const std::vector<Seen> seen = seenMarkers(board, markers, num, setup);
    if (seen.empty()) return out;
    std::vector<int> all(seen.size());
    for (size_t i = 0; i < seen.size(); i++) all[i] = static_cast<int>(i);

    Fit fit;
    // The continued fit stands unless it had to leave a marker out.
    bool fitted = prev != nullptr && settledFit(seen, all, prev, setup, fit) &&
                  fit.set.size() == seen.size();
    if (fitted) keepNearPrevious(seen, setup, prev, fit);
    if (!fitted) {
        double start[3][4];
        std::vector<int> set;
        fitted = bestProposal(board, seen, setup, prev, start, set) &&
                 settledFit(seen, set, start, setup, fit);
    }
    if (!fitted) return out;
    if (setup.avoidFlips) out.ambiguity = settleBoardMirror(seen, setup, fit);

    out.posed = true;
    copyTransform(fit.trans, out.trans);
    out.err = fit.err;
    for (size_t i = 0; i < seen.size(); i++) {
        const bool used = std::find(fit.set.begin(), fit.set.end(), static_cast<int>(i)) != fit.set.end();
        (used ? out.used : out.rejected).push_back(seen[i].index);
    }
    std::sort(out.used.begin(), out.used.end());
    std::sort(out.rejected.begin(), out.rejected.end());
    return out;
}

}  // namespace velmora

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
constexpr int    kMaxRefits        = 3;   // rounds of leaving markers out (or taking them back)
constexpr double kErrorFloor       = 1e-12;   // pixels squared; exact corners still give a ratio
constexpr double kSameNormalCos    = 0.99985;   // about 1 degree: one solution, not two
constexpr double kFrontalCos       = 0.9994;    // a mirror within 2 degrees: the board faces the camera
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

// The seen markers that agree with trans, loosely for a single marker's proposal.
std::vector<int> agreeing(const std::vector<Seen> &seen, const double trans[3][4],
                          const PoseSetup &setup, bool loose, double &spread)
{
    std::vector<int> set;
    spread = 0.0;
    for (size_t i = 0; i < seen.size(); i++) {
        const double r = residual(seen[i], trans, setup);
        const double limit = loose ? std::max(kProposalFloorPx, kProposalFraction * seen[i].side_px)
                                   : std::max(kAgreeFloorPx, kAgreeFraction * seen[i].side_px);
        if (r > limit) continue;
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
        std::vector<int> agree = agreeing(seen, trans, setup, true, spread);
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

// Fits the markers of set from trans, then leaves out those that disagree with
// the result and takes back those that agree, until the set holds.
bool settledFit(const std::vector<Seen> &seen, std::vector<int> set, const double trans[3][4],
                const PoseSetup &setup, Fit &fit)
{
    double rot[3][3];
    rotationOf(trans, rot);
    if (!jointFit(seen, set, rot, setup, fit)) return false;
    for (int round = 0; round < kMaxRefits; round++) {
        double spread;
        std::vector<int> agree = agreeing(seen, fit.trans, setup, false, spread);
        if (agree.empty() || agree == fit.set) break;
        Fit next;
        rotationOf(fit.trans, rot);
        if (!jointFit(seen, agree, rot, setup, next)) break;
        fit = next;
    }
    return true;
}

bool allAgree(const std::vector<Seen> &seen, const Fit &fit, const PoseSetup &setup)
{
    if (fit.set.size() != seen.size()) return false;
    return std::all_of(seen.begin(), seen.end(),
                       [&](const Seen &s) { return agrees(s, fit.trans, setup); });
}

double normalCos(const double a[3][4], const double b[3][4])
{
    return a[0][2] * b[0][2] + a[1][2] * b[1][2] + a[2][2] * b[2][2];
}

// Fits the board again from its mirrored tilt about the line of sight to the
// centre of its corners used; keeps the better of the two in fit and returns
// the other's error over the kept one's.
double settleBoardMirror(const std::vector<Seen> &seen, const PoseSetup &setup, Fit &fit)
{
    double centre[2] = {0.0, 0.0};
    for (int i : fit.set)
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 2; c++) centre[c] += seen[i].model[k][c] / (4.0 * fit.set.size());
    double ray[3];
    for (int j = 0; j < 3; j++)
        ray[j] = fit.trans[j][0] * centre[0] + fit.trans[j][1] * centre[1] + fit.trans[j][3];
    const double length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    if (!(length > 0.0)) return kNoOtherSolution;
    for (double &r : ray) r /= length;
    double rot[3][3], start[3][4] = {};
    if (!mirrorRotation(fit.trans, ray, rot)) return kNoOtherSolution;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) start[j][i] = rot[j][i];
    Fit other;
    if (!jointFit(seen, fit.set, rot, setup, other)) return kNoOtherSolution;
    if (normalCos(other.trans, fit.trans) > kSameNormalCos && normalCos(start, fit.trans) < kFrontalCos)
        return kNoOtherSolution;
    if (other.err < fit.err) std::swap(fit, other);
    return std::max(other.err, kErrorFloor) / std::max(fit.err, kErrorFloor);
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
    bool fitted = prev != nullptr && settledFit(seen, all, prev, setup, fit) && allAgree(seen, fit, setup);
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

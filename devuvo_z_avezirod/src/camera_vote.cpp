/*
 * Finds a projection-like matrix among shader constants and votes on how the view moved between
 * two sets of matrices. The position and orientation reported by the search are what the loader
 * needs to build a matrix. Each offered pair becomes one reprojection, previous times inverse of
 * current, which is grouped with near-equal ones; the winner is the mean of the largest group.
 * Votes accumulate until a reset, and the last pair offered is remembered between calls. Two
 * further functions compare reprojections by the pixel distance between the points they produce.
 */
#include "camera_vote.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace devuvo_z_avezirod {

namespace {

double LengthSquared(double x, double y, double z) { return x * x + y * y + z * z; }

// The third row nearly a multiple, between 0.8 and 1.25, of the fourth in the first three columns:
// the shape of a perspective projection. `r` and `w` are those rows, `a` and `b` the first two.
bool PerspectiveShape(const double (&a)[3], const double (&b)[3], const double (&r)[3], const double (&w)[3]) {
    // An affine matrix with last row (0, 0, 0, 1) has w2 = 0 and is rejected here, before the
    // division. The negated comparisons reject NaN too.
    const double w2 = LengthSquared(w[0], w[1], w[2]);
    if (!(w2 > 1e-8) || !(LengthSquared(a[0], a[1], a[2]) > 1e-8) || !(LengthSquared(b[0], b[1], b[2]) > 1e-8)) {
        return false;
    }
    // Least-squares factor of r along w. With near 1 and far 1000, rows (0, 0, 1.001) and (0, 0,
    // 1) give s = 1.001 and no remainder; the last test allows a remainder of 5% of w's length,
    // squared as 0.0025.
    const double s = (r[0] * w[0] + r[1] * w[1] + r[2] * w[2]) / w2;
    if (!(s > 0.8 && s < 1.25)) return false;
    return LengthSquared(r[0] - s * w[0], r[1] - s * w[1], r[2] - s * w[2]) <= 0.0025 * w2;
}

double LargestElement(const Matrix4& m) {
    double largest = 0.0;
    for (const auto& row : m.m) {
        for (const double value : row) largest = std::max(largest, std::fabs(value));
    }
    return largest;
}

Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 product;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
            product.m[r][c] = sum;
        }
    }
    return product;
}

void Add(Matrix4& sum, const Matrix4& m) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) sum.m[r][c] += m.m[r][c];
    }
}

// Element for element; a NaN never equals.
bool Equal(const Matrix4& a, const Matrix4& b) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!(a.m[r][c] == b.m[r][c])) return false;
        }
    }
    return true;
}

bool Near(const Matrix4& candidate, const Matrix4& p) {
    // The tolerance is relative to the largest element of either matrix and applies to every
    // element alike: a largest element of 10 allows differences of 0.02, even in small elements.
    const double t = std::max(LargestElement(candidate), LargestElement(p));
    if (t == 0.0) return true;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!(std::fabs(p.m[r][c] - candidate.m[r][c]) <= 0.002 * t)) return false;
        }
    }
    return true;
}

// The squared pixel distance between the two images of (x, y, z); negative when either lies behind.
double PixelDistanceSquared(const Matrix4& a, const Matrix4& b, double width, double height, double x, double y,
                            double z) {
    const double point[4] = {x, y, z, 1.0};
    double clip_a[4] = {};
    double clip_b[4] = {};
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 4; ++c) {
            clip_a[i] += a.m[i][c] * point[c];
            clip_b[i] += b.m[i][c] * point[c];
        }
    }
    if (!(clip_a[3] > 1e-9) || !(clip_b[3] > 1e-9)) return -1.0;
    // Normalized coordinates span 2 across the target, hence the half: a difference of 0.01 at
    // width 1920 is 9.6 pixels.
    const double dx = (clip_a[0] / clip_a[3] - clip_b[0] / clip_b[3]) * 0.5 * width;
    const double dy = (clip_a[1] / clip_a[3] - clip_b[1] / clip_b[3]) * 0.5 * height;
    return dx * dx + dy * dy;
}

}  // namespace

bool FindViewProjection(const FloatConstant* k, const std::uint8_t* registers, std::uint32_t count,
                        std::uint32_t& position, bool& transposed) {
    for (std::uint32_t i = 0; i + 4 <= count; ++i) {
        // Only four consecutive registers can hold one matrix, given ascending numbers without
        // repeats: 4, 5, 6, 7 pass, while 4, 5, 7, 8 do not. The sum is computed as int, so it
        // cannot wrap at 255.
        if (registers[i] + 3 != registers[i + 3]) continue;
        const FloatConstant& c0 = k[i];
        const FloatConstant& c1 = k[i + 1];
        const FloatConstant& c2 = k[i + 2];
        const FloatConstant& c3 = k[i + 3];
        // Constants are tried as rows first, then as columns; the first position that fits either
        // way ends the search.
        if (PerspectiveShape({c0.x, c0.y, c0.z}, {c1.x, c1.y, c1.z}, {c2.x, c2.y, c2.z}, {c3.x, c3.y, c3.z})) {
            position = i;
            transposed = false;
            return true;
        }
        if (PerspectiveShape({c0.x, c1.x, c2.x}, {c0.y, c1.y, c2.y}, {c0.z, c1.z, c2.z}, {c0.w, c1.w, c2.w})) {
            position = i;
            transposed = true;
            return true;
        }
    }
    return false;
}

// With `transposed` each constant becomes a column, otherwise a row. Four constants from
// `position` on must exist; nothing here checks it.
Matrix4 MatrixFromConstants(const FloatConstant* constants, std::uint32_t position, bool transposed) {
    Matrix4 matrix;
    for (int a = 0; a < 4; ++a) {
        const FloatConstant& k = constants[position + a];
        const double values[4] = {k.x, k.y, k.z, k.w};
        for (int b = 0; b < 4; ++b) {
            if (transposed) {
                matrix.m[b][a] = values[b];
            } else {
                matrix.m[a][b] = values[b];
            }
        }
    }
    return matrix;
}

// Gauss-Jordan elimination with row pivoting: the steps that turn `left` into the identity turn
// `right` into the inverse. On failure `inverse` is left untouched.
bool Invert4x4(const Matrix4& matrix, Matrix4& inverse) {
    const double largest = LargestElement(matrix);
    if (!(largest > 0.0)) return false;
    double left[4][4];
    double right[4][4] = {};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) left[r][c] = matrix.m[r][c];
        right[r][r] = 1.0;
    }
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        for (int r = column + 1; r < 4; ++r) {
            if (std::fabs(left[r][column]) > std::fabs(left[pivot][column])) pivot = r;
        }
        // Relative to the largest element, so scaling the whole matrix does not change the
        // verdict: with a largest element of 1000 the pivot must exceed 1e-9.
        if (!(std::fabs(left[pivot][column]) > largest * 1e-12)) return false;
        std::swap(left[pivot], left[column]);
        std::swap(right[pivot], right[column]);
        // Copied because the loop overwrites this very element with 1 while later columns still
        // need the old value; `factor` below is copied for the same reason.
        const double divisor = left[column][column];
        for (int c = 0; c < 4; ++c) {
            left[column][c] /= divisor;
            right[column][c] /= divisor;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == column) continue;
            const double factor = left[r][column];
            if (factor == 0.0) continue;
            for (int c = 0; c < 4; ++c) {
                left[r][c] -= factor * left[column][c];
                right[r][c] -= factor * right[column][c];
            }
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) inverse.m[r][c] = right[r][c];
    }
    return true;
}

// Adds `last_reprojection_` to the group's sum, so that must be set before the call. A negative
// index records that the reprojection belongs to no group, and a repeat then counts for none
// either.
void CameraVote::CountFor(int candidate) {
    last_candidate_ = candidate;
    if (candidate < 0) return;
    candidates_[candidate].votes += 1;
    Add(candidates_[candidate].sum, last_reprojection_);
}

// Null when `current` cannot be inverted; such pairs do not count as offers. The result points to
// a member that the next differing pair may overwrite.
const Matrix4* CameraVote::Offer(const Matrix4& current, const Matrix4& previous) {
    // Draws of one object in a row repeat their matrices: the last answer stands, without inverting.
    if (has_last_ && Equal(current, last_current_) && Equal(previous, last_previous_)) {
        if (!last_valid_) return nullptr;
        ++offers_;
        CountFor(last_candidate_);
        return &last_reprojection_;
    }
    // Stored before the inversion, so that a repeated singular matrix is also answered without
    // another attempt.
    has_last_ = true;
    last_current_ = current;
    last_previous_ = previous;
    last_valid_ = false;
    last_candidate_ = -1;

    Matrix4 inverse;
    if (!Invert4x4(current, inverse)) return nullptr;
    // An object transform shared by both matrices cancels: (V0 W)(V1 W)^-1 = V0 V1^-1. Unmoved
    // objects therefore agree on one reprojection whatever their placement.
    Matrix4 p = Multiply(previous, inverse);
    const double w = p.m[3][3];
    // A projective matrix means the same at any scale; making the last element 1 lets the
    // element-wise comparison and the sums work across draws.
    if (std::fabs(w) > 1e-9) {
        for (auto& row : p.m) {
            for (double& value : row) value /= w;
        }
    }
    ++offers_;
    last_valid_ = true;
    last_reprojection_ = p;

    for (std::uint32_t i = 0; i < candidate_count_; ++i) {
        // Compared with the group's first member, not its running mean, so a group cannot drift.
        // The first match takes the vote, even if a later group is nearer.
        if (Near(candidates_[i].first, p)) {
            CountFor(int(i));
            return &last_reprojection_;
        }
    }
    // A full list counts the reprojection for none, so that the per-draw search stays short.
    if (candidate_count_ < kMaxCandidates) {
        Candidate& added = candidates_[candidate_count_];
        added.first = p;
        // The slot may still hold a group from before a reset, so sum and votes start over;
        // CountFor then adds the first vote.
        added.sum = Matrix4{};
        added.votes = 0;
        CountFor(int(candidate_count_++));
    }
    return &last_reprojection_;
}

bool CameraVote::Winner(Matrix4& reprojection, std::uint32_t& votes, std::uint32_t& offers) const {
    offers = offers_;
    votes = 0;
    if (candidate_count_ == 0) return false;
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < candidate_count_; ++i) {
        // Strictly greater, so a tie goes to the group that was opened first.
        if (candidates_[i].votes > candidates_[best].votes) best = i;
    }
    const Candidate& winner = candidates_[best];
    votes = winner.votes;
    for (int r = 0; r < 4; ++r) {
        // Each group receives a vote when it is opened, so the divisor is at least 1.
        for (int c = 0; c < 4; ++c) reprojection.m[r][c] = winner.sum.m[r][c] / double(winner.votes);
    }
    return true;
}

void CameraVote::Reset() {
    candidate_count_ = 0;
    offers_ = 0;
    // Without this, a repeated pair would take the shortcut in Offer and vote for a group index
    // that the emptied list no longer covers.
    has_last_ = false;
}

bool SameViewMotion(const Matrix4& a, const Matrix4& b, double width, double height, double tolerance) {
    // Perspective depth crowds towards 1: with depth 1 - n/d and n = 1, these are distances 2, 100
    // and 10000, so both near and far motion is tested.
    static constexpr double kDepths[] = {0.5, 0.99, 0.9999};
    static constexpr double kPoints[][2] = {{-0.75, -0.75}, {0.75, -0.75}, {0.0, 0.0}, {-0.75, 0.75}, {0.75, 0.75}};
    const double limit = tolerance * tolerance;
    for (const double z : kDepths) {
        for (const auto& point : kPoints) {
            const double distance = PixelDistanceSquared(a, b, width, height, point[0], point[1], z);
            if (distance < 0.0) continue;
            // Squared distances spare the root: a tolerance of 0.5 gives a limit of 0.25. A NaN
            // distance counts as different, while samples behind either view are skipped.
            if (!(distance <= limit)) return false;
        }
    }
    return true;
}

// The largest distance over 45 samples, five depths of a 3 by 3 grid. Samples behind either view
// or with a NaN distance add nothing, so 0 is also the result when none can be measured.
double ViewDifferencePixels(const Matrix4& a, const Matrix4& b, double width, double height) {
    static constexpr double kDepths[] = {0.5, 0.9, 0.99, 0.999, 0.9999};
    static constexpr double kAxis[] = {-0.75, 0.0, 0.75};
    double largest = 0.0;
    for (const double z : kDepths) {
        for (const double x : kAxis) {
            for (const double y : kAxis) {
                const double distance = PixelDistanceSquared(a, b, width, height, x, y, z);
                if (distance >= 0.0) largest = std::max(largest, std::sqrt(distance));
            }
        }
    }
    return largest;
}

}  // namespace devuvo_z_avezirod

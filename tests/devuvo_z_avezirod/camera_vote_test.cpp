// The camera vote and its matrix helpers, on matrices whose reprojections are known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera_vote.h"

namespace devuvo_z_avezirod {
namespace {

Matrix4 Identity() {
    Matrix4 m;
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0;
    return m;
}

// A translation by (x, y) in clip space: what a camera pan does to the reprojection.
Matrix4 Shift(double x, double y) {
    Matrix4 m = Identity();
    m.m[0][3] = x;
    m.m[1][3] = y;
    return m;
}

// A perspective view-projection with a little rotation and translation.
Matrix4 Perspective() {
    Matrix4 m;
    const double rows[4][4] = {{1.2, 0.1, 0.0, 0.5}, {0.0, 2.1, 0.2, -0.3}, {0.05, 0.0, 1.001, 2.0}, {0.05, 0.0, 1.0, 2.5}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) m.m[r][c] = rows[r][c];
    }
    return m;
}

struct Won {
    bool found = false;
    Matrix4 reprojection;
    std::uint32_t votes = 7;  // Winner must set both, also without a candidate
    std::uint32_t offers = 7;
};
Won WinnerOf(const CameraVote& vote) {
    Won won;
    won.found = vote.Winner(won.reprojection, won.votes, won.offers);
    return won;
}

void ExpectNear(const Matrix4& a, const Matrix4& b, double tolerance) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << r << "," << c;
    }
}

TEST(CameraVote, RepeatedOffersOfOneCameraCountForOneCandidate) {
    CameraVote vote;
    for (int i = 0; i < 10; ++i) {
        const Matrix4* reprojection = vote.Offer(Identity(), Identity());
        ASSERT_NE(reprojection, nullptr);
        ExpectNear(*reprojection, Identity(), 0.0);
    }
    Won won = WinnerOf(vote);
    ASSERT_TRUE(won.found);
    EXPECT_EQ(won.votes, 10u);
    EXPECT_EQ(won.offers, 10u);
    ExpectNear(won.reprojection, Identity(), 0.0);

    // The same valid inputs twice, after a reset: the same reprojection, computed afresh.
    vote.Reset();
    won = WinnerOf(vote);
    EXPECT_FALSE(won.found);
    EXPECT_EQ(won.offers, 0u);
    EXPECT_EQ(won.votes, 0u);
    const Matrix4 previous = Perspective();
    Matrix4 current = Perspective();
    current.m[0][3] += 0.1;
    const Matrix4 first = *vote.Offer(current, previous);
    const Matrix4 second = *vote.Offer(current, previous);
    ExpectNear(first, second, 0.0);
    won = WinnerOf(vote);
    ASSERT_TRUE(won.found);
    EXPECT_EQ(won.offers, 2u);
    EXPECT_EQ(won.votes, 2u);
    // previous x inverse(current) maps the current clip position back to the last one.
    const double point[4] = {0.3, -0.2, 0.7, 1.0};
    double now[4] = {};
    double then[4] = {};
    double back[4] = {};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            now[r] += current.m[r][c] * point[c];
            then[r] += previous.m[r][c] * point[c];
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) back[r] += first.m[r][c] * now[c];
    }
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(back[i] / back[3], then[i] / then[3], 1e-12);
}

TEST(CameraVote, CandidatesByNearnessTiesAndTheCap) {
    // Two candidates with three votes each: the first made wins.
    CameraVote vote;
    for (int i = 0; i < 3; ++i) {
        vote.Offer(Identity(), Shift(0.5, 0.0));
        vote.Offer(Identity(), Shift(0.0, 0.5));
    }
    Won won = WinnerOf(vote);
    ASSERT_TRUE(won.found);
    EXPECT_EQ(won.votes, 3u);
    EXPECT_EQ(won.offers, 6u);
    ExpectNear(won.reprojection, Shift(0.5, 0.0), 1e-12);

    // The largest element is 1: 0.1 % off joins the candidate (and moves its average), 0.3 % does not.
    vote.Reset();
    vote.Offer(Identity(), Shift(0.5, 0.0));
    vote.Offer(Identity(), Shift(0.501, 0.0));
    vote.Offer(Identity(), Shift(0.503, 0.0));
    vote.Offer(Identity(), Shift(0.503, 0.0001));
    won = WinnerOf(vote);
    ASSERT_TRUE(won.found);
    EXPECT_EQ(won.votes, 2u);
    EXPECT_EQ(won.offers, 4u);
    EXPECT_NEAR(won.reprojection.m[0][3], 0.5005, 1e-12);

    // Sixteen distinct candidates fill the list; a seventeenth is returned but counted for none.
    vote.Reset();
    for (int i = 0; i < 16; ++i) vote.Offer(Identity(), Shift(0.1 * i, 0.0));
    vote.Offer(Identity(), Shift(0.1, 0.0));  // a second vote for candidate 1
    const Matrix4* seventeenth = vote.Offer(Identity(), Shift(5.0, 0.0));
    ASSERT_NE(seventeenth, nullptr);
    EXPECT_DOUBLE_EQ(seventeenth->m[0][3], 5.0);
    // Repeating it counts the offer, still for none.
    vote.Offer(Identity(), Shift(5.0, 0.0));
    won = WinnerOf(vote);
    ASSERT_TRUE(won.found);
    EXPECT_EQ(won.offers, 19u);
    EXPECT_EQ(won.votes, 2u);
    EXPECT_NEAR(won.reprojection.m[0][3], 0.1, 1e-12);
}

TEST(CameraVote, SingularMatricesGiveNoReprojectionAndCountNothing) {
    Matrix4 nearly = Identity();
    nearly.m[3][3] = 1e-13;  // the last pivot falls below 1e-12 of the largest element
    Matrix4 just_enough = Identity();
    just_enough.m[3][3] = 1e-11;
    Matrix4 rank_three = Identity();  // row 2 becomes (1, 0, 0, 0), a copy of row 0
    rank_three.m[2][0] = 1.0;
    rank_three.m[2][2] = 0.0;
    Matrix4 inverse;
    EXPECT_FALSE(Invert4x4(Matrix4{}, inverse));
    EXPECT_FALSE(Invert4x4(nearly, inverse));
    EXPECT_FALSE(Invert4x4(rank_three, inverse));
    ASSERT_TRUE(Invert4x4(just_enough, inverse));
    EXPECT_NEAR(inverse.m[3][3], 1e11, 1e-1);
    // Partial pivoting takes a matrix with a zero on the diagonal.
    Matrix4 swap;
    swap.m[0][1] = swap.m[1][0] = swap.m[2][2] = swap.m[3][3] = 2.0;
    ASSERT_TRUE(Invert4x4(swap, inverse));
    EXPECT_DOUBLE_EQ(inverse.m[0][1], 0.5);
    EXPECT_DOUBLE_EQ(inverse.m[0][0], 0.0);

    CameraVote vote;
    EXPECT_EQ(vote.Offer(Matrix4{}, Identity()), nullptr);
    EXPECT_EQ(vote.Offer(Matrix4{}, Identity()), nullptr);
    const Won won = WinnerOf(vote);
    EXPECT_FALSE(won.found);
    EXPECT_EQ(won.offers, 0u);
    EXPECT_EQ(won.votes, 0u);
}

TEST(CameraVote, ScreenComparisonsOfReprojections) {
    const Matrix4 a = Perspective();
    EXPECT_TRUE(SameViewMotion(a, a, 1280, 720, 0.0));
    EXPECT_EQ(ViewDifferencePixels(a, a, 1280, 720), 0.0);

    // An NDC shift of 0.01 is 0.01 x 0.5 x width pixels.
    EXPECT_NEAR(ViewDifferencePixels(Shift(0.01, 0.0), Identity(), 1000, 500), 5.0, 1e-9);
    EXPECT_TRUE(SameViewMotion(Shift(0.01, 0.0), Identity(), 1000, 500, 5.001));
    EXPECT_FALSE(SameViewMotion(Shift(0.01, 0.0), Identity(), 1000, 500, 4.999));
    EXPECT_NEAR(ViewDifferencePixels(Shift(0.0, 0.02), Identity(), 1000, 500), 5.0, 1e-9);

    // Points behind either camera are skipped; all of them skipped is no difference.
    Matrix4 behind = Identity();
    behind.m[3][3] = -1.0;
    EXPECT_TRUE(SameViewMotion(behind, Shift(0.5, 0.0), 1000, 500, 0.0));
    EXPECT_EQ(ViewDifferencePixels(behind, Shift(0.5, 0.0), 1000, 500), 0.0);

    // A difference that is not a number is not the same motion.
    Matrix4 nan = Identity();
    nan.m[0][0] = std::nan("");
    EXPECT_FALSE(SameViewMotion(nan, Identity(), 1000, 500, 1.0));
}

// Float constants from a matrix, by rows or by columns, at `registers`.
struct Constants {
    std::vector<FloatConstant> values;
    std::vector<std::uint8_t> registers;

    void Add(std::uint8_t number, FloatConstant value) {
        values.push_back(value);
        registers.push_back(number);
    }
    void AddMatrix(std::uint8_t first, const Matrix4& m, bool transposed) {
        for (int i = 0; i < 4; ++i) {
            auto at = [&](int c) { return float(transposed ? m.m[c][i] : m.m[i][c]); };
            Add(std::uint8_t(first + i), {at(0), at(1), at(2), at(3)});
        }
    }
    bool Find(std::uint32_t& position, bool& transposed) const {
        return FindViewProjection(values.data(), registers.data(), std::uint32_t(values.size()), position, transposed);
    }
};

TEST(CameraVote, FindViewProjectionTakesOnlyPerspectiveShapesInConsecutiveRegisters) {
    for (const bool transposed : {false, true}) {
        SCOPED_TRACE(transposed);
        Constants constants;
        constants.Add(0, {1, 2, 3, 4});
        constants.Add(1, {0, 0, 0, 1});
        constants.AddMatrix(4, Perspective(), transposed);
        std::uint32_t position = 99;
        bool found_transposed = !transposed;
        ASSERT_TRUE(constants.Find(position, found_transposed));
        EXPECT_EQ(position, 2u);
        EXPECT_EQ(found_transposed, transposed);
        const Matrix4 read = MatrixFromConstants(constants.values.data(), position, found_transposed);
        ExpectNear(read, Perspective(), 1e-6);
    }

    struct Case {
        const char* name;
        std::uint8_t registers[4];
        Matrix4 matrix;
    };
    Matrix4 flat_row = Perspective();  // the first row is zero in x, y and z
    flat_row.m[0][0] = flat_row.m[0][1] = flat_row.m[0][2] = 0.0;
    Matrix4 far_ratio = Perspective();  // third row 1.3 x the fourth
    for (int c = 0; c < 3; ++c) far_ratio.m[2][c] = 1.3 * far_ratio.m[3][c];
    Matrix4 low_ratio = Perspective();
    for (int c = 0; c < 3; ++c) low_ratio.m[2][c] = 0.79 * low_ratio.m[3][c];
    Matrix4 skewed = Perspective();  // the ratio fits, the direction does not
    skewed.m[2][0] = 0.5;
    const Case kCases[] = {
        {"registers 10, 11, 13, 14", {10, 11, 13, 14}, Perspective()},
        {"a degenerate row", {0, 1, 2, 3}, flat_row},
        {"a ratio of 1.3", {0, 1, 2, 3}, far_ratio},
        {"a ratio of 0.79", {0, 1, 2, 3}, low_ratio},
        {"not a multiple", {0, 1, 2, 3}, skewed},
        {"an orthographic matrix", {0, 1, 2, 3}, Identity()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Constants constants;
        constants.AddMatrix(0, c.matrix, false);
        for (int i = 0; i < 4; ++i) constants.registers[i] = c.registers[i];
        std::uint32_t position = 0;
        bool transposed = false;
        EXPECT_FALSE(constants.Find(position, transposed));
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod

#pragma once
// The camera's motion between two frames, found by a vote of the draws: each draw matched with itself
// in the last frame offers the reprojection from this frame's clip space to the last frame's (last
// view-projection x inverse of this one); the one offered most often is the camera's. Plus the matrix
// helpers that find and read a view-projection among a draw's float constants and compare two
// reprojections on the screen. Renderer thread only.
#include <cstdint>

namespace devuvo_z_avezirod {

// Row by row; points are column vectors: clip[i] = sum over c of m[i][c] x point[c].
struct Matrix4 {
    double m[4][4] = {};
};

// A vertex shader float constant as the draw lists it.
struct FloatConstant {
    float x, y, z, w;
};

// The first list position whose four constants, from consecutive registers, hold a perspective
// view-projection, by rows (`transposed` false) or by columns.
bool FindViewProjection(const FloatConstant* constants, const std::uint8_t* registers, std::uint32_t count,
                        std::uint32_t& position, bool& transposed);
Matrix4 MatrixFromConstants(const FloatConstant* constants, std::uint32_t position, bool transposed);
// False for a singular matrix (no pivot above 1e-12 of its largest element).
bool Invert4x4(const Matrix4& matrix, Matrix4& inverse);

class CameraVote {
public:
    static constexpr std::uint32_t kMaxCandidates = 16;

    // This draw's reprojection, or null when `current` is singular. Valid until the next Offer.
    const Matrix4* Offer(const Matrix4& current, const Matrix4& previous);
    // The reprojection with the most votes (the earliest on ties), averaged; false without any.
    bool Winner(Matrix4& reprojection, std::uint32_t& votes, std::uint32_t& offers) const;
    void Reset();

private:
    struct Candidate {
        Matrix4 first;
        Matrix4 sum;
        std::uint32_t votes = 0;
    };
    void CountFor(int candidate);

    Candidate candidates_[kMaxCandidates];
    std::uint32_t candidate_count_ = 0;
    std::uint32_t offers_ = 0;  // offers that gave a reprojection since the last Reset
    bool has_last_ = false;
    Matrix4 last_current_;
    Matrix4 last_previous_;
    int last_candidate_ = -1;
    bool last_valid_ = false;
    Matrix4 last_reprojection_;
};

// Whether the two reprojections move every probe point of the screen by at most `tolerance` pixels.
bool SameViewMotion(const Matrix4& a, const Matrix4& b, double width, double height, double tolerance);
// The largest distance in pixels between the two reprojections' images of the probe points.
double ViewDifferencePixels(const Matrix4& a, const Matrix4& b, double width, double height);

}  // namespace devuvo_z_avezirod

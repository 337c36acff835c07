#pragma once
// Row-vector camera matrices (element (r, c) = m[4r + c]) for the upscaler's tests.
#include <cmath>
#include <cstring>

namespace upscaler_test {

// A perspective in the row-vector convention: z' = (z - near) far / (far - near), w' = z.
inline void Perspective(double fov, double aspect, double near_plane, double far_plane, double m[16]) {
    const double ys = 1.0 / std::tan(fov / 2);
    for (int i = 0; i < 16; ++i) m[i] = 0;
    m[0] = ys / aspect;
    m[5] = ys;
    m[10] = far_plane / (far_plane - near_plane);
    m[11] = 1.0;
    m[14] = -near_plane * far_plane / (far_plane - near_plane);
}

inline void Multiply(const double a[16], const double b[16], double out[16]) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[4 * r + k] * b[4 * k + c];
            out[4 * r + c] = sum;
        }
    }
}

// A rotation about y and a translation, for row vectors.
inline void RigidView(double angle, double tx, double ty, double tz, double m[16]) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double v[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, tx, ty, tz, 1};
    std::memcpy(m, v, sizeof v);
}

inline void ToFloat(const double in[16], float out[16]) {
    for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(in[i]);
}

// Row vector times matrix.
inline void Transform(const double p[4], const float m[16], double out[4]) {
    for (int c = 0; c < 4; ++c) {
        out[c] = 0;
        for (int k = 0; k < 4; ++k) out[c] += p[k] * m[4 * k + c];
    }
}

inline void Transform(const double p[4], const double m[16], double out[4]) {
    float f[16];
    ToFloat(m, f);
    Transform(p, f, out);
}

}  // namespace upscaler_test

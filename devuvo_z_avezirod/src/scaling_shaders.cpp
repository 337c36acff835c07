/*
 * Builds the GLSL text of each scaling pass from string pieces and returns it as source. A pixel
 * pass is header, prelude, resource wrapper, callbacks, filter library and main, in that order,
 * because GLSL wants a name declared before its use; the filter reads texels through the callbacks
 * and main feeds it the uniform values. The two compute passes share one library, and the macros
 * written ahead of it choose between scaling and sharpening. No state is kept between calls, but
 * the uniform blocks in the text must match, member for member, the data bound when a pass runs.
 */
#include "scaling_shaders.h"

#include <fmt/format.h>

#include "nis_coefficients.h"
#include "nis_detail_rule.h"

namespace devuvo_z_avezirod {
namespace {

// Needs a draw of three vertices and no vertex buffer, as the corners come from gl_VertexIndex
// alone. Index 0 gives p = (0, 0), 1 gives (2, 0) and 2 gives (0, 2), which become (-1, -1), (3,
// -1) and (-1, 3) in clip space. That one triangle covers the whole -1..1 square, and the viewport
// clips the rest, so no diagonal seam runs through the picture.
constexpr std::string_view kVertexShader = R"(#version 450
void main() {
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// GLSL allows only comments and white space before #version, so this piece has to come first in
// the text and no later piece may carry a #version of its own.
constexpr std::string_view kPixelHeader = "#version 450\n#define A_GPU 1\n#define A_GLSL 1\n";

// The names the filter libraries are written in. A ratio whose denominator is 0 has a numerator of 0
// wherever the libraries divide (flat black or white areas): it counts as 0, so that flat images pass
// unchanged instead of turning into NaN.
constexpr std::string_view kPrelude = R"(
#define AF1 float
#define AF2 vec2
#define AF3 vec3
#define AF4 vec4
#define AI2 ivec2
AF1 ASatF1(AF1 x) { return clamp(x, 0.0, 1.0); }
AF3 ASatF3(AF3 x) { return clamp(x, AF3(0.0), AF3(1.0)); }
AF1 ARatioF1(AF1 n, AF1 d) { return d == 0.0 ? 0.0 : n / d; }
AF3 ARatioF3(AF3 n, AF3 d) { return AF3(ARatioF1(n.x, d.x), ARatioF1(n.y, d.y), ARatioF1(n.z, d.z)); }
AF1 AMin3F1(AF1 a, AF1 b, AF1 c) { return min(a, min(b, c)); }
AF1 AMax3F1(AF1 a, AF1 b, AF1 c) { return max(a, max(b, c)); }
)";

// The block is three 16-byte vectors, 48 bytes in std140. The mains read size.xy as the input size
// and size.zw as the output size, while the meaning of param.x depends on the pass. OutputPixel
// makes the position relative to the output rectangle: gl_FragCoord.x = 100.5 with origin.x = 100
// is pixel 0. LoadClamped keeps taps inside the input, because texelFetch does no wrapping or
// clamping itself: with a width of 1280, x = 1281 reads texel 1279, so the border texel repeats.
constexpr std::string_view kWrapper = R"(
layout(set = 0, binding = 0, std140) uniform ScalingConstants {
    ivec4 origin;
    vec4 size;
    vec4 param;
};
layout(set = 0, binding = 1) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
ivec2 OutputPixel() { return ivec2(gl_FragCoord.xy) - origin.xy; }
vec4 LoadClamped(ivec2 p) { return texelFetch(source, clamp(p, ivec2(0), ivec2(size.xy) - 1), 0); }
)";

// The define switches on the EASU half of kFsrLibrary, so it must stand before the library. A
// gather returns one channel of four texels in the order lower left, lower right, upper right,
// upper left as x, y, z, w; FsrEasuF relies on that when it takes b from w and g from y of the
// first gather. These reads use normalized coordinates and go through the sampler, not
// LoadClamped, so the sampler's address mode decides what the taps past the texture's edge return.
constexpr std::string_view kEasuPrefix = R"(
#define FSR_EASU_F 1
AF4 FsrEasuRF(AF2 p) { return textureGather(source, p, 0); }
AF4 FsrEasuGF(AF2 p) { return textureGather(source, p, 1); }
AF4 FsrEasuBF(AF2 p) { return textureGather(source, p, 2); }
)";

// Switches on the RCAS half of kFsrLibrary. FsrRcasF reads the texel at the output pixel's own
// coordinates and its four direct neighbours, without any scaling, so its source must already have
// the output's size. The input hook is empty: colours enter the filter as they were loaded.
constexpr std::string_view kRcasPrefix = R"(
#define FSR_RCAS_F 1
AF4 FsrRcasLoadF(AI2 p) { return LoadClamped(p); }
void FsrRcasInputF(inout AF1 r, inout AF1 g, inout AF1 b) {}
)";

// Needs no define, since kCasLibrary has no conditional parts; its scaling and non-scaling
// branches are chosen by an argument at run time. Both branches load through CasLoad, so the
// clamping to the input size holds for each tap.
constexpr std::string_view kCasPrefix = R"(
AF3 CasLoad(AI2 p) { return LoadClamped(p).rgb; }
void CasInput(inout AF1 r, inout AF1 g, inout AF1 b) {}
)";

// EASU: twelve taps around the output point, weighted by a windowed kernel stretched along the local
// edge and shortened across it, the result kept within the four nearest texels.
constexpr std::string_view kFsrLibrary = R"(
#if defined(FSR_EASU_F)
// con0: input viewport / output size, 1 / input texture size.
void FsrEasuCon(out AF4 con0, AF2 viewport, AF2 texture_size, AF2 output_size) {
    con0 = AF4(viewport / output_size, AF2(1.0) / texture_size);
}
AF1 FsrEasuLuma(AF3 c) { return 0.5 * c.r + c.g + 0.5 * c.b; }
void FsrEasuQuadrant(inout AF2 dir, inout AF1 len, AF1 w, AF1 a, AF1 b, AF1 c, AF1 d, AF1 e) {
    dir.x += (d - b) * w;
    AF1 lx = ASatF1(ARatioF1(abs(d - b), max(abs(d - c), abs(c - b))));
    len += lx * lx * w;
    dir.y += (e - a) * w;
    AF1 ly = ASatF1(ARatioF1(abs(e - a), max(abs(e - c), abs(c - a))));
    len += ly * ly * w;
}
void FsrEasuTap(inout AF3 sum, inout AF1 weight_sum, AF2 d, AF2 dir, AF2 aniso, AF1 lobe, AF1 clip, AF3 c) {
    AF2 v = AF2(d.x * dir.x + d.y * dir.y, -d.x * dir.y + d.y * dir.x) * aniso;
    AF1 r = min(dot(v, v), clip);
    AF1 base = 0.4 * r - 1.0;
    AF1 window = lobe * r - 1.0;
    AF1 w = (25.0 / 16.0 * base * base - 9.0 / 16.0) * window * window;
    sum += c * w;
    weight_sum += w;
}
void FsrEasuF(out AF3 pix, AI2 ip, AF4 con0) {
    AF2 pp = (AF2(ip) + 0.5) * con0.xy - 0.5;
    AF2 fp = floor(pp);
    AF2 t = pp - fp;
    // Each gather sits on the corner shared by four texels: b c f g, e f i j, g h k l, j k n o.
    AF2 p0 = (fp + AF2(1.0, 0.0)) * con0.zw;
    AF2 p1 = (fp + AF2(0.0, 1.0)) * con0.zw;
    AF2 p2 = (fp + AF2(2.0, 1.0)) * con0.zw;
    AF2 p3 = (fp + AF2(1.0, 2.0)) * con0.zw;
    AF4 r0 = FsrEasuRF(p0), g0 = FsrEasuGF(p0), b0 = FsrEasuBF(p0);
    AF4 r1 = FsrEasuRF(p1), g1 = FsrEasuGF(p1), b1 = FsrEasuBF(p1);
    AF4 r2 = FsrEasuRF(p2), g2 = FsrEasuGF(p2), b2 = FsrEasuBF(p2);
    AF4 r3 = FsrEasuRF(p3), g3 = FsrEasuGF(p3), b3 = FsrEasuBF(p3);
    AF3 cb = AF3(r0.w, g0.w, b0.w), cc = AF3(r0.z, g0.z, b0.z), cf = AF3(r0.x, g0.x, b0.x), cg = AF3(r0.y, g0.y, b0.y);
    AF3 ce = AF3(r1.w, g1.w, b1.w), ci = AF3(r1.x, g1.x, b1.x), cj = AF3(r1.y, g1.y, b1.y);
    AF3 ch = AF3(r2.z, g2.z, b2.z), ck = AF3(r2.x, g2.x, b2.x), cl = AF3(r2.y, g2.y, b2.y);
    AF3 cn = AF3(r3.x, g3.x, b3.x), co = AF3(r3.y, g3.y, b3.y);
    AF1 lb = FsrEasuLuma(cb), lc = FsrEasuLuma(cc), le = FsrEasuLuma(ce), lf = FsrEasuLuma(cf);
    AF1 lg = FsrEasuLuma(cg), lh = FsrEasuLuma(ch), li = FsrEasuLuma(ci), lj = FsrEasuLuma(cj);
    AF1 lk = FsrEasuLuma(ck), ll = FsrEasuLuma(cl), ln = FsrEasuLuma(cn), lo = FsrEasuLuma(co);

    AF2 dir = AF2(0.0);
    AF1 len = 0.0;
    FsrEasuQuadrant(dir, len, (1.0 - t.x) * (1.0 - t.y), lb, le, lf, lg, lj);
    FsrEasuQuadrant(dir, len, t.x * (1.0 - t.y), lc, lf, lg, lh, lk);
    FsrEasuQuadrant(dir, len, (1.0 - t.x) * t.y, lf, li, lj, lk, ln);
    FsrEasuQuadrant(dir, len, t.x * t.y, lg, lj, lk, ll, lo);
    AF1 d2 = dot(dir, dir);
    dir = d2 < 1.0 / 32768.0 ? AF2(1.0, 0.0) : dir / sqrt(d2);
    len = len * 0.5;
    len = len * len;
    AF1 stretch = dot(dir, dir) / max(abs(dir.x), abs(dir.y));
    AF2 aniso = AF2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
    AF1 lobe = 0.5 - 0.29 * len;
    AF1 clip = 1.0 / lobe;

    AF3 sum = AF3(0.0);
    AF1 weight_sum = 0.0;
    FsrEasuTap(sum, weight_sum, AF2(0.0, -1.0) - t, dir, aniso, lobe, clip, cb);
    FsrEasuTap(sum, weight_sum, AF2(1.0, -1.0) - t, dir, aniso, lobe, clip, cc);
    FsrEasuTap(sum, weight_sum, AF2(-1.0, 0.0) - t, dir, aniso, lobe, clip, ce);
    FsrEasuTap(sum, weight_sum, AF2(0.0, 0.0) - t, dir, aniso, lobe, clip, cf);
    FsrEasuTap(sum, weight_sum, AF2(1.0, 0.0) - t, dir, aniso, lobe, clip, cg);
    FsrEasuTap(sum, weight_sum, AF2(2.0, 0.0) - t, dir, aniso, lobe, clip, ch);
    FsrEasuTap(sum, weight_sum, AF2(-1.0, 1.0) - t, dir, aniso, lobe, clip, ci);
    FsrEasuTap(sum, weight_sum, AF2(0.0, 1.0) - t, dir, aniso, lobe, clip, cj);
    FsrEasuTap(sum, weight_sum, AF2(1.0, 1.0) - t, dir, aniso, lobe, clip, ck);
    FsrEasuTap(sum, weight_sum, AF2(2.0, 1.0) - t, dir, aniso, lobe, clip, cl);
    FsrEasuTap(sum, weight_sum, AF2(0.0, 2.0) - t, dir, aniso, lobe, clip, cn);
    FsrEasuTap(sum, weight_sum, AF2(1.0, 2.0) - t, dir, aniso, lobe, clip, co);
    AF3 lo3 = min(min(cf, cg), min(cj, ck));
    AF3 hi3 = max(max(cf, cg), max(cj, ck));
    pix = clamp(sum / weight_sum, lo3, hi3);
}
#endif

#if defined(FSR_RCAS_F)
// RCAS: a negative-lobed cross whose lobe is the strongest that keeps every channel within 0..1.
#define FSR_RCAS_LIMIT (0.25 - 1.0 / 16.0)
void FsrRcasCon(out AF1 con, AF1 stops) { con = exp2(-stops); }
AF3 FsrRcasLoadRgb(AI2 p) {
    AF4 c = FsrRcasLoadF(p);
    FsrRcasInputF(c.r, c.g, c.b);
    return c.rgb;
}
void FsrRcasF(out AF1 r, out AF1 g, out AF1 b, AI2 ip, AF1 con) {
    AF3 cb = FsrRcasLoadRgb(ip + AI2(0, -1));
    AF3 cd = FsrRcasLoadRgb(ip + AI2(-1, 0));
    AF3 ce = FsrRcasLoadRgb(ip);
    AF3 cf = FsrRcasLoadRgb(ip + AI2(1, 0));
    AF3 ch = FsrRcasLoadRgb(ip + AI2(0, 1));
    AF3 mn = min(min(cb, cd), min(cf, ch));
    AF3 mx = max(max(cb, cd), max(cf, ch));
    AF3 hit_min = ARatioF3(min(mn, ce), 4.0 * mx);
    AF3 hit_max = ARatioF3(AF3(1.0) - max(mx, ce), 4.0 * mn - AF3(4.0));
    AF3 l = max(-hit_min, hit_max);
    AF1 lobe = clamp(AMax3F1(l.r, l.g, l.b), -FSR_RCAS_LIMIT, 0.0) * con;
    AF3 o = (lobe * (cb + cd + cf + ch) + ce) / (4.0 * lobe + 1.0);
    r = o.r;
    g = o.g;
    b = o.b;
}
#endif
)";

// CAS: a cross sharpened by a lobe that shrinks where the neighbourhood nears 0 or 1; when scaling,
// four such crosses around the point, blended by their bilinear weights over their ranges.
constexpr std::string_view kCasLibrary = R"(
// const0: input / output size; const1.x: the negative peak of the lobe.
void CasSetup(out AF4 const0, out AF4 const1, AF1 sharpness, AF1 in_w, AF1 in_h, AF1 out_w, AF1 out_h) {
    const0 = AF4(in_w / out_w, in_h / out_h, 0.0, 0.0);
    const1 = AF4(-1.0 / mix(8.0, 5.0, ASatF1(sharpness)), 0.0, 0.0, 0.0);
}
AF3 CasTap(AI2 p) {
    AF3 c = CasLoad(p);
    CasInput(c.r, c.g, c.b);
    return c;
}
// One quadrant's cross (up, left, centre, right, down) in green: its lobe and its weight.
void CasQuadrant(out AF1 lobe, out AF1 weight, AF1 bilinear, AF1 peak, AF1 a, AF1 b, AF1 c, AF1 d, AF1 e) {
    AF1 mn = min(AMin3F1(a, b, c), min(d, e));
    AF1 mx = max(AMax3F1(a, b, c), max(d, e));
    lobe = sqrt(ASatF1(ARatioF1(min(mn, 1.0 - mx), mx))) * peak;
    weight = bilinear / (1.0 / 32.0 + mx - mn);
}
void CasFilter(out AF1 r, out AF1 g, out AF1 b, AI2 ip, AF4 const0, AF4 const1, bool no_scaling) {
    AF1 peak = const1.x;
    AF3 o;
    if (no_scaling) {
        AF3 ca = CasTap(ip + AI2(-1, -1)), cb = CasTap(ip + AI2(0, -1)), cc = CasTap(ip + AI2(1, -1));
        AF3 cd = CasTap(ip + AI2(-1, 0)), ce = CasTap(ip), cf = CasTap(ip + AI2(1, 0));
        AF3 cg = CasTap(ip + AI2(-1, 1)), ch = CasTap(ip + AI2(0, 1)), ci = CasTap(ip + AI2(1, 1));
        AF1 cross_mn = min(AMin3F1(cb.g, cd.g, ce.g), min(cf.g, ch.g));
        AF1 cross_mx = max(AMax3F1(cb.g, cd.g, ce.g), max(cf.g, ch.g));
        AF1 mn = cross_mn + min(cross_mn, min(AMin3F1(ca.g, cc.g, cg.g), ci.g));
        AF1 mx = cross_mx + max(cross_mx, max(AMax3F1(ca.g, cc.g, cg.g), ci.g));
        AF1 w = sqrt(ASatF1(ARatioF1(min(mn, 2.0 - mx), mx))) * peak;
        o = ASatF3((w * (cb + cd + cf + ch) + ce) / (1.0 + 4.0 * w));
    } else {
        AF2 pp = (AF2(ip) + 0.5) * const0.xy - 0.5;
        AF2 fp = floor(pp);
        AF2 t = pp - fp;
        AI2 f0 = AI2(fp);
        AF3 cb = CasTap(f0 + AI2(0, -1)), cc = CasTap(f0 + AI2(1, -1));
        AF3 ce = CasTap(f0 + AI2(-1, 0)), cf = CasTap(f0), cg = CasTap(f0 + AI2(1, 0)), ch = CasTap(f0 + AI2(2, 0));
        AF3 ci = CasTap(f0 + AI2(-1, 1)), cj = CasTap(f0 + AI2(0, 1)), ck = CasTap(f0 + AI2(1, 1));
        AF3 cl = CasTap(f0 + AI2(2, 1)), cn = CasTap(f0 + AI2(0, 2)), co = CasTap(f0 + AI2(1, 2));
        AF1 lf, wf, lg, wg, lj, wj, lk, wk;
        CasQuadrant(lf, wf, (1.0 - t.x) * (1.0 - t.y), peak, cb.g, ce.g, cf.g, cg.g, cj.g);
        CasQuadrant(lg, wg, t.x * (1.0 - t.y), peak, cc.g, cf.g, cg.g, ch.g, ck.g);
        CasQuadrant(lj, wj, (1.0 - t.x) * t.y, peak, cf.g, ci.g, cj.g, ck.g, cn.g);
        CasQuadrant(lk, wk, t.x * t.y, peak, cg.g, cj.g, ck.g, cl.g, co.g);
        AF1 tb = wf * lf, tc = wg * lg, te = wf * lf, th = wg * lg;
        AF1 ti = wj * lj, tl = wk * lk, tn = wj * lj, to = wk * lk;
        AF1 tf = wf + wg * lg + wj * lj;
        AF1 tg = wf * lf + wg + wk * lk;
        AF1 tj = wf * lf + wj + wk * lk;
        AF1 tk = wg * lg + wj * lj + wk;
        AF3 sum = cb * tb + cc * tc + ce * te + cf * tf + cg * tg + ch * th + ci * ti + cj * tj + ck * tk + cl * tl +
                  cn * tn + co * to;
        AF1 total = tb + tc + te + tf + tg + th + ti + tj + tk + tl + tn + to;
        o = ASatF3(sum / total);
    }
    r = o.r;
    g = o.g;
    b = o.b;
}
)";

// The step between output pixels comes from the viewport sizes, but the gather coordinates are
// divided by the size of the whole texture, which may be larger than the viewport. From 1280 to
// 1920 wide the step is 0.6667: output pixel 0 lands at 0.5 * 0.6667 - 0.5 = -0.1667, so fp is -1
// and t is 0.8333, close to texel 0.
constexpr std::string_view kEasuMain = R"(
void main() {
    AF4 con0;
    FsrEasuCon(con0, size.xy, AF2(textureSize(source, 0)), size.zw);
    AF3 c;
    FsrEasuF(c, OutputPixel(), con0);
    out_color = AF4(c, 1.0);
}
)";

// param.x counts stops of reduction, so a larger value sharpens less: 0 keeps the full lobe, 1
// halves it. For a centre of 0.5 among neighbours of 0.4, the lobe is limited to -0.1875 and the
// result is (-0.1875 * 1.6 + 0.5) / 0.25 = 0.8; at one stop it is 0.56. The limit also keeps the
// divisor 4 * lobe + 1 at 0.25 or more, so it cannot reach 0.
constexpr std::string_view kRcasMain = R"(
void main() {
    AF1 con;
    FsrRcasCon(con, param.x);
    AF1 r, g, b;
    FsrRcasF(r, g, b, OutputPixel(), con);
    out_color = AF4(r, g, b, 1.0);
}
)";

// param.x is the sharpness, clamped to 0..1, which moves the peak of the lobe from -1/8 to -1/5.
// Comparing the two vec2 values gives one bool, true only when width and height both match
// exactly; then the cheaper branch with a single cross per pixel runs. There the divisor 1 + 4 * w
// is at least 1 - 0.8 = 0.2, so it stays positive.
constexpr std::string_view kCasMain = R"(
void main() {
    AF4 const0, const1;
    CasSetup(const0, const1, param.x, size.x, size.y, size.z, size.w);
    AF1 r, g, b;
    CasFilter(r, g, b, OutputPixel(), const0, const1, size.xy == size.zw);
    out_color = AF4(r, g, b, 1.0);
}
)";

// The block is 28 four-byte scalars, 112 bytes; their order is the contract with whoever fills the
// buffer, and the reserved pair completes the last 16 bytes. The coefficient textures exist only
// when NIS_SCALER is 1. They hold one phase per row and four taps per texel, so tap 5 is component
// y of texel 1. The phase is the position's fraction in 64ths: with kScaleX = 0.5, output pixel 1
// lies at 0.25 and takes phase 16, while pixel 0 lies at -0.25, so its base texel is -1 and its
// phase 48.
constexpr std::string_view kNisBindings = R"(
layout(set = 0, binding = 0, std140) uniform const_buffer {
    float kDetectRatio;
    float kDetectThres;
    float kMinContrastRatio;
    float kRatioNorm;
    float kContrastBoost;
    float kEps;
    float kSharpStartY;
    float kSharpScaleY;
    float kSharpStrengthMin;
    float kSharpStrengthScale;
    float kSharpLimitMin;
    float kSharpLimitScale;
    float kScaleX;
    float kScaleY;
    float kDstNormX;
    float kDstNormY;
    float kSrcNormX;
    float kSrcNormY;
    uint kInputViewportOriginX;
    uint kInputViewportOriginY;
    uint kInputViewportWidth;
    uint kInputViewportHeight;
    uint kOutputViewportOriginX;
    uint kOutputViewportOriginY;
    uint kOutputViewportWidth;
    uint kOutputViewportHeight;
    float reserved0;
    float reserved1;
};
layout(set = 0, binding = 1) uniform sampler samplerLinearClamp;
layout(set = 0, binding = 2) uniform texture2D in_texture;
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D out_texture;
#if NIS_SCALER
layout(set = 0, binding = 4) uniform texture2D coef_scaler;
layout(set = 0, binding = 5) uniform texture2D coef_usm;
#endif
)";

// Our NIS: a separable 6-tap base filter of the phase, plus the high-pass response of the luma along
// the detected edge directions (all four where there is no edge), shaped by the detail rule.
constexpr std::string_view kNisLibrary = R"(
const vec3 kNisLuma = vec3(0.2126, 0.7152, 0.0722);
vec3 NisLoad(ivec2 p) {
    ivec2 lo = ivec2(kInputViewportOriginX, kInputViewportOriginY);
    ivec2 hi = lo + ivec2(kInputViewportWidth, kInputViewportHeight) - 1;
    return texelFetch(sampler2D(in_texture, samplerLinearClamp), clamp(p + lo, lo, hi), 0).rgb;
}
#if NIS_SCALER
float NisScalerTap(int phase, int k) {
    return texelFetch(sampler2D(coef_scaler, samplerLinearClamp), ivec2(k >> 2, phase), 0)[k & 3];
}
float NisUsmTap(int phase, int k) {
    return texelFetch(sampler2D(coef_usm, samplerLinearClamp), ivec2(k >> 2, phase), 0)[k & 3];
}
#else
float NisScalerTap(int phase, int k) { return k == 2 ? 1.0 : 0.0; }
float NisUsmTap(int phase, int k) { return kNisUsmPhase0[k]; }
#endif
vec4 NisFilterPixel(ivec2 o) {
    vec2 q = (vec2(o) + 0.5) * vec2(kScaleX, kScaleY) - 0.5;
    vec2 fq = floor(q);
    ivec2 i = ivec2(fq);
    ivec2 phase = min(ivec2(floor((q - fq) * 64.0)), ivec2(63));
    vec3 c[36];
    float l[36];
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            c[y * 6 + x] = NisLoad(i + ivec2(x - 2, y - 2));
            l[y * 6 + x] = dot(c[y * 6 + x], kNisLuma);
        }
    }
#define NIS_L(dx, dy) l[((dy) + 2) * 6 + (dx) + 2]
    float d0 = abs(NIS_L(1, 0) - NIS_L(-1, 0));
    float d90 = abs(NIS_L(0, 1) - NIS_L(0, -1));
    float d45 = abs(NIS_L(1, -1) - NIS_L(-1, 1));
    float d135 = abs(NIS_L(1, 1) - NIS_L(-1, -1));
    float strong_a = max(d0, d90), weak_a = min(d0, d90);
    float strong_b = max(d45, d135), weak_b = min(d45, d135);
    bool edge_a = strong_a > kDetectRatio * weak_a && strong_a > kDetectThres && strong_a > weak_b;
    bool edge_b = strong_b > kDetectRatio * weak_b && strong_b > kDetectThres && strong_b > weak_a;
    vec4 dir_w = vec4(0.25);
    if (edge_a || edge_b) {
        float share = edge_a && edge_b ? 0.5 : 1.0;
        dir_w = vec4(0.0);
        if (edge_a) {
            if (d0 >= d90) dir_w.x = share; else dir_w.y = share;
        }
        if (edge_b) {
            if (d45 >= d135) dir_w.z = share; else dir_w.w = share;
        }
    }
    int phase_d = (phase.x + phase.y) >> 1;
    vec3 base = vec3(0.0);
    float usm0 = 0.0, usm90 = 0.0, usm45 = 0.0, usm135 = 0.0;
    for (int y = 0; y < 6; ++y) {
        float sy = NisScalerTap(phase.y, y), uy = NisUsmTap(phase.y, y);
        for (int x = 0; x < 6; ++x) {
            float sx = NisScalerTap(phase.x, x), ux = NisUsmTap(phase.x, x);
            base += sy * sx * c[y * 6 + x];
            usm0 += sy * ux * l[y * 6 + x];
            usm90 += uy * sx * l[y * 6 + x];
        }
    }
    for (int k = 0; k < 6; ++k) {
        float ud = NisUsmTap(phase_d, k);
        usm45 += ud * NIS_L(k - 2, 3 - k);
        usm135 += ud * NIS_L(k - 2, k - 2);
    }
    float usm = dir_w.x * usm0 + dir_w.y * usm90 + dir_w.z * usm45 + dir_w.w * usm135;
    float local_min = 1e30, local_max = -1e30;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            local_min = min(local_min, NIS_L(x, y));
            local_max = max(local_max, NIS_L(x, y));
        }
    }
#undef NIS_L
    float detail = NisDetail(usm, dot(base, kNisLuma), local_min, local_max, kSharpStartY, kSharpScaleY,
                             kSharpStrengthMin, kSharpStrengthScale, kSharpLimitMin, kSharpLimitScale,
                             kMinContrastRatio, kRatioNorm, kContrastBoost, kEps);
    return vec4(clamp(base + vec3(detail), vec3(0.0), vec3(1.0)), 1.0);
}
void NisRunBlock(uvec2 block, uint thread, uint block_height) {
    for (uint n = thread; n < uint(NIS_BLOCK_WIDTH) * block_height; n += uint(NIS_THREAD_GROUP_SIZE)) {
        uvec2 o = block * uvec2(NIS_BLOCK_WIDTH, block_height) + uvec2(n % uint(NIS_BLOCK_WIDTH), n / uint(NIS_BLOCK_WIDTH));
        if (o.x >= kOutputViewportWidth || o.y >= kOutputViewportHeight) continue;
        ivec2 at = ivec2(o + uvec2(kOutputViewportOriginX, kOutputViewportOriginY));
        imageStore(out_texture, at, NisFilterPixel(ivec2(o)));
    }
}
void NVScaler(uvec2 blockIdx, uint threadIdx) { NisRunBlock(blockIdx, threadIdx, uint(NIS_BLOCK_HEIGHT)); }
void NVSharpen(uvec2 blockIdx, uint threadIdx) { NisRunBlock(blockIdx, threadIdx, uint(NIS_BLOCK_HEIGHT)); }
)";

// Each work group covers one block, and its threads share the block's pixels by striding. With a
// 32 by 24 block and 128 threads, thread 5 takes pixels 5, 133, 261 and so on, six in all, and
// pixel 133 is column 5 of row 4. No pixel is written twice. The dispatch must round the group
// count up so that the last blocks reach the output's edges; NisRunBlock skips the pixels beyond
// them.
constexpr std::string_view kNisMain = R"(
layout(local_size_x = NIS_THREAD_GROUP_SIZE) in;
void main() {
#if NIS_SCALER
    NVScaler(gl_WorkGroupID.xy, gl_LocalInvocationID.x);
#else
    NVSharpen(gl_WorkGroupID.xy, gl_LocalInvocationID.x);
#endif
}
)";

// The sharpener has no coefficient textures: its phase is always 0, whose USM row goes in as text.
std::string UsmPhase0Text() {
    // Only the first row of the table is needed, because at a scale of 1 each output pixel falls
    // exactly on a texel and the fraction is 0. The array size 6 is fixed in the text, as are the
    // 6 by 6 loops of NisFilterPixel, so kNisTapCount has to stay 6 or the GLSL array constructor
    // gets the wrong number of values.
    const NisTable usm = NisUsmCoefficients();
    std::string text = "const float kNisUsmPhase0[6] = float[6](";
    for (std::uint32_t k = 0; k < kNisTapCount; ++k) {
        // Nine digits after the point are ten significant ones, enough to bring a 32-bit float
        // back unchanged. The exponent form also makes whole numbers float literals: 1 is written
        // as 1.000000000e+00. The comma goes before each value but the first.
        text += fmt::format("{}{:.9e}", k ? ", " : "", NisTap(usm, 0, k));
    }
    return text + ");\n";
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and the caller has
// nothing to free.
std::string_view ScalingVertexShaderSource() { return kVertexShader; }

// Picks the three pieces that differ between passes and joins them with the shared ones. EASU and
// RCAS use the same library text; the define in their prefix decides which half is compiled, so a
// prefix and main from different passes would call functions that do not exist.
std::string ScalingPixelShaderSource(ScalingPass pass) {
    std::string_view prefix, library, main;
    switch (pass) {
        case ScalingPass::kEasu: prefix = kEasuPrefix, library = kFsrLibrary, main = kEasuMain; break;
        case ScalingPass::kRcas: prefix = kRcasPrefix, library = kFsrLibrary, main = kRcasMain; break;
        case ScalingPass::kCas: prefix = kCasPrefix, library = kCasLibrary, main = kCasMain; break;
        // A pass without a pixel shader gets an empty string, which the caller has to check for
        // before compiling.
        default: return {};
    }
    std::string text(kPixelHeader);
    for (const std::string_view part : {kPrelude, kWrapper, prefix, library, main}) text += part;
    return text;
}

// The sizes become macros, so each combination is a shader text of its own and the dispatch must
// use the same block size. All three must be above 0: the group size is both local_size_x and the
// step of the loop in NisRunBlock.
std::string NisShaderSource(ScalingPass pass, std::uint32_t block_width, std::uint32_t block_height,
                            std::uint32_t thread_group_size) {
    if (!IsNisPass(pass)) return {};
    // NIS_SCALER is written as 1 or 0, not left undefined, because the later pieces test its value
    // with #if. It selects the coefficient textures, the tap functions and the entry point
    // together.
    std::string text = fmt::format(
        "#version 450\n#define NIS_GLSL 1\n#define NIS_SCALER {}\n#define NIS_USE_HALF_PRECISION 0\n"
        "#define NIS_BLOCK_WIDTH {}\n#define NIS_BLOCK_HEIGHT {}\n#define NIS_THREAD_GROUP_SIZE {}\n",
        pass == ScalingPass::kNisScaler ? 1 : 0, block_width, block_height, thread_group_size);
    text += kNisBindings;
    text += "float NisSat(float x) { return clamp(x, 0.0, 1.0); }\n";
    // NisFilterPixel calls NisDetail, which kNisLibrary does not declare, so the rule's text has
    // to be added ahead of the library.
    text += STAGEFIRE_NIS_TEXT(STAGEFIRE_NIS_DETAIL_RULE);
    text += "\n";
    // Must also precede the library: in the sharpener NisUsmTap indexes this array by name.
    text += UsmPhase0Text();
    text += kNisLibrary;
    text += kNisMain;
    return text;
}

}  // namespace devuvo_z_avezirod

// EDRAM pixel shaders drawn on lavapipe without their interlock (one triangle, no fragment overlaps),
// the "xe_edram" words read back and compared with the CPU model word for word: the addressing at
// each target scale and sample count, the coverage order, the depth and stencil test, blending and
// keep masks.

#include <algorithm>
#include <bit>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "tests/xenos/support/edram_model.h"
#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/graphics_harness.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;
using edram::Color;

class XenosEdramDraw : public XenosGpuTest {};

constexpr std::uint32_t kSize = 8;
// Without this bit the depth and stencil fields have no effect: the first depth case sets less and
// write alone and expects the surface untouched.
constexpr std::uint32_t kTestEnabled = 1u << 23;
// The depth function is a three-bit field at bit 24, so a case may OR in one function but not two.
// Equal, 2u << 24, is written out where it is used.
constexpr std::uint32_t kDepthAlways = 7u << 24;
constexpr std::uint32_t kDepthLess = 1u << 24;
constexpr std::uint32_t kDepthWrite = 1u << 27;
constexpr std::uint32_t kStencilTest = 1u << 28;
constexpr std::uint32_t kDepthFloat24 = 1u << 15;
constexpr std::uint32_t SampleCode(std::uint32_t code) {
    return code << 13;
}

// oC0 = c0, with `two` oC1 = c1, with `depth` oDepth = c2.x.
std::vector<std::uint32_t> ExportingConstants(bool two, bool depth = false) {
    UcodeAssembler a;
    std::vector<ClauseInstruction> exports = {
        InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0)))};
    if (depth) {
        exports.push_back(
            InClause(Alu().Vector("max").Export(61).VectorMask(0xF).Source(1, Const(2)).Source(2, Const(2))));
    }
    if (two) {
        exports.push_back(
            InClause(Alu().Vector("max").Export(1).VectorMask(0xF).Source(1, Const(1)).Source(2, Const(1))));
    }
    a.ExecEnd(std::move(exports));
    return a.Words();
}

// The cases fill this by position, so a field added in the middle would shift their arguments; a
// new one belongs at the end, with a default. `settings` and `constants` feed the model and the
// draw alike.
struct EdramCase {
    const char* what;
    edram::DrawSettings settings;
    std::uint32_t samples = 1;  // host samples
    std::uint32_t host_mask = ~0u;
    // Fills the constants beyond the two colours; `before` is the EDRAM image before the draw.
    std::function<void(XeSystemConstants&)> constants;
    std::function<void(std::vector<std::uint32_t>&)> before = {};
    // Colour targets exported: 0 and 1, or only 0 where a case looks at the depth surface.
    std::uint32_t targets = 3;
    float alpha_0 = 0.75f;  // of colour 0
    std::optional<float> exported_depth = {};
};

const Color kColor0 = {1.0f, 0.5f, 0.25f, 0.75f};
const Color kColor1 = {0.5f, -2.0f, 8.0f, 0.125f};

// Two targets, 32-bit and 64-bit, away from the depth surface; no blending, nothing kept.
void TwoTargets(XeSystemConstants& c, std::uint32_t format_0 = edram::kFormat8888,
                std::uint32_t format_1 = edram::kFormat16161616Float) {
    // DepthWords, ColorWords and the destinations of the blending test repeat this pitch and these
    // bases as literals, so a change here has to be made there too.
    c.edram_32bpp_tile_pitch_dwords_scaled = 2560;
    c.edram_depth_base_dwords_scaled = 0;
    c.edram_rt_base_dwords_scaled[0] = 0x100000;
    c.edram_rt_base_dwords_scaled[1] = 0x180000;
    c.edram_rt_format_flags[0] = format_0;
    c.edram_rt_format_flags[1] = format_1;
    c.edram_rt_blend_factors_ops[0] = c.edram_rt_blend_factors_ops[1] = 0x00010001;
}

void RunCase(XenosVulkanDevice& device, const EdramCase& c) {
    SCOPED_TRACE(c.what);
    GuestState state;
    const Color color_0 = {kColor0[0], kColor0[1], kColor0[2], c.alpha_0};
    state.SetFloat(0, color_0[0], color_0[1], color_0[2], color_0[3]);
    state.SetFloat(1, kColor1[0], kColor1[1], kColor1[2], kColor1[3]);
    // Called without a check, unlike `before`, so a case must supply it. What it writes to
    // state.system reaches both the model and the shader.
    c.constants(state.system);
    std::vector<std::uint32_t> words(edram::EdramDwords(c.settings));
    if (c.before) {
        c.before(words);
    }
    std::vector<std::uint32_t> expected = words;
    edram::PixelOutput output;
    output.colors = {color_0, kColor1, Color{}, Color{}};
    output.targets = c.targets;
    output.z = 0.5f;  // the companion's triangle
    output.writes_depth = c.exported_depth.has_value();
    // The model gets the depth already clamped, while c2.x below holds the raw value. The clamp is
    // thus left to the draw under test: an export of 1.5 has to match the model's 1.0.
    output.depth = std::clamp(c.exported_depth.value_or(0.0f), 0.0f, 1.0f);
    state.SetFloat(2, c.exported_depth.value_or(0.0f), 0.0f, 0.0f, 0.0f);
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            // The mask is cut to the samples that exist: four samples leave 0b1111, and the
            // default ~0u becomes 0b1 for one sample. The model draws all 64 pixels, so the
            // triangle has to cover the whole target.
            edram::DrawPixel(state.system, c.settings, x, y, c.host_mask & ((1u << c.samples) - 1), output, expected);
        }
    }

    SpirvShaderTranslator::Parameters parameters = CacheParameters();
    parameters.edram_interlock_path = 1;
    parameters.target_scale_x = c.settings.scale_x;
    parameters.target_scale_y = c.settings.scale_y;
    parameters.msaa2_on_two_samples_edram = c.settings.two_samples_on_two ? 1 : 0;
    DrawOptions options;
    options.size = kSize;
    options.samples = c.samples;
    options.sample_mask = c.host_mask;
    options.edram = &words;
    const TranslatedDraw draw =
        TranslateAndDraw(device, ShaderType::kPixel, ExportingConstants(c.targets == 3, c.exported_depth.has_value()),
                         ShaderModification().value(), state, device.Features(), parameters, options);
    // ASSERT leaves RunCase and not the test, so the caller's loop still goes on to the next case.
    ASSERT_TRUE(draw.ok) << draw.error;
    ASSERT_EQ(draw.run.edram.size(), expected.size());
    std::uint32_t mismatches = 0;
    for (std::uint32_t a = 0; a < expected.size() && mismatches < 8; ++a) {
        if (draw.run.edram[a] != expected[a]) {
            ++mismatches;
            ADD_FAILURE() << "dword " << a << ": 0x" << std::hex << draw.run.edram[a] << " instead of 0x" << expected[a]
                          << " (before the draw 0x" << words[a] << ")";
        }
    }
}

TEST_F(XenosEdramDraw, AddressesOfEveryPixelAndSample) {
    const EdramCase cases[] = {
        {"scale 1, one sample",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= kTestEnabled | kDepthAlways | kDepthWrite;
         }},
        {"scale 2 by 3, four samples",
         {2, 3, true},
         4,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             // TwoTargets assigns the pitch and the depth base, so these overrides must follow it.
             // A scale of 2 by 3 makes a tile six times as large, 1280 * 6 = 7680 dwords, and the
             // depth base lies three such tiles in.
             c.edram_32bpp_tile_pitch_dwords_scaled = 2560 * 6;
             c.edram_depth_base_dwords_scaled = 1280 * 6 * 3;
             c.flags |= SampleCode(2) | kTestEnabled | kDepthAlways | kDepthWrite;
         }},
        {"a target past the end wraps",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             // Rows of a tile are 80 dwords apart. Row 0 starts 40 dwords before the end and its
             // eight pixels still fit; row 1 starts at -40 + 80 = 40 past the end and has to wrap.
             c.edram_rt_base_dwords_scaled[0] = 0x280000 - 40;
             // Eight 64-bit pixels take 16 dwords. Row 1 runs from 20 to 5 dwords before the end,
             // and row 2 is the first to wrap, at -100 + 160 = 60.
             c.edram_rt_base_dwords_scaled[1] = 0x280000 - 100;
         }},
    };
    for (const EdramCase& c : cases) {
        RunCase(device(), c);
    }
}

TEST_F(XenosEdramDraw, TheGuestAddressesOfOnePixel) {
    // Scale 1, one sample, pitch 2560, depth at 0: pixel (85, 17) in the model the draws check.
    const edram::DrawSettings settings;
    // A tile is 80 dwords by 16 rows, 1280 in all. Pixel (85, 17) is at column 5, row 1 of tile 1
    // in the second row of tiles: 2560 + 1280 + 80 + 5 = 3925, the colour offset. Depth swaps the
    // 40-dword halves of a tile, so column 5 becomes 45 and the address 3965.
    EXPECT_EQ(edram::DepthAddress(85, 17, 0, 2560, 0, settings), 3965u);
    EXPECT_EQ(edram::ColorOffset(85, 17, 0, 2560, false, settings), 3925u);
    // Two dwords per pixel turn x into 170, which is tile 2 with 10 left over, and double the
    // pitch: 5120 + 2560 + 80 + 10 = 7770.
    EXPECT_EQ(edram::ColorOffset(85, 17, 0, 2560, true, settings), 7770u);
    // Sample 2 lies one 64-bit sample to the right, two dwords on. Sample 3 is there too, but one
    // row of 80 dwords down.
    EXPECT_EQ(edram::SampleAddress(7770, 2, true, settings), 7772u);
    EXPECT_EQ(edram::SampleAddress(7770, 3, true, settings), 7772u + 80);
}

// Each case covers a single host sample, so a mix-up in the order writes the words of another
// guest sample and fails at both addresses.
TEST_F(XenosEdramDraw, CoverageInGuestSampleOrder) {
    const EdramCase cases[] = {
        {"four samples: host mask 0b0010 is guest sample 2",
         {},
         4,
         0b0010,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= SampleCode(2) | kTestEnabled | kDepthAlways | kDepthWrite;
         }},
        // The host here has no two-sample targets: the two-sample order is drawn on four.
        {"two samples on two: host 0b01 is guest sample 1",
         {1, 1, true},
         4,
         0b01,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= SampleCode(1) | kTestEnabled | kDepthAlways | kDepthWrite;
         }},
        {"two samples on four: host bits 0 and 3",
         {1, 1, false},
         4,
         0b1000,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= SampleCode(1) | kTestEnabled | kDepthAlways | kDepthWrite;
         }},
    };
    for (const EdramCase& c : cases) {
        RunCase(device(), c);
    }
}

// Fills the depth word of every sample of the draw's pixels.
std::function<void(std::vector<std::uint32_t>&)> DepthWords(std::function<std::uint32_t(std::uint32_t)> word_of_x) {
    // word_of_x is captured by value because the returned function runs later, inside RunCase. The
    // address uses default settings, so these words fit unscaled cases.
    return [word_of_x](std::vector<std::uint32_t>& words) {
        for (std::uint32_t y = 0; y < kSize; ++y) {
            for (std::uint32_t x = 0; x < kSize; ++x) {
                words[edram::DepthAddress(x, y, 0, 2560, 0, {})] = word_of_x(x);
            }
        }
    };
}

TEST_F(XenosEdramDraw, DepthAndStencil) {
    std::vector<EdramCase> cases = {
        {"test off: nothing read or written",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= kDepthLess | kDepthWrite;
         },
         DepthWords([](std::uint32_t) { return 0x00000005u; })},
        {"0.5 is 0x800000 under less with write",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             // The fragment's 0.5 is compared as 0x800000. The left half stores 0x800001 and
             // passes, the right half stores 0x7FFFFF and fails, so being off by a single step in
             // the conversion changes the result. The low byte is the stencil, 5.
             c.flags |= kTestEnabled | kDepthLess | kDepthWrite;
         },
         DepthWords([](std::uint32_t x) { return x < 4 ? 0x80000105u : 0x7FFFFF05u; })},
        {"less without write changes nothing, fails lose colour",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= kTestEnabled | kDepthLess;
         },
         DepthWords([](std::uint32_t x) { return x < 4 ? 0x80000105u : 0x7FFFFF05u; })},
        {"polygon offset of the front face",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= kTestEnabled | kDepthAlways | kDepthWrite;
             // The front offset gives 0.5 + 0.125 = 0.625 and the back one would give 0.25, so a
             // mix-up of the faces changes the depth word.
             c.edram_poly_offset_front_offset = 0.125f;
             c.edram_poly_offset_back_offset = -0.25f;
         },
         {},
         1},
        {"an exported depth: after the body, no offset",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= kTestEnabled | (2u << 24) | kDepthWrite | kStencilTest;
             // The depth function is equal and the left half stores 0x800000, so the exported 0.5
             // passes there only if this offset is not added; 0.625 would fail everywhere. The
             // right half stores depth 0 and fails.
             c.edram_poly_offset_front_offset = 0.125f;
             // The reference is the low byte, the read mask the next and the write mask the third.
             // The read mask may stay 0 here, since function 7 passes whatever is stored.
             c.edram_stencil_front[0] = 0x5A | (0xFF << 16);
             c.edram_stencil_front[1] = 7 | (2 << 6);  // replace on pass
         },
         DepthWords([](std::uint32_t x) { return x < 4 ? 0x80000000u : 0x00000003u; }),
         1,
         0.75f,
         0.5f},
        {"an exported depth is clamped",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= kTestEnabled | kDepthAlways | kDepthWrite;
         },
         {},
         1,
         0.75f,
         1.5f},
        {"an exported depth failing the alpha test writes nothing",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             // Clears the three-bit alpha function first, because an OR cannot take away bits that
             // the starting flags hold. Function 0, which is left, fails any alpha.
             c.flags = (c.flags & ~(7u << 16)) | kTestEnabled | kDepthAlways | kDepthWrite;
         },
         {},
         1,
         0.75f,
         0.25f},
        {"20e4 storage: 0.5 is 0xE00000, equal",
         {},
         1,
         ~0u,
         [](XeSystemConstants& c) {
             TwoTargets(c);
             c.flags |= kTestEnabled | kDepthFloat24 | (2u << 24) | kDepthWrite;
         },
         DepthWords([](std::uint32_t x) { return x < 4 ? 0xE0000001u : 0xE0000101u; })},
    };
    // Each stencil operation on stored stencils 0, 254 and 255 under a partial write mask, where the
    // depth test passes (left half) and fails (right half); and a failing stencil test, which still
    // writes its fail operation and loses the colour.
    for (std::uint32_t operation = 0; operation < 10; ++operation) {
        const bool failing = operation >= 8;
        const std::uint32_t op = failing ? (operation == 8 ? 3 : 7) : operation;
        cases.push_back({failing ? "stencil fail operation" : "stencil operation after the depth test",
                         {},
                         1,
                         ~0u,
                         [op, failing](XeSystemConstants& c) {
                             TwoTargets(c);
                             c.flags |= kTestEnabled | kDepthLess | kDepthWrite | kStencilTest;
                             // Reference 0x5A, read mask 0xFF, write mask 0x3F.
                             c.edram_stencil_front[0] = 0x5A | (0xFF << 8) | (0x3F << 16);
                             // One operation goes into all three operation fields, so whichever
                             // outcome a pixel has, that operation is applied. Replace (2), for
                             // example, writes 0x5A under the mask 0x3F: a stored 254, 0xFE, keeps
                             // its top two bits and becomes 0xDA.
                             c.edram_stencil_front[1] = (failing ? 0u : 7u) | (op << 3) | (op << 6) | (op << 9);
                         },
                         DepthWords([](std::uint32_t x) {
                             const std::uint32_t stencils[] = {0, 254, 255};
                             // x % 3 runs 0, 1, 2, 0 on the left and 1, 2, 0, 1 on the right, so
                             // both halves meet all three stencils. Against the fragment's
                             // 0x800000 a stored 0x900000 passes less and 0x100000 fails.
                             return (x < 4 ? 0x90000000u : 0x10000000u) | stencils[x % 3];
                         }),
                         1});
    }
    for (const EdramCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases.data()));
        RunCase(device(), c);
    }
}

// Fills every colour sample of target `target` with its packed `color`.
std::function<void(std::vector<std::uint32_t>&)> ColorWords(std::uint32_t base, std::uint32_t format, Color color) {
    return [=](std::vector<std::uint32_t>& words) {
        const bool wide = (format & 16) != 0;
        const edram::SampleWords packed = edram::PackColor(color, format);
        for (std::uint32_t y = 0; y < kSize; ++y) {
            for (std::uint32_t x = 0; x < kSize; ++x) {
                const std::uint32_t a = base + edram::ColorOffset(x, y, 0, 2560, wide, {});
                words[a] = packed.low;
                // For a 32-bit format the next dword belongs to the next pixel, so the high word
                // is written for wide formats only.
                if (wide) {
                    words[a + 1] = packed.high;
                }
            }
        }
    };
}

TEST_F(XenosEdramDraw, BlendingAndKeepMasks) {
    const Color destination = {0.0f, 0.25f, 1.0f, 0.5f};
    auto over = [&](std::uint32_t control, std::uint32_t keep_low, std::uint32_t keep_high) {
        return [=](XeSystemConstants& c) {
            TwoTargets(c);
            c.edram_rt_blend_factors_ops[0] = c.edram_rt_blend_factors_ops[1] = control;
            // A set bit keeps what is stored: 0xFF00FF00 lets the draw change the first and third
            // bytes, counted from the lowest.
            c.edram_rt_keep_mask[0][0] = c.edram_rt_keep_mask[0][2] = keep_low;
            c.edram_rt_keep_mask[0][1] = c.edram_rt_keep_mask[0][3] = keep_high;
            for (auto& clamp : c.edram_rt_clamp) {
                clamp[0] = clamp[1] = 0.0f;
                clamp[2] = clamp[3] = 1.0f;
            }
            c.edram_blend_constant[0] = 0.5f;
            c.edram_blend_constant[3] = 0.25f;
        };
    };
    auto destinations = [&](std::vector<std::uint32_t>& words) {
        ColorWords(0x100000, edram::kFormat8888, destination)(words);
        ColorWords(0x180000, edram::kFormat16161616Float, destination)(words);
    };
    const EdramCase cases[] = {
        {"source alpha over one minus source alpha", {}, 1, ~0u, over(0x00010706, 0, 0), destinations},
        {"constant factors, reverse subtract", {}, 1, ~0u, over(0x0D8C0C8C, 0, 0), destinations},
        {"all kept: untouched", {}, 1, ~0u, over(0x00010001, ~0u, ~0u), destinations},
        {"partial keep without blending", {}, 1, ~0u, over(0x00010001, 0xFF00FF00u, 0x0000FFFFu), destinations},
        {"partial keep with blending", {}, 1, ~0u, over(0x01010101, 0x000000FFu, 0xFFFF0000u), destinations},
    };
    for (const EdramCase& c : cases) {
        RunCase(device(), c);
    }
}

TEST_F(XenosEdramDraw, AlphaTestAndAlphaToCoverage) {
    auto alpha = [](std::uint32_t function, std::uint32_t extra_flags, std::uint32_t alpha_to_mask) {
        return [=](XeSystemConstants& c) {
            TwoTargets(c);
            c.flags =
                (c.flags & ~(7u << 16)) | (function << 16) | extra_flags | kTestEnabled | kDepthAlways | kDepthWrite;
            // Function 1 is less, so alpha 0.75 fails against this reference. Function 7 passes
            // any alpha and leaves it to alpha_to_mask to drop samples.
            c.alpha_test_reference = 0.5f;
            c.alpha_to_mask = alpha_to_mask;
        };
    };
    // The first two cases differ in bit 29 alone. Without it the depth write waits for the alpha
    // test and is lost with the colour; with it the depth is already stored when the test fails,
    // and just the colour is lost.
    const EdramCase cases[] = {
        {"a failed alpha test drops the deferred depth and the colour", {}, 1, ~0u, alpha(1, 0, 0), {}, 3, 0.75f},
        {"an early write stands though the alpha test fails", {}, 1, ~0u, alpha(1, 1u << 29, 0), {}, 3, 0.75f},
        {"four samples at alpha 0.6: guest samples 1 and 2 stay",
         {},
         4,
         ~0u,
         alpha(7, SampleCode(2), 0x100),
         {},
         3,
         0.6f},
        {"one sample: the dither of each pixel", {}, 1, ~0u, alpha(7, 0, 0xE4), {}, 3, 0.6f},
    };
    for (const EdramCase& c : cases) {
        RunCase(device(), c);
    }
}

}  // namespace

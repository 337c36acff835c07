/*
 * Turns one hooked call into a line of the frame dump. Data arrives in two steps: DrawStateText
 * runs as a draw begins and its text is kept in the OpenCall, then CallLine runs as the call ends
 * and joins the saved arguments, the guest objects they point to, that state text, the result and
 * the return addresses. An offset of -1 in the profile means the title lacks the field, and such
 * offsets are tested before a read. Nothing is kept between calls, so threads can build lines at
 * the same time.
 */
#include "trace_texts.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <string_view>

#include "devuvo_z_avezirod.h"

namespace devuvo_z_avezirod::trace {

namespace {

// These numbers must match the catalogue's order; AppendObjects also relies on 26 to 29 being one
// unbroken run of buffer calls.
constexpr CallKind kSetRenderTarget = 6, kSetDepthStencilSurface = 7, kClearF = 9, kResolve = 10,
                   kBeginTiling = 11, kEndTiling = 12, kSetTexture = 23, kVertexBufferLock = 26,
                   kIndexBufferUnlock = 29, kTextureUnlock = 30;
constexpr std::uint16_t kSurfaceInfoRegister = 0x2000;  // RB_SURFACE_INFO, then RB_COLOR_INFO, RB_DEPTH_INFO
// Caps a count that comes from a guest register, so a wild value cannot make the line endless.
constexpr std::uint32_t kMaxTilingRects = 8;

// The device field of `slot`, 0 when the title has none.
std::uint32_t DeviceField(const Profile& profile, std::uint8_t* base, std::uint32_t device, int slot) {
    const std::int32_t offset = profile.device_fields[slot];
    return offset != -1 ? LoadGuestU32(base, device + static_cast<std::uint32_t>(offset)) : 0;
}

// Does not test for -1, which would wrap to an address just below the object; callers check the
// offset first.
std::uint32_t At(std::uint8_t* base, std::uint32_t object, std::int32_t offset) {
    return LoadGuestU32(base, object + static_cast<std::uint32_t>(offset));
}

// ((word >> shift) & (2^bits - 1)) + 1
std::uint32_t SizeField(std::uint32_t word, std::uint8_t shift, std::uint8_t bits) {
    // The 64-bit one keeps a 32-bit wide field defined, since shifting a 32-bit value by 32 is
    // not. With 13 bits at shifts 0 and 13, the word 0x59e4ff gives 0x4ff + 1 = 1280 and 0x2cf + 1
    // = 720.
    const std::uint64_t mask = (std::uint64_t{1} << std::min<std::uint8_t>(bits, 32)) - 1;
    const std::uint64_t shifted = shift < 32 ? word >> shift : 0;
    return static_cast<std::uint32_t>((shifted & mask) + 1);
}

void AppendSurface(std::string& line, const ObjectLayout& layout, std::uint8_t* base, std::uint32_t surface) {
    // The two info words are printed together or not at all; the size alone is optional.
    if (surface == 0 || layout.surface_info == -1 || layout.surface_color_depth_info == -1) return;
    std::string size;
    if (layout.surface_size != -1) {
        const std::uint32_t word = At(base, surface, layout.surface_size);
        size = fmt::format(" {}x{}", SizeField(word, layout.width_shift, layout.width_bits),
                           SizeField(word, layout.height_shift, layout.height_bits));
    }
    fmt::format_to(std::back_inserter(line), " [surface info={:#x} color/depth info={:#x}{}]",
                   At(base, surface, layout.surface_info), At(base, surface, layout.surface_color_depth_info), size);
}

void AppendRect(std::string& line, std::uint8_t* base, std::uint32_t rect) {
    if (rect == 0) return;
    fmt::format_to(std::back_inserter(line), " [rect {} {} {} {}]", LoadGuestU32(base, rect),
                   LoadGuestU32(base, rect + 4), LoadGuestU32(base, rect + 8), LoadGuestU32(base, rect + 12));
}

void AppendColor(std::string& line, std::uint8_t* base, std::uint32_t color) {
    if (color == 0) return;
    // The guest dwords hold float bit patterns, so they are reinterpreted, not converted:
    // 0x3f800000 prints as 1.
    const auto channel = [&](std::uint32_t i) { return std::bit_cast<float>(LoadGuestU32(base, color + 4 * i)); };
    fmt::format_to(std::back_inserter(line), " [color {} {} {} {}]", channel(0), channel(1), channel(2), channel(3));
}

// Dwords 1 and 2 of the texture's fetch constant: its format and size words.
void AppendFetch(std::string& line, const ObjectLayout& layout, std::uint8_t* base, std::uint32_t texture) {
    if (texture == 0 || layout.texture_fetch == -1) return;
    const std::uint32_t fetch = texture + static_cast<std::uint32_t>(layout.texture_fetch);
    fmt::format_to(std::back_inserter(line), " [fetch1={:#x} fetch2={:#x}]", LoadGuestU32(base, fetch + 4),
                   LoadGuestU32(base, fetch + 8));
}

void AppendBuffer(std::string& line, const ObjectLayout& layout, std::uint8_t* base, std::uint32_t buffer) {
    if (buffer == 0 || layout.buffer_base == -1 || layout.buffer_size == -1) return;
    fmt::format_to(std::back_inserter(line), " [base={:#x} size={:#x}]", At(base, buffer, layout.buffer_base),
                   At(base, buffer, layout.buffer_size));
}

// The catalogue's argument names, from r3 on: "dev" is the device and left out, a name with a leading
// "." is the call's float argument (f1).
void AppendArguments(std::string& line, const OpenCall& call) {
    std::string_view names = CallInfoOf(call.kind).argument_names;
    bool first = true;
    // The position j picks the register, so skipped and float names still use one up: in "dev a .z
    // b", a is arguments[1] (r4) and b is arguments[3] (r6).
    for (int j = 0; j < 8 && !names.empty(); ++j) {
        const std::size_t blank = names.find(' ');
        const std::string_view name = names.substr(0, blank);
        // The npos test is needed because npos + 1 wraps to 0, which would start the same list
        // again.
        names = blank == std::string_view::npos ? std::string_view{} : names.substr(blank + 1);
        if (name.empty() || name == "dev") continue;
        if (!first) line += ' ';
        first = false;
        if (name.front() == '.') {
            fmt::format_to(std::back_inserter(line), "{}={}", name.substr(1), call.f1);
        } else {
            fmt::format_to(std::back_inserter(line), "{}={:#x}", name, call.arguments[j]);
        }
    }
}

void AppendObjects(std::string& line, const Profile& profile, std::uint8_t* base, const OpenCall& call) {
    const ObjectLayout& layout = profile.object_layout;
    // Takes the PowerPC register number, so n must be 3 or more. The objects behind these pointers
    // are read as the call ends and show what it left there.
    const auto r = [&](int n) { return call.arguments[n - 3]; };
    switch (call.kind) {
        case kSetRenderTarget: return AppendSurface(line, layout, base, r(5));
        case kSetDepthStencilSurface: return AppendSurface(line, layout, base, r(4));
        case kClearF:
            AppendRect(line, base, r(5));
            return AppendColor(line, base, r(6));
        case kResolve:
            AppendRect(line, base, r(5));
            return AppendFetch(line, layout, base, r(6));
        case kBeginTiling:
            if (r(6) == 0) return;
            // Rectangles lie 16 bytes apart: a count of 2 reads at r6 and r6 + 16.
            for (std::uint32_t i = 0; i < std::min(r(5), kMaxTilingRects); ++i) AppendRect(line, base, r(6) + 16 * i);
            return;
        case kEndTiling: return AppendFetch(line, layout, base, r(6));
        case kSetTexture: return AppendFetch(line, layout, base, r(5));
        case kTextureUnlock: return AppendFetch(line, layout, base, r(3));
        default:
            if (call.kind >= kVertexBufferLock && call.kind <= kIndexBufferUnlock) AppendBuffer(line, layout, base, r(3));
            return;
    }
}

}  // namespace

std::string DrawStateText(const Profile& profile, std::uint8_t* base, std::uint32_t device) {
    // A slot the title lacks prints as 0x0 here, the same as a null pointer.
    const auto field = [&](int slot) { return DeviceField(profile, base, device, slot); };
    std::string text = fmt::format("vs={:#x} ps={:#x} decl={:#x} ib={:#x} rt0={:#x} ds={:#x}", field(11), field(10),
                                   field(3), field(4), field(5), field(6));
    for (const RegisterGroup& group : profile.register_groups) {
        // Only a group that starts exactly at this register fits, as the three words are read from
        // its first dword on.
        if (group.first_register != kSurfaceInfoRegister || group.count == 0) continue;
        const std::uint32_t shadow = device + group.device_offset;
        fmt::format_to(std::back_inserter(text), " surface={:#x} color={:#x} depth={:#x}", LoadGuestU32(base, shadow),
                       LoadGuestU32(base, shadow + 4), LoadGuestU32(base, shadow + 8));
    }
    // These last two are left out when the title lacks them, instead of showing a zero.
    if (profile.device_fields[12] != -1) fmt::format_to(std::back_inserter(text), " pred={:#x}", field(12));
    if (profile.device_fields[2] != -1) fmt::format_to(std::back_inserter(text), " flags={:#010x}", field(2));
    return text;
}

std::string CallLine(const Profile& profile, std::uint8_t* base, const OpenCall& call, std::uint32_t result,
                     std::size_t depth) {
    // Depth is the number of calls still open on this thread, two spaces each. A nested call ends
    // first, so its indented line comes above its caller's.
    std::string line(2 * depth, ' ');
    line += CallName(call.kind);
    line += ' ';
    AppendArguments(line, call);
    AppendObjects(line, profile, base, call);
    // Empty unless the call is a draw that began while a dump was running.
    if (!call.state_text.empty()) {
        line += " | ";
        line += call.state_text;
    }
    fmt::format_to(std::back_inserter(line), " -> {:#x} from {:#x} < {:#x}", result, call.return_address,
                   call.caller_return_address);
    const std::int32_t write = profile.device_layout.command_buffer_write;
    // Zero means no start was noted at entry. Otherwise arguments[0] is the device, and reading
    // its write pointer again gives the end of what the call added.
    if (call.command_buffer_begin != 0 && write != -1) {
        fmt::format_to(std::back_inserter(line), " cb {:#x}..{:#x}", call.command_buffer_begin,
                       LoadGuestU32(base, call.arguments[0] + static_cast<std::uint32_t>(write)));
    }
    // Open calls are kept per thread, so the thread ending the call is the one that made it.
    if (call.other_thread) fmt::format_to(std::back_inserter(line), " thread={}", gettid());
    return line;
}

}  // namespace devuvo_z_avezirod::trace

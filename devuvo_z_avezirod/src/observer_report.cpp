// The verify observer's report: nineteen lines in the log at the end of a verification.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "devuvo_z_avezirod.h"
#include "observer_state.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::observer {

namespace {

// Bounds only the list of example addresses; packets beyond it still count in the "written outside
// any hooked call" tally.
constexpr std::size_t kOutsideAddressLimit = 16;

// The call whose span holds `address`: the last one beginning at or before it, if it ends after it.
const CallSpan* CallAt(const std::vector<CallSpan>& sorted, std::uint32_t address) {
    // upper_bound gives the first span that begins after the address, so the span before it is the
    // last one beginning at or before it. With spans 0x100..0x140 and 0x200..0x280, address 0x210
    // lands in the second, while 0x150 picks the first and is then rejected because it is past
    // 0x140. The spans must be sorted by `begin`.
    const auto after = std::upper_bound(sorted.begin(), sorted.end(), address,
                                        [](std::uint32_t a, const CallSpan& span) { return a < span.begin; });
    // Either there are no spans or all of them begin after the address; stepping back from the
    // first position would leave the vector.
    if (after == sorted.begin())
        return nullptr;
    const CallSpan& span = *(after - 1);
    // `end` is exclusive. The pointer refers into the caller's vector, so it holds only while that
    // vector is unchanged.
    return address < span.end ? &span : nullptr;
}

// The primitive type is in the low six bits of the draw initiator and the count in its high
// sixteen: 0x00060004 reads "prim 4 count 6". ReportLocked uses this text as part of its map keys,
// so a field added here also splits the groups more finely.
std::string PacketState(const GpuPacket& p) {
    return fmt::format("prim {} count {} surface {:#x} color {:#x} depth {:#x} mode {}", p.draw_initiator & 0x3F,
                       p.draw_initiator >> 16, p.surface_info, p.color_info, p.depth_info, p.mode_control & 7);
}

// Lines come out in the map's key order, not by count. An empty map gives an empty string, so a
// caller that wants " none" has to add it.
std::string KeyLines(const std::map<std::string, std::uint64_t>& keys) {
    std::string text;
    for (const auto& [key, count] : keys)
        fmt::format_to(std::back_inserter(text), "\n    {} x{}", key, count);
    return text;
}

// The form is known only at run time, so fmt::runtime turns off the compile-time check; a
// malformed form throws when the report runs. "vfetch{}" with key 3 gives "vfetch3".
std::string Numbered(const char* form, std::uint32_t key) {
    return fmt::format(fmt::runtime(form), key);
}

// The text goes in as an argument, not as the format, so braces inside it are printed as they are.
void Line(const std::string& text) {
    REX_LOG_INFO("[devuvo_z_avezirod] verify: {}", text);
}

// The hash pairs are distinct and limited by ProgramMismatches::Add, so far fewer may be listed
// than the draw count suggests.
std::string ProgramLine(const char* stage, const ProgramMismatches& programs) {
    std::string pairs;
    for (const auto& [tracker, processor] : programs.pairs)
        fmt::format_to(std::back_inserter(pairs), " {:016x}/{:016x}", tracker, processor);
    return fmt::format(
        "{} program mismatches (tracker's microcode vs the command processor's): {} draws, {} with an "
        "inline program; tracker/CP hashes:{}",
        stage, programs.draws, programs.inline_draws, pairs.empty() ? " none" : pairs);
}

}  // namespace

// Logs the state and leaves it unchanged; clearing it is a separate step. The mutex must be held
// throughout, because the maps and vectors are walked in place.
void ReportLocked(ObserverState& s) {
    // Sorting a copy keeps the captured order in the state. CallAt relies on ascending `begin`;
    // for equal begins the stable sort keeps the captured order, so CallAt tests the one captured
    // last.
    std::vector<CallSpan> spans = s.spans;
    std::stable_sort(spans.begin(), spans.end(),
                     [](const CallSpan& a, const CallSpan& b) { return a.begin < b.begin; });
    const Counters& c = s.counters;

    std::map<CallKind, std::uint32_t> kinds;
    std::map<std::uint32_t, std::uint32_t> executions;
    std::uint32_t executed = 0;
    // Draws that never executed get a group of their own but stay out of `executed`. Three draws
    // run 1, 1 and 0 times give " 0x:1 1x:2" and `executed` 2.
    for (const auto& [end, draw] : s.draws) {
        ++kinds[draw->kind];
        ++executions[draw->executions];
        if (draw->executions != 0)
            ++executed;
    }
    std::string kind_text, execution_text;
    for (const auto& [kind, count] : kinds)
        fmt::format_to(std::back_inserter(kind_text), " {}={}", CallName(kind), count);
    for (const auto& [times, count] : executions)
        fmt::format_to(std::back_inserter(execution_text), " {}x:{}", times, count);
    Line(fmt::format("frames {}..{}: CPU draw calls {}:{}; executions per call:{}", s.first_frame, s.last_frame,
                     s.draws.size(), kind_text, execution_text));

    // The share is taken of the executed draws, not of all captured ones: 45 matching of 60
    // executed is 75.0 %. With none executed it is 0.0 instead of a division by zero.
    const double percent = executed == 0 ? 0.0 : 100.0 * static_cast<double>(c.fully_matching) / executed;
    Line(
        fmt::format("GPU draw packets of the verified frames {} (the GPU {} them; before: {}, after: {}): {} matched "
                    "to a D3D draw call; {} of {} draw calls fully match the rebuilt state ({:.1f} %); {} packets not "
                    "matched; shaders without analysis: {}",
                    c.inside, s.phase == kAfter ? "finished" : "did NOT finish", c.before, c.after, c.matched,
                    c.fully_matching, executed, percent, s.unmatched.size(), c.draws_without_vs_analysis));
    Line(fmt::format("packets read: {} calls ({} not fully), {} indirect buffers, {} literal vec4 loads", c.calls,
                     c.calls_not_fully_read, c.indirect_buffers, c.vec4_loads));

    std::map<std::string, std::uint64_t> unmatched;
    std::vector<std::uint32_t> outside_calls;
    // The key joins the kind of call and the packet's state, so equal draws fold into one counted
    // line and the same kind of call with another state gets its own.
    for (const GpuPacket& packet : s.unmatched) {
        const CallSpan* call = CallAt(spans, packet.address);
        if (call == nullptr) {
            ++unmatched["written outside any hooked call"];
            if (outside_calls.size() < kOutsideAddressLimit)
                outside_calls.push_back(packet.address);
        } else {
            ++unmatched[fmt::format("{} ({})", CallName(call->kind), PacketState(packet))];
        }
    }
    Line(fmt::format("unmatched draw packets by the call that wrote them:{}",
                     unmatched.empty() ? std::string(" none") : KeyLines(unmatched)));
    if (!outside_calls.empty()) {
        std::string addresses;
        for (const std::uint32_t address : outside_calls)
            fmt::format_to(std::back_inserter(addresses), " {:#x}", address);
        Line("  draw packets written outside any hooked call, first addresses:" + addresses);
    }

    std::map<std::string, std::uint64_t> outside;
    for (const GpuPacket& packet : s.outside) {
        // The packet's own address lies outside the ring, so the lookup takes `last_in_range`
        // instead, and the line says "after" that call rather than naming it as the writer.
        const CallSpan* call = CallAt(spans, packet.last_in_range);
        // Clearing the low twelve bits groups packets by 4 KiB block: 0x12345678 becomes
        // 0x12345000. Without this nearly each packet would get a line of its own. "?" stands for
        // no call found.
        ++outside[fmt::format("after {}: at {:#x}.. {} vs {:016x} ps {:016x}", call ? CallName(call->kind) : "?",
                              packet.address & 0xFFFFF000, PacketState(packet), packet.vertex_hash, packet.pixel_hash)];
    }
    Line(fmt::format("draw packets from buffers outside the command buffer ring: {}{}", s.outside.size(),
                     KeyLines(outside)));

    const Tallies& t = s.tallies;
    // List starts its text with a line break or with " none", so the headers end at the colon
    // without a space.
    const auto tally = [](const std::string& header, const MismatchTally& tally, std::size_t limit,
                          const std::function<std::string(std::uint32_t)>& name) {
        Line(header + tally.List(limit, name));
    };
    // The inner lambda keeps only the pointer to the form, so the form must outlive it; string
    // literals do.
    const auto named = [](const char* form) { return [form](std::uint32_t key) { return Numbered(form, key); }; };
    tally("render state mismatches:", t.render_state, 24, RegisterName);
    tally("vertex fetch mismatches (constants the VS reads):", t.vertex_fetch, 12, named("vfetch{}"));
    tally("texture fetch slot differences (all slots, read or not):", t.texture_fetch, 12, named("tfetch{}"));
    tally(fmt::format("VS float constant mismatches ({} compared):", c.vs_compared), t.vs_float, 16, named("c{}"));
    tally(fmt::format("PS float constant mismatches ({} compared):", c.ps_compared), t.ps_float, 16, named("c{}"));
    Line(ProgramLine("vertex", s.vertex_programs));
    Line(ProgramLine("pixel", s.pixel_programs));
    tally("bool constant mismatches:", t.bools, 8, named("b{}"));
    tally("loop constant mismatches:", t.loops, 8, named("i{}"));
    // Unlike the other lists this one has no " none": with no bases recorded the line ends at the
    // colon.
    std::string bases;
    for (const auto& [vs, ps] : s.constant_bases)
        fmt::format_to(std::back_inserter(bases), " (VS {:#x}, PS {:#x})", vs, ps);
    Line("SQ_VS_CONST / SQ_PS_CONST seen:" + bases);
    tally("registers that differ between executions of the same packet (tiles):", t.tiles, 32, RegisterName);
    std::string hashes;
    for (const std::uint64_t hash : s.memexport)
        fmt::format_to(std::back_inserter(hashes), " {:016x}", hash);
    // The parentheses are needed, since + binds tighter than ?: and would otherwise become part of
    // the condition.
    Line("shaders with memexport:" + (hashes.empty() ? std::string(" none") : hashes));
    for (const std::string& line : s.first_mismatches)
        Line("  first mismatch of " + line);
}

}  // namespace devuvo_z_avezirod::observer

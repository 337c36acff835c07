/*
 * Reads the remap texts into one bit mask per control and writes edited masks back as text.
 * Reading goes in layers, from the defaults through the "*" and type entries to the controller's
 * own, and a later token replaces the whole mask of its control. An edit builds the effective
 * masks, changes them and writes just the controls that differ from the base masks, so the rest
 * keep following the general remap text. The functions keep no state between calls: the masks and
 * texts passed in and out carry everything.
 */
#include "launcher/controls/remap.h"

#include "launcher/controls/list_text.h"

namespace launcher {
namespace {

// The one is widened to 64 bits before the shift, since the trigger inputs sit at bits 32 and 33.
constexpr std::uint64_t Bit(int n) { return std::uint64_t{1} << n; }

// The order matters twice: LowestInput reports the first match in it, and WriteDeviceRemap lists a
// control's inputs by it.
constexpr std::array<RemapSource, kRemapSourceCount> kSources{{
    {"south", 0},    {"east", 1},     {"west", 2},     {"north", 3},    {"back", 4},      {"guide", 5},
    {"start", 6},    {"ls", 7},       {"rs", 8},       {"lb", 9},       {"rb", 10},       {"dpup", 11},
    {"dpdown", 12},  {"dpleft", 13},  {"dpright", 14}, {"misc1", 15},   {"paddle1", 16},  {"paddle2", 17},
    {"paddle3", 18}, {"paddle4", 19}, {"touchpad", 20}, {"misc2", 21},  {"misc3", 22},    {"misc4", 23},
    {"misc5", 24},   {"misc6", 25},   {"lt", 32},      {"rt", 33},
}};

// A slot's position here is its index in RemapMasks. No input appears in two default masks, and
// the d-pad directions and misc2 to misc6 drive no control by default.
constexpr std::array<RemapSlot, kRemapSlotCount> kSlots{{
    {"a", Bit(0) | Bit(19)},
    {"b", Bit(1) | Bit(17)},
    {"x", Bit(2) | Bit(18)},
    {"y", Bit(3) | Bit(16)},
    {"lb", Bit(9)},
    {"rb", Bit(10)},
    {"lt", Bit(32)},
    {"rt", Bit(33)},
    {"ls", Bit(7)},
    {"rs", Bit(8)},
    {"start", Bit(6)},
    {"back", Bit(4)},
    {"guide", Bit(5) | Bit(15) | Bit(20)},
}};

void Defaults(RemapMasks& masks) {
    for (int slot = 0; slot < kRemapSlotCount; ++slot) masks[slot] = kSlots[slot].default_mask;
}

// Calls `apply(key, tokens)` for each well-formed entry, the key split off at the first or last ":".
template <typename Function>
void ForEachEntry(std::string_view text, bool last_colon, Function apply) {
    ForEachPiece(text, ';', [&](std::string_view piece) {
        const std::string_view entry = TrimWhiteSpace(piece);
        if (entry.empty()) return;
        // A device key can be a serial that itself holds colons, so device entries split at the
        // last one: "ab:cd:a=east" gives the key "ab:cd" and the tokens "a=east". Type entries
        // split at the first.
        const std::size_t colon = last_colon ? entry.rfind(':') : entry.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = TrimWhiteSpace(entry.substr(0, colon));
        if (key.empty()) return;
        apply(key, entry.substr(colon + 1));
    });
}


// The device text with the controller's entry for `masks`, against the base masks of its type.
std::string WriteAgainstBase(std::string_view remap, std::string_view device_remap, std::string_view type,
                             std::string_view device_key, const RemapMasks& masks) {
    RemapMasks base;
    BuildRemap(base, remap, type, true);
    std::string text;
    WriteDeviceRemap(text, device_remap, device_key, masks, base);
    return text;
}

}  // namespace

const std::array<RemapSlot, kRemapSlotCount>& RemapSlots() { return kSlots; }
const std::array<RemapSource, kRemapSourceCount>& RemapSources() { return kSources; }

void ApplyRemapTokens(std::string_view tokens, RemapMasks& masks) {
    ForEachPiece(tokens, ',', [&](std::string_view piece) {
        const std::string_view token = TrimWhiteSpace(piece);
        const std::size_t equals = token.find('=');
        // A token without "=" leaves its control as it was, whereas "guide=" goes on and empties
        // it.
        if (token.empty() || equals == std::string_view::npos) return;
        const std::string_view name = TrimWhiteSpace(token.substr(0, equals));
        int slot = -1;
        for (int i = 0; i < kRemapSlotCount; ++i) {
            if (EqualsIgnoringCase(name, kSlots[i].name)) slot = i;
        }
        if (name.empty() || slot < 0) return;
        std::uint64_t mask = 0;
        ForEachPiece(token.substr(equals + 1), '|', [&](std::string_view input) {
            const std::string_view source = TrimWhiteSpace(input);
            for (const RemapSource& known : kSources) {
                // Unknown input names add nothing, so a token that names none of the known inputs
                // leaves its control unassigned.
                if (EqualsIgnoringCase(source, known.name)) mask |= Bit(known.bit);
            }
        });
        // The mask is replaced, not merged, which is what lets a later layer take inputs away from
        // an earlier one.
        masks[slot] = mask;
    });
}

void BuildRemap(RemapMasks& masks, std::string_view remap, std::string_view type, bool type_pass) {
    Defaults(masks);
    ForEachEntry(remap, false, [&](std::string_view key, std::string_view tokens) {
        if (key == "*") ApplyRemapTokens(tokens, masks);
    });
    if (!type_pass) return;
    // The type entries need a second pass so that they win wherever they stand: for type T,
    // "T:a=east;*:a=west" gives a the input east, though the star entry comes later in the text.
    ForEachEntry(remap, false, [&](std::string_view key, std::string_view tokens) {
        if (key != "*" && EqualsIgnoringCase(key, type)) ApplyRemapTokens(tokens, masks);
    });
}

void EffectiveRemap(RemapMasks& masks, std::string_view remap, std::string_view device_remap, std::string_view type,
                    std::string_view device_key) {
    BuildRemap(masks, remap, type, true);
    ForEachEntry(device_remap, true, [&](std::string_view key, std::string_view tokens) {
        if (EqualsIgnoringCase(key, device_key)) ApplyRemapTokens(tokens, masks);
    });
}

bool RemapEntryMatches(std::string_view entry, std::string_view device_key) {
    const std::size_t colon = entry.rfind(':');
    // An entry without a colon belongs to no controller, so WriteDeviceRemap carries it over
    // unchanged.
    if (colon == std::string_view::npos) return false;
    return EqualsIgnoringCase(TrimWhiteSpace(entry.substr(0, colon)), device_key);
}

int LowestInput(std::uint64_t mask) {
    for (const RemapSource& source : kSources) {
        if (mask & Bit(source.bit)) return source.bit;
    }
    return -1;
}

void WriteDeviceRemap(std::string& out, std::string_view current, std::string_view device_key,
                      const RemapMasks& masks, const RemapMasks& base) {
    // The result is built apart and moved into `out` last, so `current` may be a view of the same
    // string as `out`.
    std::string text;
    ForEachPiece(current, ';', [&](std::string_view piece) {
        const std::string_view entry = TrimWhiteSpace(piece);
        if (entry.empty() || RemapEntryMatches(entry, device_key)) return;
        if (!text.empty()) text += ';';
        text += entry;
    });
    std::string tokens;
    for (int slot = 0; slot < kRemapSlotCount; ++slot) {
        // A control equal to the base is left out and falls back to the general text when read.
        // One that was emptied still differs, and is written as "a=" so that it overrides the
        // base.
        if (masks[slot] == base[slot]) continue;
        if (!tokens.empty()) tokens += ',';
        tokens += kSlots[slot].name;
        tokens += '=';
        bool first = true;
        for (const RemapSource& source : kSources) {
            if (!(masks[slot] & Bit(source.bit))) continue;
            if (!first) tokens += '|';
            tokens += source.name;
            first = false;
        }
    }
    if (!tokens.empty()) {
        if (!text.empty()) text += ';';
        text += device_key;
        text += ':';
        text += tokens;
    }
    out = std::move(text);
}

std::optional<std::string> AssignRemapInput(std::string_view remap, std::string_view device_remap,
                                            std::string_view type, std::string_view device_key, int slot, int bit) {
    RemapMasks masks;
    EffectiveRemap(masks, remap, device_remap, type, device_key);
    // `slot` indexes the masks unchecked and must be 0 to 12. The test is for exactly this input:
    // a control that has it beside others goes on.
    if (masks[slot] == Bit(bit)) return std::nullopt;
    const int old = LowestInput(masks[slot]);
    // There is nothing to hand over when the slot was unassigned, or when `bit` already was its
    // first input. Other controls then just lose `bit`.
    const bool exchange = old != -1 && old != bit;
    for (int other = 0; other < kRemapSlotCount; ++other) {
        if (other == slot || !(masks[other] & Bit(bit))) continue;
        masks[other] &= ~Bit(bit);
        // With the defaults and an empty remap text, giving east to a takes east from b and hands
        // it south, while b keeps paddle2. The entry becomes "a=east,b=south|paddle2".
        if (exchange) masks[other] |= Bit(old);
    }
    masks[slot] = Bit(bit);
    RemapMasks star;
    BuildRemap(star, remap, type, false);
    for (int i = 0; i < kRemapSlotCount; ++i) {
        // Comparing the first inputs undoes the narrowing to a single input. Giving south back to
        // a in the example above returns a to south and paddle4 and b to east and paddle2; both
        // then equal the base and the entry disappears.
        if (LowestInput(masks[i]) == LowestInput(star[i])) masks[i] = star[i];
    }
    return WriteAgainstBase(remap, device_remap, type, device_key, masks);
}

std::string ClearRemapControl(std::string_view remap, std::string_view device_remap, std::string_view type,
                              std::string_view device_key, int slot) {
    RemapMasks masks;
    EffectiveRemap(masks, remap, device_remap, type, device_key);
    // Just this control is emptied; its former inputs are not handed to another one.
    masks[slot] = 0;
    return WriteAgainstBase(remap, device_remap, type, device_key, masks);
}

std::string ResetDeviceRemap(std::string_view remap, std::string_view device_remap, std::string_view type,
                             std::string_view device_key) {
    RemapMasks star;
    BuildRemap(star, remap, type, false);
    // The star masks are compared with the base, which includes the type entries. With "T:a=east"
    // in the remap text, a reset for a controller of type T therefore writes "a=south|paddle4" to
    // override the type. Without type changes no entry remains.
    return WriteAgainstBase(remap, device_remap, type, device_key, star);
}

}  // namespace launcher

// Button presses of skipped frames: above 60 Hz a script that asks only every few frames would miss a
// press made in a frame it skipped. Each controller's recent presses are kept, and while a script asks
// its question the presses it has not seen are added to the record's pressed word, then taken back.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "generated/default/stagefire_pch.h"
#include "src/fix_support.h"
#include "src/framerate.h"
#include "src/framerate_table.h"
#include "src/hook_sites.h"

namespace stagefire {
namespace {

constexpr std::uint32_t kPressedOffset = 52;  // in a button record: buttons pressed in this frame
constexpr std::uint32_t kFramesKept = 8;
constexpr std::size_t kSlots = 4;
constexpr std::size_t kDeliveryPruneSize = 257;
constexpr std::int64_t kDeliveryKeptNs = 1'000'000'000;

// One controller's pressed bits of its last eight recorded frames; frame k lies at k mod 8.
struct PressSlot {
    std::uint32_t record = 0;  // the button record's guest address; 0: free
    std::uint32_t frame = 0;   // counts recorded frames, wrapping
    std::uint32_t bits[kFramesKept] = {};
    std::int64_t times[kFramesKept] = {};
};

// What one script has been shown of one controller.
struct Delivery {
    std::uint32_t seen = 0;         // the slot's frame at this script's last question
    std::uint32_t seen_before = 0;  // and at the question before that
    std::int64_t asked_at = 0;      // 0: never
};

// Guards the slots and the delivery table.
std::mutex press_mutex;
PressSlot slots[kSlots];
FixTable<std::uint64_t, Delivery> deliveries(2 * kDeliveryPruneSize);  // key: script id << 32 | record

// The words this thread's question changed, to be put back when it has answered.
struct AddedBits {
    std::uint32_t record = 0;
    std::uint32_t written = 0;
    std::uint32_t before = 0;
};
struct AddedList {
    AddedBits entries[kSlots];
    std::uint32_t count = 0;
};
constinit thread_local AddedList added;

// The presses of `slot` in the frames after `shown` and before `frame`, recorded within `window_ns`.
std::uint32_t UnseenPresses(const PressSlot& slot, std::uint32_t frame, std::uint32_t shown, std::int64_t now,
                            double window_ns) {
    std::uint32_t first = frame < 9 ? 1 : frame - 7;  // the eight kept frames, minus the current one
    first = std::max(first, shown + 1);
    std::uint32_t bits = 0;
    for (std::uint32_t k = first; k < frame; ++k) {
        const std::uint32_t index = k % kFramesKept;
        if (static_cast<double>(now - slot.times[index]) <= window_ns) bits |= slot.bits[index];
    }
    return bits;
}

}  // namespace

void RecordPadPresses(std::uint64_t& record, std::uint64_t& r9) {
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    const auto address = static_cast<std::uint32_t>(record);
    std::lock_guard lock(press_mutex);
    PressSlot* slot = std::find_if(std::begin(slots), std::end(slots),
                                   [&](const PressSlot& s) { return s.record == 0 || s.record == address; });
    if (slot == std::end(slots)) return;  // four controllers have the slots
    slot->record = address;
    ++slot->frame;
    const std::uint32_t index = slot->frame % kFramesKept;
    slot->bits[index] = static_cast<std::uint32_t>(r9);
    slot->times[index] = now;
}

void AddSkippedPresses(std::uint64_t& r4) {
    added.count = 0;
    const std::int64_t now = NowNs();
    if (!FrameRateFixActive(now)) return;
    std::uint8_t* const base = GuestBase();
    if (base == nullptr) return;
    // A press counts while it is at most a frame period and a console frame old.
    const double window_ns = (FramePeriod(now) + 1.0 / 60.0) * 1e9;
    const std::uint64_t script = static_cast<std::uint32_t>(r4);

    std::lock_guard lock(press_mutex);
    if (deliveries.size() >= kDeliveryPruneSize) {
        deliveries.EraseIf([&](const Delivery& d) { return now - d.asked_at > kDeliveryKeptNs; });
    }
    for (const PressSlot& slot : slots) {
        if (slot.record == 0) continue;
        Delivery& delivery = deliveries.FindOrAdd(script << 32 | slot.record);
        const std::uint32_t frame = slot.frame;
        std::uint32_t shown = frame;
        if (delivery.asked_at == 0 || static_cast<double>(now - delivery.asked_at) > 4 * window_ns) {
            // New, or back after a long pause: it starts over without catching up.
            delivery.seen = delivery.seen_before = frame;
        } else if (delivery.seen != frame) {
            delivery.seen_before = delivery.seen;
            delivery.seen = frame;
            shown = delivery.seen_before;
        } else {
            shown = delivery.seen_before;  // asked again in the same frame: the same presses again
        }
        delivery.asked_at = now;

        const std::uint32_t bits = UnseenPresses(slot, frame, shown, now, window_ns);
        const std::uint32_t address = slot.record + kPressedOffset;
        const std::uint32_t old = ppc::LoadU32(base, address);
        if ((bits & ~old) == 0) continue;
        ppc::StoreU32(base, address, bits | old);
        added.entries[added.count++] = {slot.record, bits | old, old};
    }
}

std::size_t PressDeliveryEntries() {
    std::lock_guard lock(press_mutex);
    return deliveries.size();
}

// Runs whether or not the fix is on: a switch between the two hooks must still put the words back.
void RestorePadPresses() {
    if (std::uint8_t* const base = GuestBase()) {
        for (std::uint32_t i = 0; i < added.count; ++i) {
            const AddedBits& entry = added.entries[i];
            // A word the game changed meanwhile is the game's.
            if (ppc::LoadU32(base, entry.record + kPressedOffset) == entry.written) {
                ppc::StoreU32(base, entry.record + kPressedOffset, entry.before);
            }
        }
    }
    added.count = 0;
}

}  // namespace stagefire

/*
 * Queues stretches of guest command memory on a ring the GPU reads, and waits for their execution.
 * Attach programs the ring registers and yields an object only if the size reads back; Submit then
 * writes a three-dword entry per stretch and publishes the write pointer. Submit and WaitPassed
 * both poll Pending, which compares the written-back read pointer with write_. Marks count dwords
 * written, padding included, so they keep growing while write_ wraps.
 */
#include "generated/standin/command_submission.h"

#include <chrono>
#include <thread>

#include "generated/default/stagefire_pch.h"
#include "runtime/gpu/command_ring.h"

namespace standin {

namespace {

constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;

std::uint32_t Block(std::uint32_t offset) {
    return rex::gpu::kCommandRingBlock + offset;
}

// The guest address as the GPU sees it.
std::uint32_t Physical(std::uint32_t guest) {
    // 0xA0001000 becomes 0x1000, and so does 0xE0000000, whose view lies one 4 KiB page further
    // on.
    return (guest & kPhysicalMask) + (guest >= 0xE0000000 ? 0x1000 : 0);
}

constexpr std::uint32_t kIndirectBuffer = 0xC0013F00;  // type 3, INDIRECT_BUFFER, two data dwords
constexpr std::uint32_t kEntryDwords = 3;

}  // namespace

std::unique_ptr<CommandSubmission> CommandSubmission::Attach(std::uint8_t* base, std::uint32_t ring,
                                                             std::uint32_t dwords, std::uint32_t read_back) {
    // Cleared before the device learns the address, to match write_ starting at 0.
    ppc::StoreU32(base, read_back, 0);
    ppc::StoreDevice32(Block(rex::gpu::kRingBase), ring & kPhysicalMask);
    ppc::StoreDevice32(Block(rex::gpu::kRingDwords), dwords);
    ppc::StoreDevice32(Block(rex::gpu::kRingReadBack), read_back & kPhysicalMask);
    if (dwords < 2 * kEntryDwords || ppc::LoadDevice32(Block(rex::gpu::kRingDwords)) != dwords)
        return nullptr;
    return std::unique_ptr<CommandSubmission>(new CommandSubmission(base, ring, dwords, read_back));
}

bool CommandSubmission::Pending(std::uint32_t& pending) const {
    if (ppc::LoadDevice32(Block(rex::gpu::kRingDwords)) != dwords_)
        return false;
    const auto* slot = reinterpret_cast<const std::uint32_t*>(rex::memory::GuestToHost(base_, read_back_));
    const std::uint32_t read = __builtin_bswap32(__atomic_load_n(slot, __ATOMIC_ACQUIRE));
    // An out-of-range read pointer counts as nothing pending.
    pending = read < dwords_ ? rex::gpu::RingDistance(read, write_, dwords_) : 0;
    return true;
}

void CommandSubmission::WaitPassed(std::uint64_t mark) {
    std::uint32_t pending = 0;
    // The difference is the dwords executed so far: with 30 submitted and 6 pending, mark 27 still
    // waits, since 24 < 27.
    while (Pending(pending) && submitted_ - pending < mark)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void CommandSubmission::Put(std::uint32_t word) {
    ppc::StoreU32(base_, ring_ + 4 * write_, word);
    write_ = (write_ + 1) % dwords_;
    ++submitted_;
}

std::uint64_t CommandSubmission::Submit(std::uint32_t begin, std::uint32_t end) {
    if (end <= begin)
        return submitted_;
    // An entry never wraps: the ring's end is padded with fillers first. One dword stays free, so a
    // full ring is told from an empty one.
    const std::uint32_t padding = dwords_ - write_ < kEntryDwords ? dwords_ - write_ : 0;
    std::uint32_t pending = 0;
    // With 16 dwords and write_ at 14, padding is 2, so this waits until at most 10 are pending.
    while (Pending(pending) && dwords_ - 1 - pending < padding + kEntryDwords)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    for (std::uint32_t i = 0; i < padding; ++i)
        Put(rex::gpu::kRingFiller);
    Put(kIndirectBuffer);
    Put(Physical(begin));
    Put((end - begin) / 4);
    // Stored last, so the pointer never covers a half-written entry.
    ppc::StoreDevice32(Block(rex::gpu::kRingWritePointer), write_);
    return submitted_;
}

}  // namespace standin

#pragma once
// Catching guest stores to physical pages: an armed page is read-only in all three physical views (a
// store through any view changes the page), and the process's one SIGSEGV handler turns the store's
// fault into a report, makes the page writable again and lets the store run. Loads never fault.
#include <atomic>
#include <cstdint>
#include <memory>

namespace rex::memory {

class Memory;

// The armed pages of one Memory's physical views. Every member runs under the global critical region.
class PhysicalWriteTrap {
public:
    explicit PhysicalWriteTrap(std::uint8_t* membase);

    // False when the pages could not all be made read-only (the kernel's mapping-count limit): the
    // pages are then writable and disarmed again, so that nothing stays armed that a caller believes
    // unarmed. Pages already armed before the call count as disarmed too.
    bool Arm(std::uint32_t first_page, std::uint32_t page_count);
    // Makes the armed pages of the range writable; false when the kernel refused (they stay armed).
    bool Disarm(std::uint32_t first_page, std::uint32_t page_count);

    enum class Fault {
        kWasArmed,         // disarmed now: report the disarmed pages
        kAlreadyDisarmed,  // another thread's store disarmed it first: nothing to report
        kUnhandled,        // the page cannot be made writable: the store cannot go on
    };
    // Makes the faulting page writable. At the kernel's mapping-count limit one page inside a read-only
    // run cannot be split off; the whole armed run around it is disarmed instead (that merges mappings),
    // and [*first_disarmed, + *disarmed_count) says which pages went.
    Fault TakeFault(std::uint32_t page, std::uint32_t* first_disarmed, std::uint32_t* disarmed_count);

private:
    // mprotect of the range in every view; on a failure the views already changed are put back.
    bool ProtectViews(std::uint32_t first_page, std::uint32_t page_count, int protection, int undo_protection);
    void SetBits(std::uint32_t first_page, std::uint32_t page_count, bool armed);
    bool AnyBitSet(std::uint32_t first_page, std::uint32_t page_count) const;
    bool IsArmed(std::uint32_t page) const;

    std::uint8_t* const membase_;
    const std::uint32_t page_shift_;
    // Bit p set: physical page p is armed. Written under the global critical region, set before the
    // page is protected and cleared after it is writable again.
    std::unique_ptr<std::atomic<std::uint64_t>[]> armed_;
};

// Installs the SIGSEGV handler once per process, keeping the previous action for every other fault.
void InstallWriteFaultHandler();
// Lets the handler find the views of `memory` at `membase`; false when too many Memory objects live.
// Both run under the global critical region, so a handler in progress never sees a Memory going away.
bool TrackMemory(Memory* memory, std::uint8_t* membase);
void UntrackMemory(Memory* memory);

}  // namespace rex::memory

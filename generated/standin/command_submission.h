#pragma once
// How the stand-in's device hands finished command-buffer stretches to the GPU: an INDIRECT_BUFFER
// packet per stretch in the primary ring of the submission block (runtime/gpu/command_ring.h), then a
// store of the write pointer. Without a device claiming the block nothing is submitted or waited for.
#include <cstdint>
#include <memory>

namespace standin {

class CommandSubmission {
public:
    // Programs the block with a ring of `dwords` at `ring` and the read-pointer write-back dword at
    // `read_back` (both in the 0xA0000000 view). None when no live device answers the block.
    static std::unique_ptr<CommandSubmission> Attach(std::uint8_t* base, std::uint32_t ring, std::uint32_t dwords,
                                                     std::uint32_t read_back);

    // Submits the stretch [begin, end) of guest addresses; answers its mark for WaitPassed.
    std::uint64_t Submit(std::uint32_t begin, std::uint32_t end);
    // Returns once the command processor executed everything up to `mark` (or stopped answering).
    void WaitPassed(std::uint64_t mark);

private:
    CommandSubmission(std::uint8_t* base, std::uint32_t ring, std::uint32_t dwords, std::uint32_t read_back)
        : base_(base), ring_(ring), dwords_(dwords), read_back_(read_back) {}
    // Dwords submitted but not yet executed; false when the device stopped answering.
    bool Pending(std::uint32_t& pending) const;
    void Put(std::uint32_t word);

    std::uint8_t* const base_;
    const std::uint32_t ring_;
    const std::uint32_t dwords_;
    const std::uint32_t read_back_;
    std::uint32_t write_ = 0;      // the ring's write pointer
    std::uint64_t submitted_ = 0;  // dwords written since the ring was set up
};

}  // namespace standin

#pragma once
// The shader programs the tracker has seen, found by the hash of their microcode: a 256-entry
// direct-mapped cache in front of a hash map, so that a shader that stays bound is neither copied nor
// looked up in the map again. Programs live until the store ends, also once replaced, because
// readers keep plain pointers to them.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "call_kind.h"

namespace devuvo_z_avezirod {

struct ShaderProgram {
    std::uint32_t address = 0;             // guest address of the microcode
    std::vector<std::uint32_t> microcode;  // guest byte order
    std::uint64_t hash = 0;                // XXH3-64 of the microcode bytes, seed 0
    CallKind kind = 0;                     // the call whose packets loaded it
    std::uint32_t load_packet = 0;         // guest address of the load packet
    bool immediate = false;                // loaded by IM_LOAD_IMMEDIATE
};

// XXH3-64, seed 0, of `size` dwords as they lie.
std::uint64_t MicrocodeHash(const std::uint32_t* microcode, std::uint32_t size);

class ProgramStore {
public:
    // Where a load came from, for a program made new.
    struct Origin {
        std::uint32_t address = 0;
        CallKind kind = 0;
        std::uint32_t load_packet = 0;
    };

    ProgramStore() = default;
    ProgramStore(const ProgramStore&) = delete;
    ProgramStore& operator=(const ProgramStore&) = delete;

    // The program with the microcode's hash, size and immediate flag. A new one is made from a copy
    // of the microcode when there is none; one under the same hash with another size or flag is
    // retired (kept alive) in its favour.
    const ShaderProgram* Find(const std::uint32_t* microcode, std::uint32_t size, bool immediate,
                              const Origin& origin);

    std::size_t size() const { return programs_.size(); }
    std::size_t retired() const { return retired_.size(); }

private:
    std::unordered_map<std::uint64_t, std::shared_ptr<ShaderProgram>> programs_;
    std::vector<std::shared_ptr<ShaderProgram>> retired_;
    std::array<const ShaderProgram*, 256> cache_ = {};  // by the low 8 bits of the hash
};

}  // namespace devuvo_z_avezirod

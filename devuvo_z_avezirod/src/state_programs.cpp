/*
 * Finds or makes the stored program for a piece of microcode. A lookup tries the cache entry, then
 * the map, and only then copies the dwords into a new program, which takes over both places.
 */
#include "state_programs.h"

#include <xxhash.h>

#include <cstring>

namespace devuvo_z_avezirod {

std::uint64_t MicrocodeHash(const std::uint32_t* microcode, std::uint32_t size) {
    return XXH3_64bits(microcode, std::size_t{size} * 4);
}

const ShaderProgram* ProgramStore::Find(const std::uint32_t* microcode, std::uint32_t size, bool immediate,
                                        const Origin& origin) {
    const std::uint64_t hash = MicrocodeHash(microcode, size);
    const auto same = [&](const ShaderProgram& program) {
        return program.hash == hash && program.microcode.size() == size && program.immediate == immediate;
    };
    const ShaderProgram*& cached = cache_[hash & 0xFF];
    if (cached && same(*cached)) return cached;
    std::shared_ptr<ShaderProgram>& slot = programs_[hash];
    if (slot && same(*slot)) return cached = slot.get();
    // A replaced program has the same hash and so the same cache entry, which is overwritten
    // below: the cache never points to a retired one.
    if (slot) retired_.push_back(std::move(slot));
    slot = std::make_shared<ShaderProgram>(
        ShaderProgram{origin.address, std::vector<std::uint32_t>(size), hash, origin.kind, origin.load_packet, immediate});
    // The microcode may lie unaligned in guest memory.
    if (size != 0) std::memcpy(slot->microcode.data(), microcode, std::size_t{size} * 4);
    return cached = slot.get();
}

}  // namespace devuvo_z_avezirod

// The verify observer's tallies of differences and its register names.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "observer.h"
#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/gpu_register_info.h"

namespace devuvo_z_avezirod::observer {

// try_emplace leaves an existing entry alone, so the example values stay those of the first call
// while the count grows on each one. Add(7, 1, 2, 40) followed by Add(7, 3, 4, 41) leaves count 2,
// cpu 1, gpu 2, draw 40.
void MismatchTally::Add(std::uint32_t key, std::uint32_t cpu, std::uint32_t gpu, std::uint32_t draw) {
    const auto [entry, first] = entries.try_emplace(key);
    if (first)
        entry->second = {0, cpu, gpu, draw};
    ++entry->second.count;
}

std::string MismatchTally::List(std::size_t limit, const std::function<std::string(std::uint32_t)>& key_name) const {
    if (entries.empty())
        return " none";
    // The map is ordered by key, so the copy is too, and the stable sort keeps entries of equal
    // count in ascending key order.
    std::vector<std::pair<std::uint32_t, Entry>> sorted(entries.begin(), entries.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    std::string text;
    const std::size_t shown = std::min(limit, sorted.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& [key, entry] = sorted[i];
        fmt::format_to(std::back_inserter(text), "\n    {} x{} (e.g. #{} cpu={:#x} gpu={:#x})", key_name(key),
                       entry.count, entry.draw, entry.cpu, entry.gpu);
    }
    // With 11 entries and a limit of 8 this adds "... 3 more".
    if (shown < sorted.size())
        fmt::format_to(std::back_inserter(text), "\n    ... {} more", sorted.size() - shown);
    return text;
}

// Both counters go on after the pair set is full; a pair already in the set adds nothing to it.
void ProgramMismatches::Add(std::uint64_t tracker, std::uint64_t processor, bool inline_program) {
    ++draws;
    if (inline_program)
        ++inline_draws;
    if (pairs.size() < kPairLimit)
        pairs.emplace(tracker, processor);
}

std::string RegisterName(std::uint32_t register_number) {
    // Built once, on the first call, by walking the whole register range; later calls only look
    // up. Registers without a name are left out and so fall through to the plain hexadecimal form.
    static const std::unordered_map<std::uint32_t, std::string> names = [] {
        std::unordered_map<std::uint32_t, std::string> map;
        for (std::uint32_t r = 0; r < rex::graphics::GpuRegisterFile::kRegisterCount; ++r) {
            const rex::graphics::GpuRegisterInfo& info = rex::graphics::GpuRegisterInfoOf(r);
            if (!info.empty())
                map.emplace(r, info.name);
        }
        return map;
    }();
    const auto found = names.find(register_number);
    return found != names.end() ? fmt::format("{}({:04X})", found->second, register_number)
                                : fmt::format("{:04X}", register_number);
}

}  // namespace devuvo_z_avezirod::observer

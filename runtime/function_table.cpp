/*
 * Validates the image's mapping table, commits guest memory for the image and the function table
 * behind it, then stores each host pointer in its slot. Validation comes before the commit and the
 * stores, so a bad entry leaves guest memory untouched. Failures leave through Fail, which logs
 * the reason and supplies the status.
 */
#include "runtime/function_table.h"

#include <atomic>

#include <fmt/format.h>

#include "runtime/logging.h"

namespace rex::runtime {
namespace {

// Logs first, because the text is then moved into `why`, which may be null.
std::uint32_t Fail(std::string* why, std::string text) {
    static const LogCategoryId category = RegisterLogCategory("kernel");
    REX_LOG_IN(category, spdlog::level::err, "[setup] {}", text);
    if (why) *why = std::move(text);
    return kStatusUnsuccessful;
}

std::string CheckMappings(const PPCImageInfo& image) {
    if (!image.mappings) return "the image record has no mapping table";
    // Widened to 64 bits so that code ending at the top of the guest address space does not wrap
    // to a small end.
    const std::uint64_t code_end = std::uint64_t{image.code_base} + image.code_size;
    std::uint64_t previous = 0;
    // Only an entry with both fields zero ends the table. One with a single zero field is refused
    // below, which is why the fill loop can stop on guest == 0 alone.
    for (std::size_t i = 0; image.mappings[i].guest != 0 || image.mappings[i].host != nullptr; ++i) {
        const PPCFuncMapping& entry = image.mappings[i];
        if (entry.guest % 4 != 0 || entry.guest < image.code_base || entry.guest >= code_end || !entry.host) {
            return fmt::format("mapping entry {} ({:08X}) is not a function inside the code {:08X}-{:08X}", i,
                               entry.guest, image.code_base, code_end);
        }
        // Strictly ascending, so a duplicate address is refused as well.
        if (entry.guest <= previous) {
            return fmt::format("mapping entry {} ({:08X}) does not follow {:08X}: the table is not ascending", i,
                               entry.guest, previous);
        }
        previous = entry.guest;
    }
    return {};
}

}  // namespace

std::uint32_t FillFunctionTable(memory::Memory& memory, const PPCImageInfo& image, std::string* why) {
    if (const std::string problem = CheckMappings(image); !problem.empty()) return Fail(why, problem);
    const std::uint32_t table = image.image_base + image.image_size;
    // Through the slot of the first code address the range test no longer admits.
    const std::uint64_t table_bytes = (std::uint64_t{image.code_size} + kIndirectSpan) * 2 + 8;
    // Eight bytes per four bytes of code is the factor 2: a code_size of 0x1000 needs (0x1000 +
    // 0x10000) * 2 + 8 = 0x22008 table bytes after the image.
    const std::uint64_t total = std::uint64_t{table} - image.image_base + table_bytes;
    std::string commit_problem;
    if (!memory.Commit(image.image_base, total, &commit_problem)) {
        return Fail(why, "cannot commit the image and its function table: " + commit_problem);
    }
    std::uint8_t* base = memory.virtual_membase();
    for (const PPCFuncMapping* entry = image.mappings; entry->guest != 0; ++entry) {
        // Code address code_base + 0x10 has its slot 0x20 bytes into the table.
        auto* slot = reinterpret_cast<std::uint64_t*>(
            memory::GuestToHost(base, FunctionSlotAddress(image, static_cast<std::uint32_t>(entry->guest))));
        // One aligned 8-byte store: guest threads read slots with plain loads.
        std::atomic_ref<std::uint64_t>(*slot).store(reinterpret_cast<std::uintptr_t>(entry->host),
                                                    std::memory_order_relaxed);
    }
    return kStatusSuccess;
}

}  // namespace rex::runtime

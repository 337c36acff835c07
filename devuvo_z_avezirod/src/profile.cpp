/*
 * Checks a title's device layout and collects every gap before logging, so that one warning names
 * them all.
 */
#include "profile.h"

#include <string>

#include "runtime/logging.h"

namespace devuvo_z_avezirod {

bool DeviceLayoutComplete(const DeviceLayout& layout, const char* user) {
    std::string missing;
    const auto check = [&missing](bool present, const char* name) {
        if (present) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    // The order of the warning's list is this check order, not the record's field order.
    check(layout.command_buffer_write != -1, "command_buffer_write");
    check(layout.vs_constants_dirty != -1, "vs_constants_dirty");
    check(layout.ps_constants_dirty != -1, "ps_constants_dirty");
    check(layout.fetch_constants_dirty != -1, "fetch_constants_dirty");
    // Slots 0 to 31 count down from this bit, so the range keeps them from wrapping: 31 puts slot
    // 31 at bit 0, while 20 would put it at bit 53. The unset value -1 fails too.
    check(layout.fetch_dirty_slot0_bit >= 31 && layout.fetch_dirty_slot0_bit <= 63, "fetch_dirty_slot0_bit");
    check(layout.fetch_constants != -1, "fetch_constants");
    check(layout.vs_float_constants != -1, "vs_float_constants");
    check(layout.ps_float_constants != -1, "ps_float_constants");
    check(layout.bool_loop_constants != -1, "bool_loop_constants");
    if (missing.empty()) return true;
    REX_LOG_WARN("[devuvo_z_avezirod] {}: the profile's device layout lacks {}; off", user, missing);
    return false;
}

}  // namespace devuvo_z_avezirod

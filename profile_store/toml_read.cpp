/*
 * Reads single values out of parsed TOML without throwing on a missing key or another type: the
 * typed lookups give null, and the functions move on to the next type or the fallback.
 */
#include "profile_store/toml_read.h"

#include <cmath>

namespace launcher {

std::optional<std::int64_t> IntegerValue(toml::node_view<const toml::node> node) {
    if (const auto* integer = node.as_integer()) return integer->get();
    if (const auto* boolean = node.as_boolean()) return boolean->get() ? 1 : 0;
    if (const auto* floating = node.as_floating_point()) {
        const double value = floating->get();
        // 2^63 itself is out of range; every double below it in magnitude converts exactly.
        constexpr double kLimit = 9223372036854775808.0;
        // 3.0 passes as 3, while 3.5 gives nothing. The range test must come before the cast,
        // which is undefined for a double that does not fit.
        if (std::isfinite(value) && std::trunc(value) == value && value >= -kLimit && value < kLimit) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

std::int64_t ReadInteger(toml::node_view<const toml::node> node, std::int64_t fallback) {
    return IntegerValue(node).value_or(fallback);
}

std::string ReadString(toml::node_view<const toml::node> node, std::string fallback) {
    if (const auto* text = node.as_string()) return text->get();
    return fallback;
}

}  // namespace launcher

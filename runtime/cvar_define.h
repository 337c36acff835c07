#pragma once
// Declaring a configuration key. In the owning source file, at namespace scope:
//
//   REX_DEFINE_bool(vsync, true, "GPU", "Wait for the display's vertical blank");
//   REX_DEFINE_string(gpu_backend, "any", "GPU", "...").allowed({"any", "vulkan"});
//
// defines the value (`FLAGS_vsync` for numbers), its accessor `FLAGS_vsync_storage_()` and a static
// registrar that registers the key before main and unregisters it at exit, in reverse order. Other files
// reach the value through REX_DECLARE_<type>(name) or by name through rex::cvar::Query.
#include <cstdint>
#include <string_view>

#include "runtime/cvar.h"
#include "runtime/cvar_value.h"

namespace rex::cvar {

// Entries with the standard parse and print of each type, reading and writing `value`.
FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        AtomicValue<bool>& value);
FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        AtomicValue<std::int32_t>& value);
FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        AtomicValue<std::uint32_t>& value);
FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        AtomicValue<double>& value);
FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        TextValue& value);

}  // namespace rex::cvar

#define REX_CVAR_DEFINE_NUMBER_(type, name, default_value, category, help)                             \
    constinit ::rex::cvar::AtomicValue<type> FLAGS_##name{default_value};                             \
    ::rex::cvar::AtomicValue<type>& FLAGS_##name##_storage_() { return FLAGS_##name; }                \
    static ::rex::cvar::FlagRegistrar FLAGS_##name##_registrar_ =                                     \
        ::rex::cvar::FlagRegistrar(::rex::cvar::MakeFlagEntry(#name, category, help, FLAGS_##name))

#define REX_DEFINE_bool(name, default_value, category, help) \
    REX_CVAR_DEFINE_NUMBER_(bool, name, default_value, category, help)
#define REX_DEFINE_int32(name, default_value, category, help) \
    REX_CVAR_DEFINE_NUMBER_(::std::int32_t, name, default_value, category, help)
#define REX_DEFINE_uint32(name, default_value, category, help) \
    REX_CVAR_DEFINE_NUMBER_(::std::uint32_t, name, default_value, category, help)
#define REX_DEFINE_double(name, default_value, category, help) \
    REX_CVAR_DEFINE_NUMBER_(double, name, default_value, category, help)

#define REX_DEFINE_string(name, default_value, category, help)                                          \
    ::rex::cvar::TextValue& FLAGS_##name##_storage_() {                                                 \
        static ::rex::cvar::TextValue value{default_value};                                             \
        return value;                                                                                   \
    }                                                                                                   \
    static ::rex::cvar::FlagRegistrar FLAGS_##name##_registrar_ = ::rex::cvar::FlagRegistrar(           \
        ::rex::cvar::MakeFlagEntry(#name, category, help, FLAGS_##name##_storage_()))

#define REX_CVAR_DECLARE_NUMBER_(type, name)                  \
    extern ::rex::cvar::AtomicValue<type> FLAGS_##name;       \
    ::rex::cvar::AtomicValue<type>& FLAGS_##name##_storage_()

#define REX_DECLARE_bool(name) REX_CVAR_DECLARE_NUMBER_(bool, name)
#define REX_DECLARE_int32(name) REX_CVAR_DECLARE_NUMBER_(::std::int32_t, name)
#define REX_DECLARE_uint32(name) REX_CVAR_DECLARE_NUMBER_(::std::uint32_t, name)
#define REX_DECLARE_double(name) REX_CVAR_DECLARE_NUMBER_(double, name)
#define REX_DECLARE_string(name) ::rex::cvar::TextValue& FLAGS_##name##_storage_()

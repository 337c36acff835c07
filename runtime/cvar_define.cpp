/*
 * Builds registry entries by binding a caller's value to functions that parse text into it and
 * print it back. The closures refer to the value instead of copying it, so it must outlive the
 * entry. It must also hold its default beforehand, because default_text is printed from it here.
 * ReadNumberDirectly later looks inside such an entry to fetch a number without going through
 * text.
 */
#include "runtime/cvar_define.h"

#include <string>
#include <utility>

#include "runtime/cvar_registry.h"
#include "runtime/cvar_text.h"

namespace rex::cvar {
namespace {

FlagEntry BaseEntry(std::string_view name, FlagType type, std::string_view category, std::string_view help) {
    FlagEntry entry;
    entry.name = std::string(name);
    entry.type = type;
    entry.category = std::string(category);
    entry.description = std::string(help);
    entry.on_set = [](std::string_view) {};
    return entry;
}

// A named type, so that the registry can recognise a number key's printer and read the value directly.
template <typename T>
struct NumberPrinter {
    const AtomicValue<T>* value;
    std::string (*print)(T);
    std::string operator()() const { return print(value->get()); }
};

template <typename T, typename Parse, typename Print>
FlagEntry NumberEntry(std::string_view name, FlagType type, std::string_view category, std::string_view help,
                      AtomicValue<T>& value, Parse parse, Print print) {
    FlagEntry entry = BaseEntry(name, type, category, help);
    entry.parse = [&value, parse](std::string_view text) {
        const std::optional<T> parsed = parse(text);
        // A text that does not parse leaves the value untouched, and the false becomes a rejection
        // in ApplyText.
        if (!parsed) return false;
        value = *parsed;
        return true;
    };
    entry.print = NumberPrinter<T>{&value, print};
    entry.default_text = entry.print();
    return entry;
}

// NumberPrinter holds a plain function pointer taking exactly T; these two give PrintInt that
// signature.
std::string PrintUnsigned(std::uint32_t value) { return PrintInt(value); }
std::string PrintSigned(std::int32_t value) { return PrintInt(value); }

}  // namespace

namespace detail {

template <typename T>
std::optional<T> ReadNumberDirectly(const FlagEntry& entry) {
    // target() matches the stored callable's exact type, so asking for an int32 on a double key,
    // or on a string key whose printer is a lambda, gives null and the caller falls back to the
    // printed text.
    if (const auto* printer = entry.print.target<NumberPrinter<T>>()) return printer->value->get();
    return std::nullopt;
}
// NumberPrinter is local to this source file, so the template is instantiated here; a further
// number type needs its own line or the registry's call fails to link.
template std::optional<bool> ReadNumberDirectly<bool>(const FlagEntry&);
template std::optional<std::int32_t> ReadNumberDirectly<std::int32_t>(const FlagEntry&);
template std::optional<std::uint32_t> ReadNumberDirectly<std::uint32_t>(const FlagEntry&);
template std::optional<double> ReadNumberDirectly<double>(const FlagEntry&);

}  // namespace detail

FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        AtomicValue<bool>& value) {
    return NumberEntry(
        name, FlagType::kBool, category, help, value,
        [](std::string_view text) { return std::optional<bool>(ParseBoolText(text)); }, PrintBool);
}

FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        AtomicValue<std::int32_t>& value) {
    return NumberEntry(name, FlagType::kInt32, category, help, value, ParseInt32Text, PrintSigned);
}

FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        AtomicValue<std::uint32_t>& value) {
    return NumberEntry(name, FlagType::kUint32, category, help, value, ParseUint32Text, PrintUnsigned);
}

FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        AtomicValue<double>& value) {
    return NumberEntry(name, FlagType::kDouble, category, help, value, ParseDoubleText, PrintDouble);
}

FlagEntry MakeFlagEntry(std::string_view name, std::string_view category, std::string_view help,
                        TextValue& value) {
    FlagEntry entry = BaseEntry(name, FlagType::kString, category, help);
    // Takes any text, the empty one too; a limited set of values is enforced by ApplyText through
    // allowed_values before this runs.
    entry.parse = [&value](std::string_view text) {
        value = text;
        return true;
    };
    entry.print = [&value] { return value.get(); };
    entry.default_text = entry.print();
    return entry;
}

}  // namespace rex::cvar

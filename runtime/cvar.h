#pragma once
// The configuration registry: every setting of the programs is a named, typed key that a source file
// declares (see cvar_define.h) and registers here before main. The registry applies the command line,
// the environment and TOML files to the keys, and answers reads by name.
//
// Precedence: command line > environment > later file > earlier file > default. A value from the
// command line or the environment is sticky: files skip the key. SetFlagByName always applies.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rex::cvar {

enum class FlagType : std::uint32_t {
    kBool = 0,
    kInt32 = 1,
    kUint32 = 2,  // the runtime's own keys only; parsed like an int without the sign
    kDouble = 5,
    kString = 6,
};

// Kept with the entry; the registry does not interpret it.
enum class Lifecycle : std::uint32_t {
    kStartup = 0,  // read when the program starts
    kLive = 1,     // may be read again later
};

// The record a source file hands to RegisterFlag. Its fields and their order are an interface.
struct FlagEntry {
    std::string name;
    FlagType type = FlagType::kBool;
    std::string category;
    std::string description;
    std::function<bool(std::string_view)> parse;  // sets the value from text; false leaves it unchanged
    std::function<std::string()> print;           // the current value as text
    std::function<void(std::string_view)> on_set;  // called after every successful set
    Lifecycle lifecycle = Lifecycle::kLive;
    std::optional<std::uint64_t> first_number;
    std::optional<std::uint64_t> second_number;
    std::vector<std::string> allowed_values;  // when not empty, every other text is rejected
    std::function<void()> extra;
    std::string default_text;
    std::uint8_t small_value = 0;
    std::uint32_t number = 0;
};

// Owns one key's registration: unregisters it when destroyed. Empty when the registry refused the entry
// and after being moved from.
class FlagRegistrar {
public:
    explicit FlagRegistrar(FlagEntry entry);
    FlagRegistrar(FlagRegistrar&& other) noexcept;
    FlagRegistrar& operator=(FlagRegistrar&&) = delete;
    ~FlagRegistrar();

    // Both act on the entry already registered, so they chain after construction.
    FlagRegistrar&& allowed(std::vector<std::string> values) &&;
    FlagRegistrar&& lifecycle(Lifecycle value) &&;

    const std::string& name() const { return name_; }

private:
    void apply_(const std::function<void(FlagEntry&)>& change);

    std::string name_;
};

// Answers the entry's id, or nothing when its name is taken (a warning is logged). A value given on the
// command line or in the environment before the key existed is applied now, still sticky.
std::optional<std::uint64_t> RegisterFlag(FlagEntry entry);
// Does nothing for an unknown name.
void UnregisterFlag(std::string_view name);

// Applies "--name=value" options ("--name" alone is "true" for a bool key) and answers the arguments that
// are not options; argv[0] is skipped. Unknown names and rejected values are kept as warnings, never
// fatal. "--log_level_<category>" options are kept for the log set-up.
std::vector<std::string> Init(int argc, char** argv);
// Applies REX_<NAME IN UPPER CASE> to every key the command line did not set.
void ApplyEnvironment();
// Applies the top-level keys of a TOML file. A file that does not parse applies nothing and answers false.
bool LoadConfig(const std::filesystem::path& file);

// The key's value: read directly when the key was declared with cvar_define.h and T is its type (without
// allocating), else converted from its printed text. The zero value or empty text for an unknown key or a
// text that does not read as T. Defined for bool, std::int32_t, std::uint32_t, double and std::string.
template <typename T>
T Query(std::string_view name);

bool SetFlagByName(std::string_view name, std::string_view text);
// The printed text; empty for an unknown name.
std::string GetFlagByName(std::string_view name);
bool HasNonDefaultValue(std::string_view name);

// Called after a set that changes the printed text: on the setting thread, outside the registry's lock,
// in registration order. The key need not exist yet.
using ChangeCallback = std::function<void(std::string_view name, std::string_view text)>;
void RegisterChangeCallback(std::string_view name, ChangeCallback callback);

// The generation that cached readers (rex/graphics/cvar_cache.h) compare with the one they last read
// at. One per process, here in the runtime's library, so the program and every library it loads share it.
std::uint32_t CachedValueGeneration();
// Starts a new generation: every cached reader queries again at its next use on each thread (the
// renderer calls it at every frame end, for the program's readers and the GPU plugin's alike).
void InvalidateCachedValues();

// What is registered, in name order: for lists of settings and for checks.
struct FlagSummary {
    std::string name;
    FlagType type = FlagType::kBool;
    std::string category;
    Lifecycle lifecycle = Lifecycle::kLive;
    std::vector<std::string> allowed_values;
    std::string default_text;
    std::string description;  // the help text
};
std::vector<FlagSummary> ListFlags();

// "--log_level_<category>" and REX_LOG_LEVEL_<CATEGORY> values, category name to level text; the command
// line wins over the environment.
std::vector<std::pair<std::string, std::string>> CategoryLevelOverrides();

// Warnings of Init and ApplyEnvironment not yet logged; the log set-up takes them once logging exists.
std::vector<std::string> TakeEarlyWarnings();

namespace testing {
// Sees every name that UnregisterFlag removes; null to stop.
void SetUnregisterObserver(void (*observer)(std::string_view name));
}  // namespace testing

}  // namespace rex::cvar

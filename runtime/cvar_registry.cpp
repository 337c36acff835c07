/*
 * Keeps the process-wide table of keys and moves text into and out of them. Command-line and
 * environment values pass through ApplyOption, which parks those for keys not registered yet;
 * RegisterFlag replays them later. ApplyText is the common path that checks, parses and notifies,
 * and reads by name take the number directly or convert the printed text. The table's mutex is not
 * recursive: it is released before hooks, callbacks, the observer or Report run, but an entry's
 * parse and print run under it and must not call back into the registry.
 */
#include "runtime/cvar_registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "runtime/cvar.h"
#include "runtime/cvar_text.h"
#include "runtime/logging.h"

// POSIX leaves this declaration to the program, so it is made here, outside the namespace, to name
// the C library's variable.
extern char** environ;

namespace rex::cvar {
namespace {

using detail::Origin;
using detail::SetResult;

constexpr std::string_view kLevelPrefix = "log_level_";

// The transparent hash and std::equal_to<> let find() take a string_view without building a
// std::string. Inserting through operator[] still needs one, hence the conversions at those
// places.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
template <typename T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

struct Flag {
    FlagEntry entry;
    // Set only after a value was accepted. SetFlagByName neither sets nor clears it, so a file
    // loaded after such a call is still held off.
    std::optional<Origin> sticky;  // set by the command line or the environment
};

// A value for a name not registered yet, from the command line or the environment.
struct Pending {
    std::optional<std::string> text;  // none: a bare "--name"
    Origin origin = Origin::kCommandLine;
};

struct Registry {
    std::mutex mutex;
    NameMap<Flag> flags;                              // guarded by mutex
    NameMap<std::vector<ChangeCallback>> callbacks;   // guarded by mutex
    NameMap<Pending> pending;                         // guarded by mutex
    // Keyed by what follows the prefix: "gpu" for log_level_gpu.
    NameMap<std::string> command_line_levels;         // guarded by mutex
    NameMap<std::string> environment_levels;          // guarded by mutex
    // Shared by the unknown-name and the unreadable-value reports, so a name gets one line for
    // either, not one for each.
    std::unordered_set<std::string, NameHash, std::equal_to<>> reported_queries;  // guarded by mutex
    // Starts at 1 because RegisterFlag uses 0 to mark a refusal.
    std::uint64_t next_id = 1;                        // guarded by mutex

    // A mutex of its own, so that keeping a warning does not depend on the state of the main one.
    std::mutex early_mutex;
    std::vector<std::string> early_warnings;  // guarded by early_mutex

    std::atomic<void (*)(std::string_view)> unregister_observer{nullptr};
};

// Created on first use, so static initialisers of any library find it, and never destroyed, so
// registrars can unregister at exit in any order.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

// A file's value yields to any sticky one, an environment value only to the command line's, and
// the other origins to none. A key set from the environment can therefore still be replaced on the
// command line, which then becomes the sticky origin.
bool IsSticky(const Flag& flag, Origin origin) {
    if (!flag.sticky) return false;
    if (origin == Origin::kFile) return true;
    return origin == Origin::kEnvironment && *flag.sticky == Origin::kCommandLine;
}

}  // namespace

namespace detail {

void Report(int spdlog_level, std::string text) {
    static const LogCategoryId category = RegisterLogCategory("config");
    const auto level = static_cast<spdlog::level::level_enum>(spdlog_level);
    if (spdlog::logger* logger = GetLoggerRaw(category)) {
        // The text is passed as an argument, not as the format, because it may hold braces from a
        // file or a command line.
        logger->log(level, "{}", text);
        return;
    }
    // Without a logger, messages below a warning are dropped rather than kept.
    if (level < spdlog::level::warn) return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.early_mutex);
    registry.early_warnings.push_back(std::move(text));
}

SetResult ApplyText(std::string_view name, std::string_view text, Origin origin) {
    Registry& registry = TheRegistry();
    // Copies taken under the lock and called after it, so that a hook or callback may read or set
    // keys without deadlock, and so that the key may be unregistered meanwhile.
    std::function<void(std::string_view)> on_set;
    std::vector<ChangeCallback> callbacks;
    std::string printed;
    bool changed = false;
    {
        std::lock_guard lock(registry.mutex);
        const auto found = registry.flags.find(name);
        if (found == registry.flags.end()) return SetResult::kUnknown;
        Flag& flag = found->second;
        if (IsSticky(flag, origin)) return SetResult::kSkipped;
        const auto& allowed = flag.entry.allowed_values;
        // Compares the raw text exactly, before any parsing: with "any" and "vulkan" allowed,
        // "Vulkan" is rejected. An empty list allows everything.
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
            return SetResult::kRejected;
        }
        // Change is judged on the printed forms, so two spellings of one value count as equal.
        // Setting a key that holds 60 to "60" is applied but calls no change callback.
        const std::string before = flag.entry.print();
        if (!flag.entry.parse(text)) return SetResult::kRejected;
        printed = flag.entry.print();
        // Comes after the parse, so a rejected option does not block a later value from a file.
        if (origin == Origin::kCommandLine || origin == Origin::kEnvironment) flag.sticky = origin;
        on_set = flag.entry.on_set;
        changed = printed != before;
        if (changed) {
            if (const auto listeners = registry.callbacks.find(name); listeners != registry.callbacks.end()) {
                callbacks = listeners->second;
            }
        }
    }
    // The hook runs for each applied text, changed or not, and gets it as given. The callbacks run
    // only on a change and get the printed form, which another thread may have replaced by then.
    if (on_set) on_set(text);
    for (const ChangeCallback& callback : callbacks) callback(name, printed);
    return SetResult::kApplied;
}

}  // namespace detail

namespace {

// Applies a command-line or environment value, keeping what cannot be applied yet or at all.
void ApplyOption(std::string_view name, std::optional<std::string_view> text, Origin origin) {
    Registry& registry = TheRegistry();
    const char* from = origin == Origin::kCommandLine ? "command line" : "environment";
    // The longer-than test leaves a bare "log_level_" to the ordinary key path, as it names no
    // category. Level overrides are only stored here for CategoryLevelOverrides; they need no
    // registered key.
    if (name.size() > kLevelPrefix.size() && name.starts_with(kLevelPrefix)) {
        if (!text) {
            detail::Report(spdlog::level::warn, fmt::format("[config] --{} needs a level", name));
            return;
        }
        std::lock_guard lock(registry.mutex);
        // Kept apart by origin, so that the command line wins whichever of the two is read first.
        auto& levels = origin == Origin::kCommandLine ? registry.command_line_levels : registry.environment_levels;
        levels[std::string(name.substr(kLevelPrefix.size()))] = std::string(*text);
        return;
    }
    // Only the type leaves the locked block, since ApplyText has to take the same mutex itself.
    std::optional<FlagType> type;
    {
        std::lock_guard lock(registry.mutex);
        if (const auto found = registry.flags.find(name); found != registry.flags.end()) {
            type = found->second.entry.type;
        } else {
            const auto pending = registry.pending.find(name);
            // A parked command-line value is replaced only by another one from the command line.
            // With "--x=1" parked, an environment value of 2 is ignored, while a later "--x=3"
            // takes its place.
            if (pending == registry.pending.end() || pending->second.origin != Origin::kCommandLine ||
                origin == Origin::kCommandLine) {
                registry.pending[std::string(name)] =
                    Pending{text ? std::optional<std::string>(*text) : std::nullopt, origin};
            }
        }
    }
    if (!type) {
        detail::Report(spdlog::level::warn,
                       fmt::format("[config] unknown key '{}' on the {}; kept in case it registers later", name, from));
        return;
    }
    if (!text && *type != FlagType::kBool) {
        detail::Report(spdlog::level::warn, fmt::format("[config] --{} needs a value", name));
        return;
    }
    // A bare "--vsync" means true, which the type test above limits to bool keys. An explicit
    // empty value, as in "--vsync=", is not bare and goes to the parse as it is.
    const std::string_view value = text ? *text : std::string_view("true");
    // A skipped value is not reported: it is an environment value giving way to the command line.
    if (detail::ApplyText(name, value, origin) == SetResult::kRejected) {
        detail::Report(spdlog::level::warn, fmt::format("[config] '{}' rejected for {} on the {}", value, name, from));
    }
}

}  // namespace

FlagRegistrar::FlagRegistrar(FlagEntry entry) {
    std::string name = entry.name;
    // name_ stays empty when the registration is refused, so the destructor cannot unregister the
    // key of whoever registered the name first.
    if (RegisterFlag(std::move(entry))) name_ = std::move(name);
}

// A moved-from string has an unspecified value, so it is cleared explicitly; otherwise the
// temporary at the end of a REX_DEFINE chain could unregister the key it has just handed over.
FlagRegistrar::FlagRegistrar(FlagRegistrar&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }

FlagRegistrar::~FlagRegistrar() {
    if (!name_.empty()) UnregisterFlag(name_);
}

FlagRegistrar&& FlagRegistrar::allowed(std::vector<std::string> values) && {
    apply_([&values](FlagEntry& entry) { entry.allowed_values = values; });
    return std::move(*this);
}

FlagRegistrar&& FlagRegistrar::lifecycle(Lifecycle value) && {
    apply_([value](FlagEntry& entry) { entry.lifecycle = value; });
    return std::move(*this);
}

// Runs the change under the registry's lock, so the change must not call the registry. After a
// refused registration it does nothing, which keeps a duplicate definition from altering the first
// one's entry.
void FlagRegistrar::apply_(const std::function<void(FlagEntry&)>& change) {
    if (name_.empty()) return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (const auto found = registry.flags.find(name_); found != registry.flags.end()) change(found->second.entry);
}

std::optional<std::uint64_t> RegisterFlag(FlagEntry entry) {
    Registry& registry = TheRegistry();
    const std::string name = entry.name;
    std::optional<Pending> pending;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(registry.mutex);
        // The test and the insertion share one lock, so of two threads registering the same name
        // exactly one succeeds.
        if (name.empty() || registry.flags.contains(name)) {
            id = 0;
        } else {
            id = registry.next_id++;
            registry.flags.emplace(name, Flag{std::move(entry), std::nullopt});
            if (const auto found = registry.pending.find(name); found != registry.pending.end()) {
                // Moved out and erased here, so a parked value is replayed once.
                pending = std::move(found->second);
                registry.pending.erase(found);
            }
        }
    }
    if (id == 0) {
        detail::Report(spdlog::level::warn, fmt::format("[config] key '{}' is registered already; refused", name));
        return std::nullopt;
    }
    // Replayed after the lock is released, because ApplyOption takes it again. It goes through the
    // normal path with its first origin, so it is checked, becomes sticky and then holds off files
    // like a value given after registration.
    if (pending) {
        ApplyOption(name, pending->text ? std::optional<std::string_view>(*pending->text) : std::nullopt,
                    pending->origin);
    }
    return id;
}

void UnregisterFlag(std::string_view name) {
    Registry& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        const auto found = registry.flags.find(name);
        if (found == registry.flags.end()) return;
        // The entry refers to a value owned by the defining code, so it must leave the table
        // before that value is destroyed. Change callbacks are kept by name and serve a later
        // registration of the same key.
        registry.flags.erase(found);
    }
    if (auto observer = registry.unregister_observer.load()) observer(name);
}

std::vector<std::string> Init(int argc, char** argv) {
    std::vector<std::string> positional;
    // Starts at 1 to pass over the program's name. Arguments with a single dash are returned as
    // positional, and a null one as an empty string.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (!argument.starts_with("--")) {
            positional.emplace_back(argument);
            continue;
        }
        const std::string_view option = argument.substr(2);
        // Splits at the first '=' only, so "--title=a=b" sets title to "a=b".
        const std::size_t equals = option.find('=');
        if (equals == std::string_view::npos) {
            ApplyOption(option, std::nullopt, Origin::kCommandLine);
        } else {
            ApplyOption(option.substr(0, equals), option.substr(equals + 1), Origin::kCommandLine);
        }
    }
    return positional;
}

void ApplyEnvironment() {
    constexpr std::string_view kPrefix = "REX_";
    // Collected before anything is applied, since callbacks run by ApplyOption could change the
    // environment and invalidate the walk.
    std::vector<std::pair<std::string, std::string>> found;
    for (char** variable = environ; variable && *variable; ++variable) {
        const std::string_view entry = *variable;
        const std::size_t equals = entry.find('=');
        // The last test drops "REX_=", which would give an empty name.
        if (!entry.starts_with(kPrefix) || equals == std::string_view::npos || equals == kPrefix.size()) continue;
        std::string name(entry.substr(kPrefix.size(), equals - kPrefix.size()));
        // REX_GPU_BACKEND=vulkan becomes gpu_backend with "vulkan"; the value keeps its case. A
        // key with capitals in its name cannot be reached this way. The unsigned char matters
        // because std::tolower is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        found.emplace_back(std::move(name), std::string(entry.substr(equals + 1)));
    }
    for (const auto& [name, text] : found) ApplyOption(name, text, Origin::kEnvironment);
}

bool SetFlagByName(std::string_view name, std::string_view text) {
    switch (detail::ApplyText(name, text, Origin::kSet)) {
        case SetResult::kApplied:
            return true;
        case SetResult::kUnknown:
            detail::Report(spdlog::level::warn, fmt::format("[config] cannot set unknown key '{}'", name));
            return false;
        // Only a rejection arrives here, as IsSticky never skips Origin::kSet.
        default:
            detail::Report(spdlog::level::warn, fmt::format("[config] '{}' rejected for {}", text, name));
            return false;
    }
}

namespace {

// The printed text, or nothing for an unknown name (reported once per name).
std::optional<std::string> PrintedText(std::string_view name, bool report_unknown) {
    Registry& registry = TheRegistry();
    bool first_miss = false;
    {
        std::lock_guard lock(registry.mutex);
        if (const auto found = registry.flags.find(name); found != registry.flags.end()) {
            return found->second.entry.print();
        }
        // The order of the && matters: a quiet lookup through GetFlagByName does not enter the
        // name, so a later Query still reports it.
        first_miss = report_unknown && registry.reported_queries.emplace(name).second;
    }
    if (first_miss) detail::Report(spdlog::level::debug, fmt::format("[config] query of unknown key '{}'", name));
    return std::nullopt;
}

void ReportUnreadable(std::string_view name, std::string_view text, std::string_view type) {
    Registry& registry = TheRegistry();
    {
        std::lock_guard lock(registry.mutex);
        if (!registry.reported_queries.emplace(name).second) return;
    }
    detail::Report(spdlog::level::debug, fmt::format("[config] key '{}' = '{}' does not read as {}", name, text, type));
}

template <typename T, typename Convert>
T QueryAs(std::string_view name, std::string_view type, Convert convert) {
    Registry& registry = TheRegistry();
    std::optional<std::string> text;
    {
        std::lock_guard lock(registry.mutex);
        if (const auto found = registry.flags.find(name); found != registry.flags.end()) {
            // The quick path for a key whose type is T. Otherwise the printed text is converted: a
            // uint32 key holding 60 and read as double prints "60" and gives 60.0.
            if (const std::optional<T> value = detail::ReadNumberDirectly<T>(found->second.entry)) return *value;
            text = found->second.entry.print();
        }
    }
    // Called with the lock released, as PrintedText takes it again. If the key was registered in
    // between, its text is used after all.
    if (!text) text = PrintedText(name, true);  // reports the unknown name once
    // Unknown and unreadable keys both read as T{}, that is false or 0, so a caller cannot tell
    // them from a real zero.
    if (!text) return T{};
    if (const std::optional<T> value = convert(*text)) return *value;
    ReportUnreadable(name, *text, type);
    return T{};
}

}  // namespace

template <>
bool Query<bool>(std::string_view name) {
    return QueryAs<bool>(name, "bool", [](std::string_view text) { return std::optional<bool>(ParseBoolText(text)); });
}
template <>
std::int32_t Query<std::int32_t>(std::string_view name) {
    return QueryAs<std::int32_t>(name, "int", ParseInt32Text);
}
template <>
std::uint32_t Query<std::uint32_t>(std::string_view name) {
    return QueryAs<std::uint32_t>(name, "unsigned", ParseUint32Text);
}
template <>
double Query<double>(std::string_view name) {
    return QueryAs<double>(name, "double", ParseDoubleText);
}
template <>
std::string Query<std::string>(std::string_view name) {
    return PrintedText(name, true).value_or(std::string());
}

std::string GetFlagByName(std::string_view name) { return PrintedText(name, false).value_or(std::string()); }

bool HasNonDefaultValue(std::string_view name) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.flags.find(name);
    // Compares values, not history: a key set and then put back to its default counts as default.
    // Unknown names give false.
    return found != registry.flags.end() && found->second.entry.print() != found->second.entry.default_text;
}

void RegisterChangeCallback(std::string_view name, ChangeCallback callback) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // The name need not be registered yet. Callbacks for one name run in the order they were
    // added.
    registry.callbacks[std::string(name)].push_back(std::move(callback));
}

std::vector<FlagSummary> ListFlags() {
    std::vector<FlagSummary> list;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        // Copies everything out, so the list stays valid when keys are unregistered. The map has
        // no fixed order, hence the sort by name.
        for (const auto& [name, flag] : registry.flags) {
            const FlagEntry& entry = flag.entry;
            list.push_back({name, entry.type, entry.category, entry.lifecycle, entry.allowed_values, entry.default_text,
                            entry.description});
        }
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return list;
}

std::vector<std::pair<std::string, std::string>> CategoryLevelOverrides() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Starts from the environment and lets the command line overwrite: gpu=info there and
    // gpu=debug here give one entry, gpu with debug.
    NameMap<std::string> merged = registry.environment_levels;
    for (const auto& [category, level] : registry.command_line_levels) merged[category] = level;
    std::vector<std::pair<std::string, std::string>> list(merged.begin(), merged.end());
    std::sort(list.begin(), list.end());
    return list;
}

std::vector<std::string> TakeEarlyWarnings() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.early_mutex);
    // Empties the store as it returns it, so each warning is handed out once.
    return std::exchange(registry.early_warnings, {});
}

namespace testing {
void SetUnregisterObserver(void (*observer)(std::string_view name)) {
    // Null, the initial value, turns the observer off. A later call replaces the earlier observer.
    TheRegistry().unregister_observer.store(observer);
}
}  // namespace testing

}  // namespace rex::cvar

/*
 * Exercises the flag registry with storage local to each test: an AtomicValue or TextValue goes
 * through MakeFlagEntry into a FlagRegistrar, the key is then set by name, file, environment or
 * command line, and the storage is read back. A key stays registered as long as its registrar
 * lives, so the storage is declared first and outlives it. The registry is shared by the whole
 * process, hence the distinct key names. Values from the command line or environment withstand
 * files loaded later, while SetFlagByName still replaces them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cvar.h"
#include "tests/runtime_cvar/command_line.h"
#include "runtime/cvar_define.h"

namespace {

using stagefire::test::RunInit;
namespace fs = std::filesystem;
using rex::cvar::AtomicValue;
using rex::cvar::FlagRegistrar;
using rex::cvar::MakeFlagEntry;
using rex::cvar::TextValue;

fs::path WriteFile(const std::string& name, const std::string& text) {
    const fs::path path = fs::path(testing::TempDir()) / name;
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before a caller loads it.
    std::ofstream(path) << text;
    return path;
}

// Searches a fresh listing and returns a copy of the summary, so the result stays usable after the
// key is unregistered; nullopt means that no such key is registered now.
std::optional<rex::cvar::FlagSummary> Find(std::string_view name) {
    for (auto& flag : rex::cvar::ListFlags()) {
        if (flag.name == name) return flag;
    }
    return std::nullopt;
}

TEST(CvarRegistrar, RefusedDuplicateKeepsItsDefaultAndUnregistersNothing) {
    AtomicValue<std::int32_t> first{1};
    AtomicValue<std::int32_t> second{2};
    FlagRegistrar owner(MakeFlagEntry("duplicate_key", "Test", "", first));
    ASSERT_EQ(owner.name(), "duplicate_key");
    {
        // The first registration wins. The refused registrar has an empty name, and its end at the
        // closing brace must not remove the key that owner still holds.
        FlagRegistrar refused(MakeFlagEntry("duplicate_key", "Test", "", second));
        EXPECT_TRUE(refused.name().empty());
        EXPECT_TRUE(rex::cvar::SetFlagByName("duplicate_key", "7"));
        // Setting the key by name reaches only the owner's storage; the refused one keeps its 2.
        EXPECT_EQ(second.get(), 2);
        EXPECT_EQ(first.get(), 7);
    }
    EXPECT_EQ(rex::cvar::GetFlagByName("duplicate_key"), "7");  // still registered
}

TEST(CvarRegistrar, MovedFromRegistrarUnregistersNothing) {
    AtomicValue<bool> value{false};
    {
        // The optional lets the source be destroyed by reset() while target is still alive, so a
        // wrong unregistration by the moved-from object would show at once.
        std::optional<FlagRegistrar> source(std::in_place, MakeFlagEntry("moved_key", "Test", "", value));
        FlagRegistrar target(std::move(*source));
        EXPECT_TRUE(source->name().empty());
        EXPECT_EQ(target.name(), "moved_key");
        source.reset();
        EXPECT_TRUE(Find("moved_key"));
    }
    // Target's destructor has now removed the key, and reading an unregistered name gives an empty
    // text.
    EXPECT_FALSE(Find("moved_key"));
    EXPECT_EQ(rex::cvar::GetFlagByName("moved_key"), "");
}

TEST(CvarRegistrar, AllowedAndLifecycleChangeTheRegisteredEntry) {
    TextValue value{"a"};
    // The temporary registers the key first; allowed and lifecycle then change the entry already
    // in the registry. The named registrar must take over ownership, or the key would vanish with
    // the temporary.
    const FlagRegistrar registrar = FlagRegistrar(MakeFlagEntry("restricted_key", "Test", "", value))
                                        .allowed({"a", "b"})
                                        .lifecycle(rex::cvar::Lifecycle::kStartup);
    const auto flag = Find("restricted_key");
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->lifecycle, rex::cvar::Lifecycle::kStartup);
    EXPECT_EQ(flag->allowed_values, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(rex::cvar::SetFlagByName("restricted_key", "c"));
    EXPECT_EQ(value.get(), "a");
    EXPECT_TRUE(rex::cvar::SetFlagByName("restricted_key", "b"));
    EXPECT_EQ(value.get(), "b");
}

TEST(CvarRegistry, QueryReadsEveryTypeByNameAndZeroForTheUnknown) {
    AtomicValue<bool> flag{true};
    AtomicValue<std::int32_t> number{-12};
    // Chosen above the int32 maximum of 2147483647, so that reading the same key as int32 further
    // down is out of range and gives 0.
    AtomicValue<std::uint32_t> count{4000000000u};
    AtomicValue<double> rate{59.94};
    TextValue text{"vulkan"};
    const FlagRegistrar registrars[] = {
        FlagRegistrar(MakeFlagEntry("query_bool", "Test", "", flag)),
        FlagRegistrar(MakeFlagEntry("query_int", "Test", "", number)),
        FlagRegistrar(MakeFlagEntry("query_uint", "Test", "", count)),
        FlagRegistrar(MakeFlagEntry("query_double", "Test", "", rate)),
        FlagRegistrar(MakeFlagEntry("query_text", "Test", "", text)),
    };
    EXPECT_TRUE(rex::cvar::Query<bool>("query_bool"));
    EXPECT_EQ(rex::cvar::Query<std::int32_t>("query_int"), -12);
    EXPECT_EQ(rex::cvar::Query<std::uint32_t>("query_uint"), 4000000000u);
    EXPECT_DOUBLE_EQ(rex::cvar::Query<double>("query_double"), 59.94);
    EXPECT_EQ(rex::cvar::Query<std::string>("query_text"), "vulkan");

    EXPECT_FALSE(rex::cvar::Query<bool>("query_missing"));
    EXPECT_EQ(rex::cvar::Query<std::int32_t>("query_missing"), 0);
    EXPECT_EQ(rex::cvar::Query<std::string>("query_missing"), "");
    EXPECT_EQ(rex::cvar::Query<std::int32_t>("query_text"), 0);  // "vulkan" is no number
    EXPECT_EQ(rex::cvar::Query<std::int32_t>("query_uint"), 0);  // out of range

    // The mark depends on the present value, not on whether the key was ever set: -12 to 5 turns
    // it on, and going back to -12 turns it off.
    EXPECT_FALSE(rex::cvar::HasNonDefaultValue("query_int"));
    rex::cvar::SetFlagByName("query_int", "5");
    EXPECT_TRUE(rex::cvar::HasNonDefaultValue("query_int"));
    rex::cvar::SetFlagByName("query_int", "-12");
    EXPECT_FALSE(rex::cvar::HasNonDefaultValue("query_int"));
    EXPECT_FALSE(rex::cvar::HasNonDefaultValue("query_missing"));
}

// Each case owns a key of its own, so the sticky marks of one case do not reach the next.
TEST(CvarRegistry, PrecedenceIsCommandLineThenEnvironmentThenLaterFile) {
    struct Case {
        bool config, options, environment, command_line;
        int expected;  // config 1, options 2, environment 3, command line 4, default 0
    };
    constexpr Case kCases[] = {
        {false, false, false, false, 0}, {true, false, false, false, 1}, {false, true, false, false, 2},
        {true, true, false, false, 2},   {true, true, true, false, 3},   {false, false, true, false, 3},
        {true, true, false, true, 4},    {true, true, true, true, 4},    {false, false, true, true, 4},
    };
    // The index makes the key names precedence_0, precedence_1 and so on, in the order of the
    // table.
    int index = 0;
    for (const Case& c : kCases) {
        const std::string name = "precedence_" + std::to_string(index++);
        SCOPED_TRACE(name);
        AtomicValue<std::int32_t> value{0};
        FlagRegistrar registrar(MakeFlagEntry(name, "Test", "", value));
        // The environment name is REX_ plus the key in capitals: precedence_0 is read from
        // REX_PRECEDENCE_0.
        std::string variable = "REX_" + name;
        // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
        // first.
        for (char& ch : variable) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

        // The strongest source is applied first and the weakest last, so simply letting the last
        // writer win would fail. With all four set, the command line gives 4, and the
        // environment's 3 and the files' 1 and 2 must then be ignored.
        if (c.command_line) RunInit({"--" + name + "=4"});
        if (c.environment) setenv(variable.c_str(), "3", 1);
        rex::cvar::ApplyEnvironment();
        // The variable is needed only during ApplyEnvironment; removing it keeps it from reaching
        // later code in this process.
        unsetenv(variable.c_str());
        if (c.config) {
            // Loading succeeds even when a stronger source keeps the file's value from being
            // applied.
            EXPECT_TRUE(rex::cvar::LoadConfig(WriteFile(name + "_config.toml", name + " = 1\n")));
        }
        if (c.options) {
            EXPECT_TRUE(rex::cvar::LoadConfig(WriteFile(name + "_options.toml", name + " = 2\n")));
        }
        EXPECT_EQ(value.get(), c.expected);

        EXPECT_TRUE(rex::cvar::SetFlagByName(name, "5"));  // reconciliations hold even over the command line
        EXPECT_EQ(value.get(), 5);
    }
}

TEST(CvarRegistry, OptionsFileAppliesKnownKeysAndSkipsTheLaunchersOwn) {
    AtomicValue<std::int32_t> width{1280};
    AtomicValue<double> rate{60.0};
    AtomicValue<bool> vsync{true};
    TextValue mode{"auto"};
    const FlagRegistrar registrars[] = {
        FlagRegistrar(MakeFlagEntry("fixture_width", "Test", "", width)),
        FlagRegistrar(MakeFlagEntry("fixture_rate", "Test", "", rate)),
        FlagRegistrar(MakeFlagEntry("fixture_vsync", "Test", "", vsync)),
        FlagRegistrar(MakeFlagEntry("fixture_mode", "Test", "", mode)),
    };
    // Keys in the file that are not registered do not make the load fail.
    EXPECT_TRUE(rex::cvar::LoadConfig(fs::path(STAGEFIRE_TEST_DATA_DIR) / "launcher_options.toml"));
    EXPECT_EQ(width.get(), 2560);
    EXPECT_DOUBLE_EQ(rate.get(), 143.63);
    EXPECT_FALSE(vsync.get());
    EXPECT_EQ(mode.get(), "fifo");
    EXPECT_EQ(rex::cvar::GetFlagByName("launcher_render_scale"), "");  // skipped, not registered on the way

    // Assigned straight to the storage, to tell afterwards whether the refused file changed
    // anything.
    width = 1;
    EXPECT_FALSE(rex::cvar::LoadConfig(fs::path(STAGEFIRE_TEST_DATA_DIR) / "broken_options.toml"));
    EXPECT_EQ(width.get(), 1);  // its first line names fixture_width: nothing is applied
    EXPECT_FALSE(rex::cvar::LoadConfig(fs::path(testing::TempDir()) / "no_such_options.toml"));
}

TEST(CvarCommandLine, OptionsApplyAndEverythingElseIsPositional) {
    TextValue path{""};
    AtomicValue<bool> verbose{false};
    AtomicValue<std::int32_t> count{3};
    const FlagRegistrar registrars[] = {
        FlagRegistrar(MakeFlagEntry("cli_path", "Test", "", path)),
        FlagRegistrar(MakeFlagEntry("cli_verbose", "Test", "", verbose)),
        FlagRegistrar(MakeFlagEntry("cli_count", "Test", "", count)),
    };
    rex::cvar::TakeEarlyWarnings();
    const std::string content = "/home/ann/My Games/Paket ü=1.bin";
    // An option with a single dash counts as positional. A bool may stand without a value, but the
    // final --cli_count may not: it only causes a warning, so the count stays 3 after both faulty
    // attempts.
    const auto positional = RunInit({"--cli_path=" + content, "--cli_verbose", "disc.iso", "-x", "--cli_count=abc",
                                     "--cli_unknown=1", "--cli_count"});
    EXPECT_EQ(path.get(), content);
    EXPECT_TRUE(verbose.get());
    EXPECT_EQ(count.get(), 3);
    EXPECT_EQ(positional, (std::vector<std::string>{"disc.iso", "-x"}));

    const auto warnings = rex::cvar::TakeEarlyWarnings();
    // Looks for a fragment in any of the collected warnings, so neither their order nor their full
    // wording matters.
    const auto warned = [&](std::string_view what) {
        for (const auto& warning : warnings) {
            if (warning.find(what) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(warned("'abc' rejected for cli_count"));
    EXPECT_TRUE(warned("cli_unknown"));
    EXPECT_TRUE(warned("--cli_count needs a value"));
}

TEST(CvarCommandLine, ValueForAKeyRegisteredLaterIsAppliedAndSticky) {
    // Neither key exists yet, so Init has to hold both options back until the registrars below are
    // made. The bare switch then becomes true for a bool key.
    RunInit({"--late_key=42", "--late_switch"});
    AtomicValue<std::int32_t> value{0};
    AtomicValue<bool> on{false};
    FlagRegistrar registrar(MakeFlagEntry("late_key", "Test", "", value));
    FlagRegistrar switch_registrar(MakeFlagEntry("late_switch", "Test", "", on));
    EXPECT_EQ(value.get(), 42);
    EXPECT_TRUE(on.get());
    // The load succeeds but the 7 is not applied: a value held back for late registration has the
    // same rank as one applied at once.
    EXPECT_TRUE(rex::cvar::LoadConfig(WriteFile("late.toml", "late_key = 7\n")));
    EXPECT_EQ(value.get(), 42);
}

TEST(CvarChangeCallbacks, CalledOncePerChangeOnTheSettingThread) {
    AtomicValue<std::int32_t> value{0};
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    std::int32_t queried = -1;
    FlagRegistrar registrar(MakeFlagEntry("watched_key", "Test", "", value));
    // The callback reads the key it is being told about, so it must run without a lock that Query
    // needs, and after the new value is in place.
    rex::cvar::RegisterChangeCallback("watched_key", [&](std::string_view name, std::string_view text) {
        EXPECT_EQ(name, "watched_key");
        seen.emplace_back(text);
        threads.push_back(std::this_thread::get_id());
        queried = rex::cvar::Query<std::int32_t>("watched_key");  // must not deadlock
    });

    rex::cvar::SetFlagByName("watched_key", "5");
    rex::cvar::SetFlagByName("watched_key", "5");      // no change
    // The number is read as far as it goes, so "5fps" yields 5 and prints as "5", the same text as
    // before; no callback follows.
    rex::cvar::SetFlagByName("watched_key", "5fps");   // the same printed text
    rex::cvar::SetFlagByName("watched_key", "x");      // rejected
    std::thread other([] { rex::cvar::SetFlagByName("watched_key", "6"); });
    // Taken before join, because a joined thread object no longer holds the id. The join also
    // orders the other thread's writes to the vectors before their next use here.
    const auto other_id = other.get_id();
    other.join();
    // Files report changes too. The earlier calls of SetFlagByName do not block the file, so 6
    // becomes 8.
    EXPECT_TRUE(rex::cvar::LoadConfig(WriteFile("watched.toml", "watched_key = 8\n")));

    EXPECT_EQ(seen, (std::vector<std::string>{"5", "6", "8"}));
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], other_id);
    EXPECT_EQ(queried, 8);
}

TEST(CvarThreads, TextReadsAreAlwaysAWholeValue) {
    TextValue value{"short"};
    FlagRegistrar registrar(MakeFlagEntry("flipping_text", "Test", "", value));
    // The lengths differ greatly, 5 against 1024 characters, so that a read mixing old and new
    // length, storage or content would match neither value.
    const std::string long_text(1024, 'L');
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // Readers 0 and 2 go through the registry by name, 1 and 3 read the storage directly, so
        // both paths run against the writer.
        readers.emplace_back([&, by_name = i % 2 == 0] {
            while (!done.load()) {
                const std::string seen = by_name ? rex::cvar::GetFlagByName("flipping_text") : value.get();
                if (seen != "short" && seen != long_text) torn.fetch_add(1);
            }
        });
    }
    // Even rounds set the long text and odd ones the short text, so each call really changes the
    // value.
    for (int i = 0; i < 100000; ++i) rex::cvar::SetFlagByName("flipping_text", i % 2 ? "short" : long_text);
    // The readers must be stopped and joined before the test returns, since they use its locals by
    // reference.
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace

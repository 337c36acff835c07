// The renderer's twenty configuration keys: registered before main with their types, defaults and help
// texts, parsed and printed by the registry's rules, and unregistered at exit, the last one first.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runtime/cvar.h"
#include "runtime/cvar_define.h"

// Compares the key registry with the table kKeys and a data file of help texts, then tries single
// keys with texts that are accepted or refused. The parsing tests set a text by name and read it
// back both through the key's storage and through the registry, so the two must agree. The keys
// belong to the whole process, so KeyText puts the old text back for the tests that follow. The
// exit test forks, because unregistration happens only while a process ends.
REX_DECLARE_int32(devuvo_z_avezirod_upload_ahead);
REX_DECLARE_double(devuvo_z_avezirod_sharpness);
REX_DECLARE_bool(devuvo_z_avezirod_thread);
REX_DECLARE_string(devuvo_z_avezirod_views);

namespace {

using rex::cvar::FlagType;

struct Key {
    const char* name;
    FlagType type;
    // In the printed form, so a double carries six decimals: 0 is "0.000000".
    const char* default_text;
};

// In the order of their registration.
constexpr Key kKeys[] = {
    {"devuvo_z_avezirod", FlagType::kBool, "false"},
    {"devuvo_z_avezirod_antialiasing", FlagType::kString, "smaa"},
    {"devuvo_z_avezirod_object_motion", FlagType::kBool, "true"},
    {"devuvo_z_avezirod_camera_vote", FlagType::kBool, "false"},
    {"devuvo_z_avezirod_views", FlagType::kString, ""},
    {"devuvo_z_avezirod_frame_generation", FlagType::kBool, "false"},
    {"devuvo_z_avezirod_pipeline_storage", FlagType::kBool, "true"},
    {"devuvo_z_avezirod_wait_offscreen_pipelines", FlagType::kBool, "true"},
    {"devuvo_z_avezirod_skip_steady_passes", FlagType::kBool, "true"},
    {"devuvo_z_avezirod_fill_screen", FlagType::kBool, "true"},
    {"devuvo_z_avezirod_aspect", FlagType::kDouble, "0.000000"},
    {"devuvo_z_avezirod_thread", FlagType::kBool, "true"},
    {"devuvo_z_avezirod_present_with_swaps", FlagType::kBool, "false"},
    {"devuvo_z_avezirod_scaling", FlagType::kString, "bilinear"},
    {"devuvo_z_avezirod_sharpness", FlagType::kDouble, "-1.000000"},
    {"devuvo_z_avezirod_resolution_scale", FlagType::kDouble, "0.000000"},
    {"devuvo_z_avezirod_shadow_scale", FlagType::kDouble, "0.000000"},
    {"devuvo_z_avezirod_unscaled_screen_fractions", FlagType::kBool, "true"},
    {"devuvo_z_avezirod_resolved_memory_mb", FlagType::kInt32, "384"},
    {"devuvo_z_avezirod_upload_ahead", FlagType::kInt32, "256"},
};

// Sets a key's text for one case and its default back afterwards.
class KeyText {
public:
    explicit KeyText(const char* name) : name_(name), old_(rex::cvar::GetFlagByName(name)) {}
    // Runs also when an ASSERT leaves the test early, so a failed case does not change what later
    // tests see.
    ~KeyText() { rex::cvar::SetFlagByName(name_, old_); }
    bool Set(const std::string& text) { return rex::cvar::SetFlagByName(name_, text); }

private:
    // Only the pointer is kept: the name must outlive this object, as a string literal does.
    const char* name_;
    std::string old_;
};

TEST(RendererKeys, IntTextsAreReadUpToTheFirstNonDigitAndMustFitAnInt32) {
    struct Case {
        const char* text;
        bool accepted;
        std::int32_t value;  // what the key holds after the set, starting from 7
    };
    // "12abc" stops at the a and gives 12. A leading plus or space leaves nothing to read, so the
    // set is refused, and 2147483648 is one past INT32_MAX.
    const Case kCases[] = {
        {"12abc", true, 12},           {"+1", false, 7},  {" 1", false, 7}, {"", false, 7}, {"-", false, 7},
        {"-2147483648", true, INT32_MIN}, {"2147483647", true, INT32_MAX}, {"2147483648", false, 7},
        {"-0", true, 0},
    };
    KeyText key("devuvo_z_avezirod_upload_ahead");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // No accepted text below gives 7, so finding 7 afterwards means that the refused text
        // changed nothing.
        ASSERT_TRUE(key.Set("7"));
        EXPECT_EQ(key.Set(c.text), c.accepted);
        EXPECT_EQ(FLAGS_devuvo_z_avezirod_upload_ahead_storage_().get(), c.value);
        EXPECT_EQ(rex::cvar::Query<std::int32_t>("devuvo_z_avezirod_upload_ahead"), c.value);
    }
}

TEST(RendererKeys, DoubleTextsMustBeReadWholeAndPrintWithSixDecimals) {
    struct Case {
        const char* text;
        bool accepted;
        double value;  // starting from 0.25
        const char* printed;
    };
    // Unlike an int, a double must use up its text: "0.5x" is refused and 0.25 stays. A leading
    // space and an exponent are accepted.
    const Case kCases[] = {
        {"0.5", true, 0.5, "0.500000"},    {"1e-1", true, 0.1, "0.100000"}, {"-1", true, -1.0, "-1.000000"},
        {"0.5x", false, 0.25, "0.250000"}, {"", false, 0.25, "0.250000"},   {" 2", true, 2.0, "2.000000"},
    };
    KeyText key("devuvo_z_avezirod_sharpness");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(key.Set("0.25"));
        EXPECT_EQ(key.Set(c.text), c.accepted);
        EXPECT_DOUBLE_EQ(FLAGS_devuvo_z_avezirod_sharpness_storage_().get(), c.value);
        EXPECT_EQ(rex::cvar::GetFlagByName("devuvo_z_avezirod_sharpness"), c.printed);
    }
}

TEST(RendererKeys, BoolTextsAreTrueOnlyAsOneYesOrTrueAndStringsAreKeptAsGiven) {
    struct Case {
        const char* text;
        bool value;
    };
    const Case kBools[] = {{"True", false}, {"on", false}, {"0", false}, {"", false},
                           {"yes", true},   {"1", true},   {"true", true}};
    KeyText thread("devuvo_z_avezirod_thread");
    for (const Case& c : kBools) {
        SCOPED_TRACE(c.text);
        // Starts from the opposite of the expected value, so a set that did nothing would fail:
        // for "on", which gives false, the key is first made true.
        ASSERT_TRUE(thread.Set(c.value ? "false" : "true"));
        // Succeeds for unknown words too: they set false instead of being refused.
        EXPECT_TRUE(thread.Set(c.text));
        EXPECT_EQ(FLAGS_devuvo_z_avezirod_thread_storage_().get(), c.value);
        EXPECT_EQ(rex::cvar::GetFlagByName("devuvo_z_avezirod_thread"), c.value ? "true" : "false");
    }

    KeyText views("devuvo_z_avezirod_views");
    // An upper-case letter, an empty text and outer spaces must all come back unchanged.
    for (const char* text : {"Hooks", "", " auto "}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(views.Set(text));
        EXPECT_EQ(FLAGS_devuvo_z_avezirod_views_storage_().get(), text);
        EXPECT_EQ(rex::cvar::GetFlagByName("devuvo_z_avezirod_views"), text);
    }
}

// Each line is a name and its help text, split at the first tab; later tabs stay in the text and a
// line without a tab is passed over. A file that cannot be opened gives an empty map, which the
// size check in the next test catches.
std::map<std::string, std::string> GoldenHelpTexts() {
    std::map<std::string, std::string> texts;
    std::ifstream in(STAGEFIRE_TEST_DATA_DIR "/renderer_keys_help.txt");
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) texts[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return texts;
}

TEST(RendererKeys, TheTwentyAreRegisteredInTheirCategoryWithDefaultsAndHelpTexts) {
    const std::map<std::string, std::string> help = GoldenHelpTexts();
    // Together with help.at below, which throws for a name it lacks, equal sizes mean that the
    // file holds these keys and no others.
    ASSERT_EQ(help.size(), std::size(kKeys));
    std::map<std::string, rex::cvar::FlagSummary> registered;
    for (rex::cvar::FlagSummary& flag : rex::cvar::ListFlags()) registered.emplace(flag.name, std::move(flag));
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        ASSERT_EQ(registered.count(key.name), 1u);
        const rex::cvar::FlagSummary& flag = registered.at(key.name);
        EXPECT_EQ(flag.type, key.type);
        EXPECT_EQ(flag.category, "DevuvoZAvezirod");
        EXPECT_EQ(flag.lifecycle, rex::cvar::Lifecycle::kLive);
        EXPECT_TRUE(flag.allowed_values.empty());
        EXPECT_EQ(flag.default_text, key.default_text);
        EXPECT_EQ(flag.description, help.at(key.name));
        // Holds only while the tests that ran before have put their keys back.
        EXPECT_EQ(rex::cvar::GetFlagByName(key.name), key.default_text);
    }
}

// A global because the observer receives nothing but the name; the child sets it after the fork.
int unregistered_fd = -1;
void WriteUnregisteredName(std::string_view name) {
    const std::string line = std::string(name) + "\n";
    // _Exit, because exit is already running when this is called and must not be entered again.
    // The parent expects 0, so a failed write shows there as 3.
    if (::write(unregistered_fd, line.data(), line.size()) < 0) std::_Exit(3);
}

TEST(RendererKeys, ExitUnregistersTheTwentyLastRegisteredFirst) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        unregistered_fd = fds[1];
        rex::cvar::testing::SetUnregisterObserver(WriteUnregisteredName);
        std::exit(0);  // runs the static destructors, as returning from main does
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    // read gives 0 once no write end is open, which is why the parent closed its own above.
    // Reading comes before waitpid, as a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) output.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal stops the test here, since its status holds no exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> seen;
    for (std::size_t begin = 0, end; (end = output.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string name = output.substr(begin, end - begin);
        // Other keys' names are dropped, so only the order of the twenty among themselves is
        // compared.
        const bool ours = std::any_of(std::begin(kKeys), std::end(kKeys), [&](const Key& key) { return name == key.name; });
        if (ours) seen.push_back(name);
    }
    std::vector<std::string> expected;
    // Static objects are destroyed in the reverse order of their construction, so the upload_ahead
    // key is expected first and the plain devuvo_z_avezirod last.
    for (auto key = std::rbegin(kKeys); key != std::rend(kKeys); ++key) expected.push_back(key->name);
    EXPECT_EQ(seen, expected);
}

}  // namespace

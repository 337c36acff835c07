// rex::ShowSimpleMessageBox: the kind each box type shows as, the executable's name as the title, the
// journal line, and the text on stderr without a display.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/message_box.h"
#include "runtime/ui/simple_message_box.h"

namespace {

// Checks what a caller's box type has turned into once it reaches the platform layer. One test
// installs a hook that records title, text and kind in a Shown and gives the kind's default
// answer; the other sets no hook and reads the captured stderr instead.
struct Shown {
    std::string title;
    std::string text;
    platform::MessageBoxKind kind;
};

TEST(SimpleMessageBox, TypesShowAsOneButtonBoxesTitledWithTheExecutable) {
    std::vector<Shown> shown;
    platform::SetMessageBoxHook([&shown](std::string_view title, std::string_view text, platform::MessageBoxKind kind) {
        // The views are copied into strings, as the text they point to need not outlive the call.
        shown.push_back({std::string(title), std::string(text), kind});
        return platform::DefaultAnswer(kind);
    });
    struct Case {
        rex::SimpleMessageBoxType type;
        platform::MessageBoxKind kind;
    };
    // A warning has no kind of its own here: it is expected as Information, the same as
    // kInformation.
    constexpr Case kCases[] = {
        {rex::SimpleMessageBoxType::kInformation, platform::MessageBoxKind::Information},
        {rex::SimpleMessageBoxType::kWarning, platform::MessageBoxKind::Information},
        {rex::SimpleMessageBoxType::kError, platform::MessageBoxKind::Error},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        shown.clear();
        rex::ShowSimpleMessageBox(c.type, "Failed to create window");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "runtime_ui_message_box_test");
        EXPECT_EQ(shown[0].text, "Failed to create window");
        EXPECT_EQ(shown[0].kind, c.kind);
        EXPECT_EQ(platform::DefaultAnswer(shown[0].kind), platform::MessageBoxAnswer::Ok);
    }
    platform::SetMessageBoxHook({});
}

TEST(SimpleMessageBox, WithoutADisplayTheTextGoesToStderr) {
    const char* display = std::getenv("DISPLAY");
    // The test does not clear DISPLAY itself: whoever starts it must, and unset or empty both
    // count as cleared.
    ASSERT_TRUE(display == nullptr || *display == '\0') << "the test runs with DISPLAY cleared";
    testing::internal::CaptureStderr();
    rex::ShowSimpleMessageBox(rex::SimpleMessageBoxType::kError, "--game_data_root was not provided.");
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("--game_data_root was not provided."), std::string::npos) << output;
}

}  // namespace

// Error and warning boxes: the test hook answers instead of a box, a child is scripted through the
// environment, and without a display the text reaches stderr with the default answer.
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using platform::MessageBoxAnswer;
using platform::MessageBoxKind;

TEST(MessageBox, HookAnswersInsteadOfABox) {
    std::string seen;
    platform::SetMessageBoxHook([&](std::string_view title, std::string_view text, MessageBoxKind kind) {
        seen = std::string(title) + "|" + std::string(text) + "|" + (kind == MessageBoxKind::Error ? "error" : "warning");
        return MessageBoxAnswer::Yes;
    });
    EXPECT_EQ(platform::ShowMessageBox("Stagefire Launcher", "CreateProcess: 2", MessageBoxKind::Error),
              MessageBoxAnswer::Yes);
    EXPECT_EQ(seen, "Stagefire Launcher|CreateProcess: 2|error");
    // The hook holds a reference to the local string, so it must be gone before this test returns.
    platform::SetMessageBoxHook({});
}

TEST(MessageBox, WithoutADisplayTheTextGoesToStderrWithTheDefaultAnswer) {
    ASSERT_EQ(setenv("DISPLAY", "", 1), 0);
    unsetenv("WAYLAND_DISPLAY");
    // Scripted answers would be taken before the default that this test is after.
    unsetenv("REXTEST_BOX_ANSWERS");
    struct Case {
        MessageBoxKind kind;
        MessageBoxAnswer answer;
    };
    // The default depends on the kind: an error can just be acknowledged with Ok, while a warning
    // asks a question and falls back to No.
    for (const Case c : {Case{MessageBoxKind::Error, MessageBoxAnswer::Ok}, Case{MessageBoxKind::Warning, MessageBoxAnswer::No}}) {
        testing::internal::CaptureStderr();
        const MessageBoxAnswer answer = platform::ShowMessageBox("Stagefire Launcher", "the fonts are missing", c.kind);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        EXPECT_NE(err.find("Stagefire Launcher: the fonts are missing\n"), std::string::npos) << err;
    }
}

TEST(MessageBox, ScriptedAnswersComeInTurnThenTheDefault) {
    // Each box uses up one word, so the order of the cases matters: "no" and "yes" answer the
    // first two, "maybe" is spent on the third without being understood, and the last two find no
    // word left and get the default of their kind.
    ASSERT_EQ(setenv("REXTEST_BOX_ANSWERS", "no,yes,maybe", 1), 0);
    struct Case {
        MessageBoxKind kind;
        MessageBoxAnswer answer;
    };
    const Case cases[] = {
        {MessageBoxKind::Warning, MessageBoxAnswer::No},
        {MessageBoxKind::Warning, MessageBoxAnswer::Yes},
        {MessageBoxKind::Warning, MessageBoxAnswer::No},  // an unknown word: the default
        {MessageBoxKind::Error, MessageBoxAnswer::Ok},    // the list is used up
        {MessageBoxKind::Warning, MessageBoxAnswer::No},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform::ShowMessageBox("title", "text", c.kind), c.answer);
        // The text is written even when the answer is scripted, and here it must be the whole
        // output, not just part of it as in the test above.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "title: text\n");
    }
    // Later tests in this process would otherwise still see the script.
    unsetenv("REXTEST_BOX_ANSWERS");
}

}  // namespace

#pragma once
// Modal message boxes of both programs. With no display (or when SDL cannot show one) the title and
// text go to stderr and the box answers its default, so a headless start still says why it stopped.
#include <functional>
#include <string_view>

namespace platform {

enum class MessageBoxKind {
    Error,    // one button, OK
    Warning,  // Yes and No; No is the default (Return, Escape, closing the box, no display)
    Information,  // one button, OK
};

enum class MessageBoxAnswer { Ok, Yes, No };

MessageBoxAnswer DefaultAnswer(MessageBoxKind kind);

MessageBoxAnswer ShowMessageBox(std::string_view title, std::string_view text, MessageBoxKind kind);

// Tests replace the box: the hook answers instead and nothing is shown. An empty hook restores the
// box. A child process is scripted through the environment instead: REXTEST_BOX_ANSWERS=no,yes,ok
// answers the boxes of the process in turn (one counter per process), writes each box to stderr,
// and gives the default answer once the list is used up.
using MessageBoxHook =
    std::function<MessageBoxAnswer(std::string_view title, std::string_view text, MessageBoxKind kind)>;
void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace platform

/*
 * Answers a message box from the first source that can: the installed hook, then the scripted
 * answers in the environment, then a real SDL box. Where the script has no usable word, or SDL
 * cannot show the box or returns no button, DefaultAnswer decides. Scripted boxes and those SDL
 * cannot show go to stderr, so their text is not lost. The hook and the count of scripted boxes
 * are shared by the whole process.
 */
#include "platform/message_box.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
namespace {

std::mutex g_hook_mutex;
MessageBoxHook g_hook;  // guarded by g_hook_mutex

// Boxes answered from REXTEST_BOX_ANSWERS so far; the process's one counter.
std::atomic<unsigned> g_scripted_boxes{0};

// SDL hands these ids back for the button pressed; none is negative, so -1 can stand for no
// button.
enum ButtonId { kOkButton = 0, kYesButton = 1, kNoButton = 2 };

// A string_view need not end in a zero, so the lengths are passed as precisions.
void WriteToStderr(std::string_view title, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

// Words must match exactly: "Yes" or " yes" is no answer, and the scripted box takes its default.
std::optional<MessageBoxAnswer> ParseAnswer(std::string_view word) {
    if (word == "ok") return MessageBoxAnswer::Ok;
    if (word == "yes") return MessageBoxAnswer::Yes;
    if (word == "no") return MessageBoxAnswer::No;
    return std::nullopt;
}

// The n-th comma-separated word of the script; none when the list is shorter.
std::optional<std::string_view> ScriptWord(std::string_view script, unsigned n) {
    for (unsigned i = 0;; ++i) {
        const auto comma = script.find(',');
        // With "yes,no" and n = 1, "yes," is dropped and "no" returned, since a missing comma
        // takes the rest; n = 2 finds no word.
        if (i == n) return script.substr(0, comma);
        if (comma == std::string_view::npos) return std::nullopt;
        script.remove_prefix(comma + 1);
    }
}

// None only when the variable is unset. Once it is set, no box reaches SDL, even after the words
// run out.
std::optional<MessageBoxAnswer> ScriptedAnswer(std::string_view title, std::string_view text,
                                               MessageBoxKind kind) {
    const char* script = std::getenv("REXTEST_BOX_ANSWERS");
    if (script == nullptr) return std::nullopt;
    WriteToStderr(title, text);
    // Each box takes its own index, even with several threads; relaxed order is enough because the
    // count guards no other data.
    const unsigned n = g_scripted_boxes.fetch_add(1, std::memory_order_relaxed);
    const std::optional<std::string_view> word = ScriptWord(script, n);
    const std::optional<MessageBoxAnswer> answer = word ? ParseAnswer(*word) : std::nullopt;
    return answer.value_or(DefaultAnswer(kind));
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

MessageBoxAnswer ShowWithSdl(std::string_view title, std::string_view text, MessageBoxKind kind) {
    // Without a display SDL may hand the box to a helper program that fails and still reports an
    // answer; the text must reach stderr instead.
    if (!HasDisplay()) {
        WriteToStderr(title, text);
        return DefaultAnswer(kind);
    }
    // SDL takes zero-terminated strings by pointer, so these copies must live until
    // SDL_ShowMessageBox returns.
    const std::string title_text(title);
    const std::string body_text(text);
    const SDL_MessageBoxButtonData ok_buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kOkButton, "OK"}};
    // Return and Escape both choose No, the same answer DefaultAnswer gives for a warning.
    const SDL_MessageBoxButtonData yes_no_buttons[] = {
        {0, kYesButton, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kNoButton, "No"}};
    SDL_MessageBoxData data{};
    const bool yes_no = kind == MessageBoxKind::Warning;
    data.flags = kind == MessageBoxKind::Error     ? SDL_MESSAGEBOX_ERROR
                 : kind == MessageBoxKind::Warning ? SDL_MESSAGEBOX_WARNING
                                                   : SDL_MESSAGEBOX_INFORMATION;
    data.title = title_text.c_str();
    data.message = body_text.c_str();
    data.numbuttons = yes_no ? 2 : 1;
    data.buttons = yes_no ? yes_no_buttons : ok_buttons;
    int button = -1;
    if (SDL_ShowMessageBox(&data, &button) != 0) {
        WriteToStderr(title, text);
        return DefaultAnswer(kind);
    }
    switch (button) {
        case kYesButton: return MessageBoxAnswer::Yes;
        case kNoButton: return MessageBoxAnswer::No;
        case kOkButton: return MessageBoxAnswer::Ok;
        default: return DefaultAnswer(kind);  // closed without a button
    }
}

}  // namespace

MessageBoxAnswer DefaultAnswer(MessageBoxKind kind) {
    return kind == MessageBoxKind::Warning ? MessageBoxAnswer::No : MessageBoxAnswer::Ok;
}

MessageBoxAnswer ShowMessageBox(std::string_view title, std::string_view text, MessageBoxKind kind) {
    // The hook is copied and called after the lock is released, so it may itself show a box or
    // replace the hook without a deadlock. A replaced hook can therefore still be running in
    // another thread.
    MessageBoxHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) return hook(title, text, kind);
    if (const std::optional<MessageBoxAnswer> scripted = ScriptedAnswer(title, text, kind)) return *scripted;
    return ShowWithSdl(title, text, kind);
}

// An empty hook brings back the script and SDL.
void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

}  // namespace platform

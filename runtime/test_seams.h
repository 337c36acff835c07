#pragma once
// Seams for tests, inert unless the environment sets them (the prefix is REXTEST_ because REX_<KEY>
// sets configuration keys):
//   REXTEST_JOURNAL=<file>   appends one line per journaled call: "<dotted name>" and its details,
//                            space-separated. Each line is one write(2) on an O_APPEND descriptor, so
//                            lines of several threads or processes never interleave and survive _Exit.
//   REXTEST_FAULTS=<a>,<b>   makes each named point fail as its call's documented failure.
// Both are read at every call, so a test may set them in its own process.
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace rex::seams {

bool JournalEnabled();
void Journal(std::string_view name, std::string_view details = {});

// Formats the details only when the journal is on.
template <typename... Args>
void JournalFormat(std::string_view name, fmt::format_string<Args...> format, Args&&... args) {
    if (JournalEnabled()) Journal(name, fmt::format(format, std::forward<Args>(args)...));
}

// True when `point` is listed in REXTEST_FAULTS; the injected failure is journaled as "fault <point>".
bool FaultInjected(std::string_view point);

// Every journaled name and fault point, so tests and callers spell them alike.
namespace names {
inline constexpr std::string_view kFaultContextInit = "ui.context_init";
inline constexpr std::string_view kFaultWindowCreate = "ui.window_create";

inline constexpr std::string_view kContextInitialize = "ui.context.initialize";
inline constexpr std::string_view kContextLoopStart = "ui.context.loop_start";
inline constexpr std::string_view kContextLoopEnd = "ui.context.loop_end";
inline constexpr std::string_view kContextPending = "ui.context.pending";

inline constexpr std::string_view kWindowCreate = "ui.window.create";
inline constexpr std::string_view kWindowOpen = "ui.window.open";
inline constexpr std::string_view kWindowState = "ui.window.state";
inline constexpr std::string_view kWindowTitle = "ui.window.title";
inline constexpr std::string_view kWindowPresenter = "ui.window.presenter";
inline constexpr std::string_view kWindowListener = "ui.window.listener";
inline constexpr std::string_view kWindowClose = "ui.window.close";
inline constexpr std::string_view kWindowDestroy = "ui.window.destroy";

inline constexpr std::string_view kBindRegister = "ui.bind.register";
inline constexpr std::string_view kBindUnregister = "ui.bind.unregister";
inline constexpr std::string_view kBindFire = "ui.bind.fire";

inline constexpr std::string_view kDrawerCreate = "ui.drawer.create";
inline constexpr std::string_view kDrawerDestroy = "ui.drawer.destroy";
inline constexpr std::string_view kDrawerPresenter = "ui.drawer.presenter";
inline constexpr std::string_view kDrawerImmediateDrawer = "ui.drawer.immediate_drawer";

inline constexpr std::string_view kDialogCreate = "ui.dialog.create";
inline constexpr std::string_view kDialogDestroy = "ui.dialog.destroy";

inline constexpr std::string_view kMessageBox = "ui.message_box";

// Arming guest pages against stores fails as at the kernel's mapping-count limit.
inline constexpr std::string_view kFaultMemoryArm = "memory.arm";
}  // namespace names

}  // namespace rex::seams

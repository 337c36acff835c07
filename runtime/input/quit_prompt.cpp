/*
 * Shows a quit prompt, which can open only while a recent offer stands. OfferQuitPrompt stamps the
 * time, and within 250 ms of it Escape on the window or a fresh Guide press on a controller leads
 * to OpenPrompt, so offers must be renewed for as long as the prompt may open. The dialog and the
 * set-up belong to the UI thread; the input filter on guest threads touches just the atomics and
 * hands the opening over.
 */
#include "runtime/input/quit_prompt.h"

#include <atomic>
#include <chrono>
#include <memory>

#include <SDL2/SDL_keycode.h>

#include "runtime/kernel/seam_points.h"
#include "runtime/ui/quit_prompt_dialog.h"
#include "runtime/ui/window.h"
#include "runtime/ui/window_listener.h"
#include "runtime/ui/imgui_drawer.h"
#include "runtime/ui/windowed_app_context.h"

namespace rex::ui {
namespace {

constexpr std::int64_t kOfferLastsNs = 250'000'000;

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void OpenPrompt();
void ClosePrompt(QuitPromptDialog::Choice choice);

// Hears Escape on the window the prompt was set up for, and lets go of it when the window closes.
class EscapeListener final : public WindowInputListener, public WindowListener {
public:
    void Attach(Window* window) {
        Detach();
        window_ = window;
        if (!window_) return;
        window_->AddInputListener(this, kZOrder);
        window_->AddListener(this);
    }
    void Detach() {
        if (!window_) return;
        window_->RemoveInputListener(this);
        window_->RemoveListener(this);
        window_ = nullptr;
    }
    bool OnKeyDown(KeyEvent& event) override;
    void OnClosed(Window&) override { Detach(); }

private:
    static constexpr std::size_t kZOrder = 1000;  // before the overlays and the game's own keys
    Window* window_ = nullptr;  // UI thread
};

struct Prompt {
    QuitPromptSetup setup;                       // UI thread
    std::unique_ptr<QuitPromptDialog> dialog;    // UI thread: the prompt is open while it exists
    EscapeListener escape;                       // UI thread
    std::atomic<std::int64_t> offered_at{0};     // any thread: the last offer, steady ns; 0 never
    std::atomic<std::uint32_t> guide_held{0};    // guest threads: bit u, user u's Guide at its last read
    // The set-up's context for the guest threads' filter: written by the set-up, read with acquire.
    std::atomic<WindowedAppContext*> guest_context{nullptr};
};

Prompt& ThePrompt() {
    static Prompt prompt;
    return prompt;
}

// An offer stamped at 1,000 ms holds at 1,249 ms and is gone at 1,250 ms. Zero is tested apart, or
// a steady clock still below 250 ms would pass for an offer.
bool Allowed() {
    const std::int64_t offered = ThePrompt().offered_at.load(std::memory_order_relaxed);
    return offered != 0 && SteadyNs() - offered < kOfferLastsNs;
}

bool EscapeListener::OnKeyDown(KeyEvent& event) {
    // Repeats are passed over, or holding Escape would open the prompt and then close it again.
    if (event.key_code != SDLK_ESCAPE || event.is_repeat) return false;
    if (ThePrompt().dialog) {
        ClosePrompt(QuitPromptDialog::Choice::KeepPlaying);
        return true;
    }
    if (!Allowed()) return false;
    OpenPrompt();
    return true;
}

void OpenPrompt() {
    Prompt& prompt = ThePrompt();
    // Checked again because a Guide press is handed over from another thread: by now the offer may
    // have run out or the prompt be open already.
    if (prompt.dialog || !prompt.setup.drawer || !Allowed()) return;
    const QuitPromptInput& input = prompt.setup.input;
    if (input.set_blocked) input.set_blocked(true);
    prompt.dialog = std::make_unique<QuitPromptDialog>(prompt.setup.drawer, input.read, [](QuitPromptDialog::Choice choice) {
        // Chosen inside the dialog's own frame: it goes at the loop's next turn.
        WindowedAppContext* context = ThePrompt().setup.context;
        if (!context || !context->CallInUIThreadDeferred([choice] { ClosePrompt(choice); })) ClosePrompt(choice);
    });
    system::seam::Journal("input.quit_prompt_open");
}

void ClosePrompt(QuitPromptDialog::Choice choice) {
    Prompt& prompt = ThePrompt();
    // Escape and a choice deferred by the dialog can both arrive; the second finds no dialog, so
    // input is unblocked and quit called at most once for each opening.
    if (!prompt.dialog) return;
    prompt.dialog.reset();
    if (prompt.setup.input.set_blocked) prompt.setup.input.set_blocked(false);
    const bool quit = choice == QuitPromptDialog::Choice::Quit;
    system::seam::JournalFormat("input.quit_prompt_close", "{}", quit ? "quit" : "keep");
    if (quit && prompt.setup.quit) prompt.setup.quit();
}

}  // namespace

void SetupQuitPrompt(ImGuiDrawer* drawer, WindowedAppContext* context, QuitPromptInput input,
                     std::function<void()> quit) {
    Prompt& prompt = ThePrompt();
    // Comes before the set-up is replaced, so that input blocked through the old one is also
    // released through it.
    ClosePrompt(QuitPromptDialog::Choice::KeepPlaying);
    prompt.setup = QuitPromptSetup{drawer, context, std::move(input), std::move(quit)};
    prompt.guest_context.store(context, std::memory_order_release);
    prompt.escape.Attach(drawer ? drawer->window() : nullptr);
    system::seam::JournalFormat("input.quit_prompt", "{}", drawer ? "drawer" : "none");
}

const QuitPromptSetup& CurrentQuitPromptSetup() { return ThePrompt().setup; }

void OfferQuitPrompt() {
    ThePrompt().offered_at.store(SteadyNs(), std::memory_order_relaxed);
    system::seam::Journal("input.quit_prompt_offer");
}

bool QuitPromptOpen() { return ThePrompt().dialog != nullptr; }

bool QuitPromptInputFilter(std::uint32_t user, input::X_INPUT_STATE& state) {
    if (user >= 32) return true;
    Prompt& prompt = ThePrompt();
    const std::uint16_t buttons = state.gamepad.buttons.get();
    const bool guide = (buttons & input::kButtonGuide) != 0;
    const std::uint32_t bit = 1u << user;
    // One atomic step stores the Guide state and gives back the old bits. User 2 has bit value 4:
    // the first read with Guide down finds it clear, later ones find it set, so a held button asks
    // for the prompt once. It is kept up without an offer too, so a Guide held since before one
    // does not open it.
    const bool was_held = (guide ? prompt.guide_held.fetch_or(bit) : prompt.guide_held.fetch_and(~bit)) & bit;
    if (!guide || !Allowed()) return true;
    // Hidden from the game for as long as the offer stands, also on reads where the held button
    // opens nothing.
    state.gamepad.buttons.set(static_cast<std::uint16_t>(buttons & ~input::kButtonGuide));
    WindowedAppContext* const context = prompt.guest_context.load(std::memory_order_acquire);
    if (!was_held && context) context->CallInUIThread([] { OpenPrompt(); });
    return true;
}

}  // namespace rex::ui

// The quit prompt as a player meets it on the game's window: allowed only while the game offers it,
// opened by Escape or a controller's Guide, answered with a controller while the game reads neutral
// states; quitting closes the window, keeping on hands the input back.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/input/input_system.h"
#include "runtime/input/quit_prompt.h"
#include "runtime/ui/imgui_drawer.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "runtime/ui/window.h"
#include "runtime_kernel/virtual_pad.h"
#include "runtime_ui/loop_pump.h"
#include "support/drawer_frame.h"
#include "support/null_immediate_drawer.h"

namespace {

using rex::ui::test::PumpUntil;
using Lines = std::vector<std::string>;

constexpr std::uint16_t kA = rex::input::kButtonA;

// Notes the keys that reach the window's lowest listener: those nobody took.
class KeysThrough final : public rex::ui::WindowInputListener {
public:
    bool OnKeyDown(rex::ui::KeyEvent& event) override {
        keys.push_back(event.key_code);
        return false;
    }
    std::vector<std::int32_t> keys;
};

// Sets up a real window, drawer and input system with a virtual controller for each test. Events
// are only handled while a test pumps the context, and the prompt is only drawn when a test calls
// Frame, so each test decides when either happens.
class PromptWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(context_.Initialize());
        window_ = rex::ui::Window::Create(context_, "stagefire");
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(window_->Open());
        // Priority 0 puts this listener below the prompt's, so a key the prompt takes never shows
        // up in through_.keys.
        window_->AddInputListener(&through_, 0);
        drawer_ = std::make_unique<rex::ui::ImGuiDrawer>(window_.get(), 64);
        drawer_->SetImmediateDrawer(&immediate_);
        input_ = rex::input::CreateDefaultInputSystem(false);
        pad_ = std::make_unique<kernel_test::VirtualPad>();
        ASSERT_TRUE(pad_->ok()) << SDL_GetError();
        // With A down, GameButtons has a nonzero normal answer, so a neutral state (0) can be told
        // from input that flows (kA).
        pad_->Press(SDL_CONTROLLER_BUTTON_A, true);  // the game's input, held throughout

        // The callbacks keep this raw pointer, so the input system must outlive the prompt's
        // setup; TearDown keeps to that order.
        rex::system::IInputSystem* input = input_.get();
        rex::ui::QuitPromptInput prompt_input;
        prompt_input.set_blocked = [input](bool block) { block ? input->AddUIInputBlocker() : input->RemoveUIInputBlocker(); };
        // A nonzero result means the read failed; gamepad is then left as it was.
        prompt_input.read = [input](std::uint32_t user, rex::input::X_INPUT_GAMEPAD& gamepad) {
            rex::input::X_INPUT_STATE state;
            if (input->GetStateForUI(user, state) != 0) return false;
            gamepad = state.gamepad;
            return true;
        };
        rex::ui::SetupQuitPrompt(drawer_.get(), &context_, std::move(prompt_input), [this] {
            if (window_->state() == rex::ui::WindowState::kOpen) window_->Close();
        });
        input_->SetHostInputFilter(rex::ui::QuitPromptInputFilter);
    }
    void TearDown() override {
        // The flag must drop before the join, or the offering thread would loop forever. A test
        // that never called KeepOffering has no thread to join, hence the joinable check.
        offering_ = false;
        if (offers_.joinable()) offers_.join();
        // Withdraws the callbacks before the drawer, input system and window they refer to are
        // destroyed.
        rex::ui::SetupQuitPrompt(nullptr, nullptr, {}, {});
        drawer_->SetImmediateDrawer(nullptr);
        drawer_.reset();
        pad_.reset();
        input_.reset();
        if (window_) window_->RemoveInputListener(&through_);
        window_.reset();
        context_.ExecutePendingFunctionsFromUIThread(false);
    }

    // The game offers the prompt at every frame while its main menu is up, from its own thread.
    void KeepOffering() {
        // The first offer is made on the calling thread, so one already stands on return, however
        // late the new thread starts.
        rex::ui::OfferQuitPrompt();
        // Set before the thread starts, since the loop would otherwise end at its first check.
        offering_ = true;
        offers_ = std::thread([this] {
            while (offering_) {
                rex::ui::OfferQuitPrompt();
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
    }
    // Only queues the key press; nothing reacts until the test pumps. A failed assertion here
    // leaves this helper alone, and the calling test goes on.
    void Escape() {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.windowID = SDL_GetWindowID(window_->sdl_window());
        event.key.state = SDL_PRESSED;
        event.key.keysym.sym = SDLK_ESCAPE;
        event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    // The game's read of user 0, on a thread of its own as guest code reads it.
    std::uint16_t GameButtons() {
        // This value stays when the read fails, and it matches neither kA nor 0, so a failed read
        // can't pass for an expected state.
        std::uint16_t buttons = 0xFFFF;
        std::thread guest([&] {
            rex::input::X_INPUT_STATE state;
            if (input_->GetState(0, state) == 0) buttons = state.gamepad.buttons.get();
        });
        // The thread writes to a local by reference, so it must finish before the value is
        // returned.
        guest.join();
        return buttons;
    }
    // The prompt's lines in the frame the drawer draws now.
    Lines Frame() {
        // An absent prompt gives an empty list, which lets tests check with empty() that nothing
        // is drawn.
        const stagefire::test::ScreenText screen = stagefire::test::DrawFrame(*drawer_);
        const auto found = screen.find("##quit_prompt");
        return found == screen.end() ? Lines{} : found->second;
    }
    // Draws a frame after the press and another after the release, so the prompt can see each
    // change; releasing before any frame would hide the press.
    void Tap(SDL_GameControllerButton button) {
        pad_->Press(button, true);
        Frame();
        pad_->Press(button, false);
        Frame();
    }

    // Members are destroyed in reverse order, so the context declared first outlives the window,
    // drawer and input system built on it.
    rex::ui::SDLWindowedAppContext context_;
    std::unique_ptr<rex::ui::Window> window_;
    KeysThrough through_;
    stagefire::test::NullImmediateDrawer immediate_;
    std::unique_ptr<rex::ui::ImGuiDrawer> drawer_;
    std::unique_ptr<rex::system::IInputSystem> input_;
    std::unique_ptr<kernel_test::VirtualPad> pad_;
    // Atomic because the test thread writes it while the offering thread reads it.
    std::atomic<bool> offering_{false};
    std::thread offers_;
};

// Frames are compared with these lines exactly, so a change to the prompt's wording or layout must
// be made here too.
const Lines kPrompt = {"Quit the game?", "Quit  Keep playing", "D-pad: move   A: choose   B: keep playing"};

TEST_F(PromptWindow, WithoutAnOfferEscapeAndGuideOpenNothing) {
    Escape();
    ASSERT_TRUE(PumpUntil(context_, [&] { return !through_.keys.empty(); }));
    EXPECT_EQ(through_.keys, (std::vector<std::int32_t>{SDLK_ESCAPE})) << "the key goes on to the game";
    pad_->Press(SDL_CONTROLLER_BUTTON_GUIDE, true);
    EXPECT_EQ(GameButtons(), kA | rex::input::kButtonGuide) << "the Guide bit is the game's";
    // The condition never holds, so this just pumps for 50 ms, giving a prompt that opens by
    // mistake the time to appear before the checks.
    PumpUntil(context_, [] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(rex::ui::QuitPromptOpen());
    EXPECT_TRUE(Frame().empty());
}

TEST_F(PromptWindow, EscapeOpensTheOfferedPromptAndBKeepsPlaying) {
    EXPECT_EQ(GameButtons(), kA);
    KeepOffering();
    Escape();
    ASSERT_TRUE(PumpUntil(context_, [] { return rex::ui::QuitPromptOpen(); }));
    EXPECT_TRUE(through_.keys.empty()) << "the prompt took the key";
    EXPECT_EQ(Frame(), kPrompt);
    // A is still held on the controller, so 0 can only come from blocking, not from a released
    // button.
    EXPECT_EQ(GameButtons(), 0u) << "the game reads a neutral state while the prompt is open";

    Tap(SDL_CONTROLLER_BUTTON_B);
    // Closing may need pumping to take effect, so the test waits for it before checking that the
    // frame is empty and input is back.
    ASSERT_TRUE(PumpUntil(context_, [] { return !rex::ui::QuitPromptOpen(); }));
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(GameButtons(), kA) << "input flows again";
    EXPECT_EQ(window_->state(), rex::ui::WindowState::kOpen);
}

TEST_F(PromptWindow, GuideOpensTheOfferedPromptAndChoosingQuitClosesTheWindow) {
    KeepOffering();
    pad_->Press(SDL_CONTROLLER_BUTTON_GUIDE, true);
    EXPECT_EQ(GameButtons(), kA) << "while offered, the Guide bit is the prompt's";
    ASSERT_TRUE(PumpUntil(context_, [] { return rex::ui::QuitPromptOpen(); }));
    pad_->Press(SDL_CONTROLLER_BUTTON_GUIDE, false);
    EXPECT_EQ(Frame(), kPrompt);
    // A has been down since SetUp. It is released and a frame drawn first, so that the later tap
    // counts as a new press and can choose.
    pad_->Press(SDL_CONTROLLER_BUTTON_A, false);
    Frame();
    Tap(SDL_CONTROLLER_BUTTON_DPAD_LEFT);  // from keep playing to quit
    Tap(SDL_CONTROLLER_BUTTON_A);
    // Quitting goes through the callback given in SetUp, which closes the window, and the test
    // pumps until the closed state is reached.
    ASSERT_TRUE(PumpUntil(context_, [&] { return window_->state() == rex::ui::WindowState::kClosed; }));
    EXPECT_FALSE(rex::ui::QuitPromptOpen());
}

TEST_F(PromptWindow, AButtonHeldWhenThePromptOpensDoesNotAnswerIt) {
    KeepOffering();
    Escape();
    ASSERT_TRUE(PumpUntil(context_, [] { return rex::ui::QuitPromptOpen(); }));
    Frame();
    Frame();  // A, held since before, chooses nothing
    EXPECT_TRUE(rex::ui::QuitPromptOpen());
    // Pumps a little longer, so an answer that was queued rather than carried out at once would
    // also be noticed.
    PumpUntil(context_, [] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(rex::ui::QuitPromptOpen());
    Escape();  // Escape again keeps playing
    ASSERT_TRUE(PumpUntil(context_, [] { return !rex::ui::QuitPromptOpen(); }));
    EXPECT_EQ(window_->state(), rex::ui::WindowState::kOpen);
}

}  // namespace

// ConstructRuntime's refusals of the game data folder, of the module path and of the guest C run-time
// heap, as a table, on a test subclass of the frame (a normal start checks default.xex before it gets
// this far).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "frame_log_capture.h"
#include "generated/default/stagefire_pch.h"
#include "rex/ui/rex_app/rex_app_frame.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "stand_in_game_folder.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace {

class TestApp final : public rex::ReXApp {
public:
    TestApp(rex::ui::WindowedAppContext& context, const PPCImageInfo& image, std::optional<std::string> module)
        : rex::ReXApp(context, "frame_test", image), module_(std::move(module)) {}
    void OnSelectModule(std::string& module_path) override {
        if (module_) module_path = *module_;
    }
    void OnRuntimeReady() override { ready = true; }
    bool ready = false;

private:
    std::optional<std::string> module_;
};

TEST(FrameRuntimeStage, RefusesBadFoldersModulePathsAndHeapWithTheirLines) {
    const std::filesystem::path root = stagefire::test::ProcessTempFolder() / "frame";
    const std::filesystem::path game = root / "game";
    frame_test::WriteStandInGameFolder(game);
    std::ofstream(root / "a_file") << "x";
    std::filesystem::create_directories(game / "folder.xex");
    std::ofstream(game / "text.xex") << "not an executable";

    struct Case {
        std::filesystem::path game_data_root;
        std::optional<std::string> module;
        bool result;
        std::string line;  // empty: none expected
        std::uint8_t sets_up_heap = 0;
        const char* faults = "";
    };
    const Case cases[] = {
        {{}, std::nullopt, false, "--game_data_root was not provided."},
        {root / "missing", std::nullopt, false, "--game_data_root does not exist: " + (root / "missing").string()},
        {root / "a_file", std::nullopt, false, "--game_data_root does not exist: " + (root / "a_file").string()},
        {game, std::string("d:\\"), false, "Entrypoint XEX not found: " + (game / "").string()},
        {game, std::string("game:\\absent.xex"), false, "Entrypoint XEX not found: " + (game / "absent.xex").string()},
        // What stands there is named, and a load status comes with its meaning.
        {game, std::string("game:\\folder.xex"), false,
         "Entrypoint XEX not found: " + (game / "folder.xex").string() + " is a folder"},
        {game, std::string("game:\\text.xex"), false,
         "Failed to load XEX (game:\\text.xex): C000007B (not an executable of this format)"},
        {game, std::string("d:\\default.xex"), true, ""},
        {game, std::nullopt, true, ""},
        // A record that asks for the guest C run-time heap: made, or refused with the runtime stage failing.
        {game, std::nullopt, true, "", 1},
        {game, std::nullopt, false, "Failed to initialize rexcrt heap", 1, "runtime.crt_heap"},
    };
    rex::ui::SDLWindowedAppContext context;
    frame_test::CaptureLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game_data_root.string() + " " + c.module.value_or("(default)") + " " + c.faults);
        const stagefire::test::ScopedEnvironment faults({}, {{"REXTEST_FAULTS", std::string(c.faults)}});
        PPCImageInfo image = TitleImageInfo();
        image.sets_up_heap = c.sets_up_heap;
        TestApp app(context, image, c.module);
        rex::PathConfig paths;
        paths.game_data_root = c.game_data_root;
        paths.user_data_root = root / "user";
        paths.cache_root = root / "user" / "cache";
        EXPECT_EQ(app.ConstructRuntime(paths), c.result);
        EXPECT_EQ(app.ready, c.result);
        if (!c.line.empty()) {
            EXPECT_TRUE(frame_test::Captured(c.line));
        }
        app.OnDestroy();
    }
}

}  // namespace

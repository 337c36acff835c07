// ConstructRuntime's refusals of the game data folder and of the module path, as a table, on a test
// subclass of the frame (a normal start checks default.xex before it gets this far).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "generated/default/stagefire_pch.h"
#include "rex/ui/rex_app/log_capture_sink.h"
#include "rex/ui/rex_app/rex_app_frame.h"
#include "runtime/logging.h"
#include "runtime/ui/sdl_windowed_app_context.h"
#include "support/temp_folder.h"
#include "support/xex2_header_writer.h"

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

std::shared_ptr<rex::LogCaptureSink> CaptureLog() {
    static const std::shared_ptr<rex::LogCaptureSink> sink = [] {
        rex::InitLoggingEarly();
        auto made = std::make_shared<rex::LogCaptureSink>();
        rex::AddSink(made);
        return made;
    }();
    return sink;
}

bool Captured(rex::LogCaptureSink& sink, const std::string& text) {
    std::lock_guard lock(sink.ring_lock);
    for (std::uint64_t i = 0; i < sink.count; ++i) {
        const auto& line = sink.lines[(sink.head - 1 - i) % rex::LogCaptureSink::kCapacity];
        if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(FrameRuntimeStage, RefusesBadFoldersAndModulePathsWithTheirLines) {
    const std::filesystem::path root = stagefire::test::ProcessTempFolder() / "frame";
    const std::filesystem::path game = root / "game";
    std::filesystem::create_directories(game);
    std::ofstream(root / "a_file") << "x";
    {
        stagefire::test::Xex2Header header;
        header.entry_point = 0x82160010;
        const std::vector<std::uint8_t> bytes = stagefire::test::WriteXex2Header(header);
        std::ofstream(game / "default.xex", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    struct Case {
        std::filesystem::path game_data_root;
        std::optional<std::string> module;
        bool result;
        std::string line;  // empty: none expected
    };
    const Case cases[] = {
        {{}, std::nullopt, false, "--game_data_root was not provided."},
        {root / "missing", std::nullopt, false, "--game_data_root does not exist: " + (root / "missing").string()},
        {root / "a_file", std::nullopt, false, "--game_data_root does not exist: " + (root / "a_file").string()},
        {game, std::string("d:\\"), false, "Entrypoint XEX not found: " + (game / "").string()},
        {game, std::string("game:\\absent.xex"), false, "Entrypoint XEX not found: " + (game / "absent.xex").string()},
        {game, std::string("d:\\default.xex"), true, ""},
        {game, std::nullopt, true, ""},
    };
    rex::ui::SDLWindowedAppContext context;
    const std::shared_ptr<rex::LogCaptureSink> sink = CaptureLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game_data_root.string() + " " + c.module.value_or("(default)"));
        TestApp app(context, TitleImageInfo(), c.module);
        rex::PathConfig paths;
        paths.game_data_root = c.game_data_root;
        paths.user_data_root = root / "user";
        paths.cache_root = root / "user" / "cache";
        EXPECT_EQ(app.ConstructRuntime(paths), c.result);
        EXPECT_EQ(app.ready, c.result);
        if (!c.line.empty()) {
            EXPECT_TRUE(Captured(*sink, c.line));
        }
        app.OnDestroy();
    }
}

}  // namespace

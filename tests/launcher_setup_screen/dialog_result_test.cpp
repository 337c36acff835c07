// The disc image dialog's callback, called as the dialog's thread calls it: it stores only a chosen
// path and always lets go of the shared-pointer copy it was handed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "launcher/pages/setup_screen.h"
#include "launcher/shell/app.h"

namespace launcher {
namespace {

TEST(IsoDialogResult, OnlyAChosenPathIsStoredAndTheCopyIsAlwaysFreed) {
    const char* chosen[] = {"/games/Stagefire.iso", "/games/second.iso", nullptr};
    const char* cancelled[] = {nullptr};
    struct Case {
        const char* name;
        const char* const* list;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"an error (no list)", nullptr, std::nullopt},
        {"the player cancelled", cancelled, std::nullopt},
        {"a file chosen", chosen, "/games/Stagefire.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = std::make_shared<DialogResult>();
        // The dialog's thread holds its own reference until the callback frees it.
        std::thread dialog(OnFileDialogResult, new std::shared_ptr<DialogResult>(result), c.list, -1);
        dialog.join();
        EXPECT_EQ(result.use_count(), 1) << "the copy was freed";
        std::lock_guard lock(result->mutex);
        EXPECT_EQ(result->path, c.stored);
    }
}

TEST(IsoDialogResult, AResultOutlivesTheScreenThatAskedForIt) {
    auto result = std::make_shared<DialogResult>();
    auto* copy = new std::shared_ptr<DialogResult>(result);
    const std::weak_ptr<DialogResult> watched = result;
    result.reset();  // the App went first
    const char* chosen[] = {"/games/late.iso", nullptr};
    EXPECT_FALSE(watched.expired());
    OnFileDialogResult(copy, chosen, -1);
    EXPECT_TRUE(watched.expired()) << "the callback's copy was the last";
}

}  // namespace
}  // namespace launcher

/*
 * Loads XEX files through the runtime and checks the status and what the kernel state and module
 * info hold afterwards. Each row of the main table writes its header into a fresh folder and gets
 * a runtime of its own, so no row sees another's state. The other tests cover the mapping from
 * guest to host paths and a load tried before Setup.
 */
#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/runtime.h"
#include "support/xex2_header_writer.h"

namespace {

using stagefire::test::Xex2Header;

struct Case {
    const char* name;
    Xex2Header header;
    bool write = true;
    const char* guest_path = "game:\\default.xex";
    rex::X_STATUS status;
};

// The success branch of the table test repeats these values, so change both together. The title id
// it expects is not set here; it comes with the header writer.
Xex2Header Good() {
    Xex2Header header;
    header.entry_point = 0x82160010;
    header.image_base = 0x82000000;
    header.default_stack_size = 0x40000;
    header.body_size = 0x100;
    return header;
}

// Starts from a fresh good header each time, so a row differs from a loadable file only in what
// its lambda changes.
Xex2Header With(void (*change)(Xex2Header&)) {
    Xex2Header header = Good();
    change(header);
    return header;
}

TEST(XexLoad, HeadersAsTheTableSays) {
    // "d:\" maps to the game folder itself, which exists, so the status is the one for a directory
    // and not the one for a missing file.
    const Case kCases[] = {
        {"good", Good(), true, "game:\\default.xex", rex::X_STATUS_SUCCESS},
        {"d: prefix", Good(), true, "d:\\default.xex", rex::X_STATUS_SUCCESS},
        {"no file", Good(), false, "game:\\default.xex", rex::X_STATUS_NO_SUCH_FILE},
        {"the folder itself", Good(), true, "d:\\", rex::X_STATUS_FILE_IS_A_DIRECTORY},
        {"wrong magic", With([](Xex2Header& h) { h.magic[3] = '1'; }), true, "game:\\default.xex",
         rex::X_STATUS_INVALID_IMAGE_FORMAT},
        {"header count past the end", With([](Xex2Header& h) { h.extra_header_count = 0x10000000; h.body_size = 0; }),
         true, "game:\\default.xex", rex::X_STATUS_INVALID_IMAGE_FORMAT},
        {"execution block past the end", With([](Xex2Header& h) { h.execution_info_past_end = true; }), true,
         "game:\\default.xex", rex::X_STATUS_INVALID_IMAGE_FORMAT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto folder = kernel_test::FreshFolder();
        if (c.write) kernel_test::WriteBytes(folder / "game" / "default.xex", stagefire::test::WriteXex2Header(c.header));
        rex::Runtime runtime(folder / "game", folder / "user", {}, {}, {});
        ASSERT_EQ(runtime.Setup({}), rex::X_STATUS_SUCCESS);
        EXPECT_EQ(runtime.LoadXexImage(c.guest_path), c.status);
        // A failed load must leave nothing half done: no module info, and a title id still at
        // zero.
        if (c.status != rex::X_STATUS_SUCCESS) {
            EXPECT_FALSE(runtime.module_info());
            EXPECT_EQ(runtime.kernel_state()->title_id(), 0u);
            continue;
        }
        ASSERT_TRUE(runtime.module_info());
        EXPECT_EQ(runtime.kernel_state()->title_id(), 0x51A70C3Eu);
        EXPECT_EQ(runtime.module_info()->entry_point, 0x82160010u);
        EXPECT_EQ(runtime.module_info()->image_base, 0x82000000u);
        EXPECT_EQ(runtime.module_info()->default_stack_size, 0x40000u);
    }
}

TEST(XexLoad, GuestPathsMapIntoTheGameDataFolder) {
    // No Setup and no real folder are needed: the mapping works on the path text alone.
    rex::Runtime runtime("/data/game", {}, {}, {}, {});
    struct PathCase {
        const char* guest;
        const char* host;
    };
    // The prefix counts only with its backslash: "d:\media\x.bin" loses "d:\" and the rest becomes
    // media/x.bin, while "game:\" leaves an empty rest and so a trailing slash.
    constexpr PathCase kCases[] = {
        {"game:\\default.xex", "/data/game/default.xex"},
        {"d:\\media\\x.bin", "/data/game/media/x.bin"},
        {"game:\\", "/data/game/"},
        {"d:", "/data/game/d:"},  // too short to carry the prefix: taken whole
        {"default.xex", "/data/game/default.xex"},
    };
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.guest);
        EXPECT_EQ(runtime.HostPathOf(c.guest), std::filesystem::path(c.host));
    }
}

// No image is written either, yet the status is not the one for a missing file: the check for
// Setup comes first.
TEST(XexLoad, LoadBeforeSetUpFails) {
    rex::Runtime runtime(kernel_test::FreshFolder(), {}, {}, {}, {});
    EXPECT_EQ(runtime.LoadXexImage("game:\\default.xex"), rex::X_STATUS_UNSUCCESSFUL);
}

}  // namespace

// The runtime's fault points: each call runs once on a good fixture without faults and once with its
// point named in REXTEST_FAULTS; only the fault turns the result into the call's failure value, the
// journal shows the fault and then the call's own line, and the failure leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "runtime/content/content_manager.h"
#include "runtime/kernel/kernel_init.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xthread.h"
#include "runtime/runtime.h"
#include "support/file_lines.h"
#include "support/scoped_environment.h"
#include "support/stfs_content_writer.h"
#include "support/xex2_header_writer.h"

namespace {

// The address is 0x10 past the code base 0x82160000 that ImageWith sets and so inside its 0x1000
// bytes of code.
constexpr std::uint32_t kEntry = 0x82160010;

void Returns(PPCContext&, std::uint8_t*) {}

// The zero entry ends the table. ImageWith keeps only the pointer, so the table has static storage
// and outlives each runtime built on it.
const PPCFuncMapping kMappings[] = {{kEntry, Returns}, {0, nullptr}};

// A runtime whose every step can succeed: an executable with a translated entry and a content package.
struct Fixture {
    // Members are initialised in the order they are declared, so the folder must stay first: the
    // package path and the runtime are built from it. FreshFolder deletes what an earlier fixture
    // of the same test left, so each run starts with an empty folder.
    std::filesystem::path folder = kernel_test::FreshFolder();
    std::filesystem::path package = folder / "in" / "pack1";
    std::unique_ptr<rex::Runtime> runtime =
        std::make_unique<rex::Runtime>(folder / "game", folder / "user", "", "", "");

    Fixture() {
        stagefire::test::Xex2Header header;
        header.entry_point = kEntry;
        kernel_test::WriteBytes(folder / "game" / "default.xex", stagefire::test::WriteXex2Header(header));
        stagefire::test::StfsContent content;
        content.entries = {stagefire::test::StfsFile("song.dat", stagefire::test::PatternBytes(5000, 7))};
        kernel_test::WriteBytes(package, stagefire::test::WriteStfsPackage({}, content));
    }
    bool SetUp() { return runtime->Setup(kernel_test::ImageWith(kMappings), {}) == rex::X_STATUS_SUCCESS; }
    // This includes the set-up, so a case calls either SetUp or Load, not both: a runtime refuses
    // a second set-up.
    bool Load() { return SetUp() && runtime->LoadXexImage("game:\\default.xex") == rex::X_STATUS_SUCCESS; }
    std::filesystem::path ContentFolder() const { return folder / "user" / "0000000000000000"; }
};

// Eight upper-case digits with leading zeros, so success reads "00000000" and a failure can be
// compared with text such as "C0000001".
std::string Status(rex::X_STATUS status) { return fmt::format("{:08X}", status); }

struct FaultCase {
    // Used twice: as the value of REXTEST_FAULTS and as the end of the journal's "fault" line, so
    // both must spell it the same.
    const char* point;
    // Runs the steps before the call (false: they failed) and the call, answering its result as text.
    std::function<std::string(Fixture&)> call;
    std::string success;
    std::string failure;
    std::string journal_line;  // the call's line, right after "fault <point>"
    // What a failed call leaves: checked after the run with the fault.
    std::function<void(Fixture&)> leaves_nothing;
};

// Built at the first call and kept, so the returned reference stays good while the test loops over
// it.
const std::vector<FaultCase>& Cases() {
    static const std::vector<FaultCase> cases = {
        {"runtime.setup",
         [](Fixture& f) { return Status(f.runtime->Setup(kernel_test::ImageWith(kMappings), {})); },
         "00000000", "C0000001", "runtime.setup C0000001 image=yes",
         [](Fixture& f) {
             EXPECT_EQ(f.runtime->kernel_state(), nullptr);
             EXPECT_EQ(rex::system::kernel_state(), nullptr);
             EXPECT_EQ(f.runtime->memory(), nullptr);
         }},
        {"runtime.load_xex",
         [](Fixture& f) { return f.SetUp() ? Status(f.runtime->LoadXexImage("game:\\default.xex")) : "no set-up"; },
         "00000000", "C0000001", "runtime.load_xex C0000001 game:\\default.xex",
         [](Fixture& f) {
             // Only the load was faulted, so the set-up before it succeeded and the kernel state
             // can be dereferenced here.
             EXPECT_FALSE(f.runtime->module_info());
             EXPECT_EQ(f.runtime->kernel_state()->title_id(), 0u);
         }},
        {"runtime.prepare_launch",
         [](Fixture& f) -> std::string {
             // A failed earlier step gives a text that is neither "thread" nor "none", so it can't
             // pass for the fault's own failure.
             if (!f.Load()) return "no executable";
             return f.runtime->PrepareModuleLaunch() ? "thread" : "none";
         },
         "thread", "none", "runtime.prepare_launch refused", {}},
        {"runtime.crt_heap",
         [](Fixture& f) -> std::string {
             if (!f.SetUp()) return "no set-up";
             return rex::kernel::crt::InitHeap(16, f.runtime->memory()) ? "true" : "false";
         },
         "true", "false", "kernel.crt_heap 16 failed", {}},
        {"content.install",
         [](Fixture& f) {
             // The journal line expected for this case stops after the status and a space; it is
             // compared as a prefix, so whatever follows is left unchecked.
             return f.SetUp() ? Status(f.runtime->kernel_state()->content_manager()->InstallContent(f.package))
                              : "no set-up";
         },
         "00000000", "C0000001", "content.install C0000001 ",
         [](Fixture& f) { EXPECT_FALSE(std::filesystem::exists(f.ContentFolder())); }},
    };
    return cases;
}

TEST(FaultPoints, OnlyTheNamedPointFailsItsCallAndSaysSoInTheJournal) {
    for (const FaultCase& c : Cases()) {
        SCOPED_TRACE(c.point);
        // The run without faults comes first and proves the fixture good; without it, a call that
        // always failed would look like a working fault point.
        for (const bool faulted : {false, true}) {
            SCOPED_TRACE(faulted ? "with the fault" : "without faults");
            Fixture fixture;
            const std::filesystem::path journal = fixture.folder / "journal.txt";
            std::string result;
            {
                // The variables cover the whole call, earlier steps included, so a point that also
                // failed the set-up would show up as a wrong result. They go out of scope before
                // the journal is read and the leftovers are checked.
                stagefire::test::ScopedEnvironment environment(
                    {"REXTEST_FAULTS", "REXTEST_JOURNAL"},
                    {{"REXTEST_FAULTS", faulted ? std::optional<std::string>(c.point) : std::nullopt},
                     {"REXTEST_JOURNAL", journal.string()}});
                result = c.call(fixture);
            }
            const std::vector<std::string> lines = stagefire::test::FileLines(journal);
            const std::string fault_line = std::string("fault ") + c.point;
            // The whole line must match. The journal lies in the fixture's fresh folder, so lines
            // of the previous run or case can't be found here.
            const auto fault = std::find(lines.begin(), lines.end(), fault_line);
            if (!faulted) {
                EXPECT_EQ(result, c.success);
                EXPECT_EQ(fault, lines.end());
                continue;
            }
            EXPECT_EQ(result, c.failure);
            // This has to stop the test, not just record a failure: the lines below step past the
            // iterator, which is undefined at the end of the list.
            ASSERT_NE(fault, lines.end()) << kernel_test::ReadText(journal);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), fault_line), 1);
            ASSERT_NE(fault + 1, lines.end());
            EXPECT_TRUE((fault + 1)->starts_with(c.journal_line)) << *(fault + 1);
            // Cases without a leftover check hold an empty function, and calling one would throw.
            if (c.leaves_nothing) c.leaves_nothing(fixture);
        }
    }
}

TEST(FaultPoints, TheHeapsRefusalIsLoggedAndKeepsTheLastHeap) {
    Fixture fixture;
    ASSERT_TRUE(fixture.SetUp());
    ASSERT_TRUE(rex::kernel::crt::InitHeap(8, fixture.runtime->memory()));
    // A copy of the 8 MiB heap's description, taken before the refused call so that a changed base
    // or size shows afterwards.
    const rex::kernel::crt::Heap before = rex::kernel::crt::CurrentHeap();
    kernel_test::LogCapture log;
    {
        // Set only now, because the first InitHeap must succeed to leave a heap worth keeping.
        stagefire::test::ScopedEnvironment environment({"REXTEST_FAULTS"}, {{"REXTEST_FAULTS", "runtime.crt_heap"}});
        EXPECT_FALSE(rex::kernel::crt::InitHeap(16, fixture.runtime->memory()));
    }
    EXPECT_NE(log.text().find("[kernel] the guest C run-time heap was refused"), std::string::npos) << log.text();
    EXPECT_EQ(rex::kernel::crt::CurrentHeap().base, before.base);
    EXPECT_EQ(rex::kernel::crt::CurrentHeap().size, before.size);
}

}  // namespace

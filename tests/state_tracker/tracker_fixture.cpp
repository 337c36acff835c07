/*
 * Plays the game's side of tracked calls against real guest memory and decodes what the tracker
 * recorded. Packets and the write position go through the device object in memory, while BeginCall
 * and EndCall bracket the body that writes them, so the tracker sees a window from the position at
 * the start to the one at the end. The recorded runs come back as a flat word list, which is
 * checked and split into runs for comparison. Taking the runs consumes them, so each check sees
 * only what was recorded since the last take.
 */
#include "tests/state_tracker/tracker_fixture.h"

#include <fmt/format.h>

namespace tracker_test {

void PrintTo(const WriteRun& run, std::ostream* out) {
    *out << fmt::format("{{mode {} from {:#x}:", run.mode, run.first);
    for (std::uint32_t value : run.values) *out << fmt::format(" {:#x}", value);
    *out << "}";
}

std::vector<WriteRun> ParseRuns(const std::vector<std::uint32_t>& words) {
    std::vector<WriteRun> runs;
    std::size_t at = 0;
    while (at < words.size()) {
        // This check must come before the count is tested below: with fewer than two words left,
        // the unsigned words.size() - at - 2 would wrap to a huge number and let a cut run
        // through.
        if (words.size() - at < 2) {
            ADD_FAILURE() << "a run header without its first register at word " << at;
            break;
        }
        // The header holds the mode in its top byte and the count below it: 0x02000003 is mode 2
        // with 3 values, so the next header lies 5 words on.
        const std::uint32_t n = words[at] & 0xFFFFFF;
        WriteRun run{words[at] >> 24, words[at + 1], {}};
        if (n == 0 || n > words.size() - at - 2 || (run.mode != 1 && run.mode != 2) ||
            run.first + n > rex::graphics::GpuRegisterFile::kRegisterCount) {
            ADD_FAILURE() << "a malformed run at word " << at;
            break;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t value = words[at + 2 + i];
            run.values.push_back(run.mode == 1 ? __builtin_bswap32(value) : value);
        }
        runs.push_back(std::move(run));
        at += 2 + n;
    }
    return runs;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Spans(const std::vector<WriteRun>& runs) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (const WriteRun& run : runs) spans.emplace_back(run.first, static_cast<std::uint32_t>(run.values.size()));
    return spans;
}

void TrackerTest::SetUp() {
    std::string why;
    memory_ = rex::memory::Memory::Create(&why);
    ASSERT_TRUE(memory_) << why;
    // Has to be set before SetNextPacket, which stores through it.
    base_ = memory_->virtual_membase();
    SetNextPacket(kRing);
    MakeTracker();
}

void TrackerTest::MakeTracker() { tracker_ = std::make_unique<dza::StateTracker>(profile_); }

void TrackerTest::Store32(std::uint32_t address, std::uint32_t value) { ppc::StoreU32(base_, address, value); }
void TrackerTest::Store64(std::uint32_t address, std::uint64_t value) { ppc::StoreU64(base_, address, value); }
std::uint32_t TrackerTest::Load32(std::uint32_t address) const { return ppc::LoadU32(base_, address); }

void TrackerTest::Emit(const std::function<void(Pm4Writer&)>& write) {
    Pm4Writer writer(base_, NextPacket());
    write(writer);
    SetNextPacket(writer.position());
}

dza::CapturedCall* TrackerTest::Call(dza::CallKind kind, const std::function<void()>& inside) {
    tracker_->BeginCall(kind, kDevice, base_, false);
    if (inside) inside();
    return tracker_->EndCall(kind, base_, false);
}

void TrackerTest::Nested(dza::CallKind kind, const std::function<void()>& inside) {
    tracker_->BeginCall(kind, kDevice, base_, true);
    if (inside) inside();
    EXPECT_EQ(tracker_->EndCall(kind, base_, true), nullptr) << "a nested call yields no record";
}

void TrackerTest::LoadShadows() {
    // Any kind that is not a draw would need the same take afterwards: the loaded values would
    // otherwise show up in the test's first TakeRuns.
    Call(kSetViewport);
    TakeRuns();
}

std::vector<WriteRun> TrackerTest::TakeRuns() {
    std::vector<std::uint32_t> words;
    tracker_->TakeRegisterWrites(words);
    return ParseRuns(words);
}

}  // namespace tracker_test

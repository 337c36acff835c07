/*
 * Checks that a mapping table is handed to a registrar pair by pair, in table order, and that the
 * walk ends at the entry whose guest address is 0. A recording registrar stands in for the real
 * receiver, first with a small table and then with the generated module's own.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fixtures.h"

namespace {

struct Recorder final : ppc::FunctionRegistrar {
    std::vector<std::pair<std::uint32_t, PPCFunc*>> pairs;
    void Register(std::uint32_t guest, PPCFunc* host) override { pairs.emplace_back(guest, host); }
};

TEST(Registration, EachPairInOrderUpToTheZeroEntry) {
    // The entry after the zero one is valid on its own, so it would appear in the recorder if the
    // walk went by array size.
    const PPCFuncMapping table[] = {
        {0x82160010, fixtures::First}, {0x82160020, fixtures::DirectCaller}, {0, nullptr}, {0x82160040, fixtures::RecordLr}};
    Recorder recorder;
    ppc::RegisterMappings(table, recorder);
    const std::vector<std::pair<std::uint32_t, PPCFunc*>> expected = {{0x82160010, fixtures::First},
                                                                      {0x82160020, fixtures::DirectCaller}};
    EXPECT_EQ(recorder.pairs, expected);

    Recorder module;
    RegisterGuestFunctions(module);
    ASSERT_FALSE(module.pairs.empty());
    EXPECT_EQ(module.pairs.front().first, 0x82160010u);
    // Counts the module's table independently up to its zero entry, so a skipped or doubled
    // registration changes the comparison.
    EXPECT_EQ(module.pairs.size(), [] {
        std::size_t n = 0;
        while (TitleImageInfo().mappings[n].guest != 0) ++n;
        return n;
    }());
}

}  // namespace

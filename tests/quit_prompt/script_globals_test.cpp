// The game's script globals: two hash tables of chained 12-byte entries behind the script context. A
// global is set when a table holds it with a value other than 0; anything broken reads as not set, also
// a table that points where no guest memory stands.
#include <gtest/gtest.h>

#include "game_state_fixture.h"
#include "src/quit_prompt.h"

namespace players_test {
namespace {

constexpr std::uint32_t kKey = 0x22F50BBE;
constexpr std::uint32_t kScriptContext = 0x82DABF94;
constexpr std::uint32_t kUnmapped = 0x7FF00000;  // device registers: no memory behind them here

class ScriptGlobals : public GameState {
protected:
    std::uint32_t Find(std::uint32_t key) { return stagefire::FindScriptGlobal(base(), key); }
};

TEST_F(ScriptGlobals, TheFirstTableWithTheKeySetAnswers) {
    MakeScriptContext(4);
    EXPECT_EQ(Find(kKey), 0u) << "in neither table";
    Put(Table(1), kKey, 7);
    EXPECT_EQ(Find(kKey), 7u) << "in the second only";
    const std::uint32_t first = Put(Table(0), kKey, 0);
    EXPECT_EQ(Find(kKey), 7u) << "set to 0 in the first: the second's";
    Store(first + 4, 9);
    EXPECT_EQ(Find(kKey), 9u);
    // Keys sharing a bucket: the chain is followed to the key.
    Put(Table(0), kKey + 16, 3);
    Put(Table(0), kKey + 32, 4);
    EXPECT_EQ(Find(kKey + 32), 4u);
    EXPECT_EQ(Find(kKey + 48), 0u);
}

TEST_F(ScriptGlobals, MissingOrImpossibleTablesReadAsNotSet) {
    EXPECT_EQ(Find(kKey), 0u) << "no script context yet";
    MakeScriptContext(4);
    Put(Table(1), kKey, 5);
    const std::uint32_t second = Table(1);
    struct Case {
        const char* name;
        std::uint32_t bits;
        std::uint32_t buckets_word;  // 0: no bucket array
        bool found;
    };
    const std::uint32_t buckets = Load(second + 4);
    const Case cases[] = {
        {"as made", 4, buckets, true},
        {"24 bits", 24, buckets, false},  // a different bucket, empty
        {"25 bits", 25, buckets, false},
        {"no bucket array", 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(second, c.bits);
        Store(second + 4, c.buckets_word);
        EXPECT_EQ(Find(kKey) != 0, c.found);
    }
    Store(second, 4);
    Store(second + 4, buckets);
    Store(Load(kScriptContext) + 16, 0);
    EXPECT_EQ(Find(kKey), 0u) << "no second table";
    Store(kScriptContext, 0);
    EXPECT_EQ(Find(kKey), 0u) << "the context word 0";
}

TEST_F(ScriptGlobals, AChainLoopingBackEndsAfter4096Entries) {
    MakeScriptContext(0);  // one bucket: every key in one chain
    const std::uint32_t table = Table(0);
    const std::uint32_t head = Put(table, 1, 1);
    for (std::uint32_t key = 2; key <= 4096; ++key) Put(table, key, key);
    EXPECT_EQ(Find(4096), 4096u) << "the 4,096th entry is still visited";
    const std::uint32_t beyond = Put(table, 4097, 4097);
    EXPECT_EQ(Find(4097), 0u) << "the 4,097th is not";
    Store(beyond + 8, head);  // the chain loops back to its start
    EXPECT_EQ(Find(0xFFFF), 0u);
    Put(Table(1), 0xFFFF, 2);
    EXPECT_EQ(Find(0xFFFF), 2u) << "the looping table counts as not found; the second answers";
}

TEST_F(ScriptGlobals, PointersIntoNoMemoryReadAsNotSetWithoutAFault) {
    MakeScriptContext(4);
    Put(Table(1), kKey, 6);
    const std::uint32_t context = Load(kScriptContext);
    const std::uint32_t first = Table(0);
    const std::uint32_t entry = Put(first, kKey, 0);  // the first table's own entry, to be broken
    struct Case {
        const char* name;
        std::uint32_t address;
        std::uint32_t value;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"a table in no memory", context + 12, kUnmapped, 6},
        {"buckets in no memory", first + 4, kUnmapped, 6},
        {"a link into no memory", entry + 8, kUnmapped, 6},
        {"a link to the last page of the top view", entry + 8, 0xFFFFF000, 6},
        {"a table running off the heap's end", context + 12, 0x7EFFFFFC, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t saved = Load(c.address);
        Store(entry, kKey + 16);  // the first table's entry no longer the key: its chain is followed
        Store(c.address, c.value);
        EXPECT_EQ(Find(kKey), c.expected);
        Store(c.address, saved);
    }
    Store(kScriptContext, kUnmapped);
    EXPECT_EQ(Find(kKey), 0u) << "a context in no memory";
}

}  // namespace
}  // namespace players_test

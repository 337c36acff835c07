// The index by which the pipeline cache finds pipelines and binding sets: objects under shared and
// colliding hashes, growth, and removal from runs that wrap around the end of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "hash_slots.h"

namespace devuvo_z_avezirod {
namespace {

struct Object {
    std::uint64_t hash;
    int value;
};

// What the index finds for `wanted`: its hash, and the comparison of identity.
const Object* FindObject(const HashSlots<Object>& index, const Object& wanted) {
    return index.Find(wanted.hash, [&](const Object& candidate) { return &candidate == &wanted; });
}

TEST(HashSlots, FindsEachObjectByItsHashAndTheCallersComparison) {
    // 16 slots at first: hashes 3, 19 and 35 share home slot 3, so their run fills slots 3 to 7 and
    // pushes the object of hash 7 to slot 8.
    std::vector<Object> objects = {{3, 1}, {3, 2}, {19, 3}, {35, 4}, {3, 5}, {7, 6}};
    HashSlots<Object> index;
    for (Object& object : objects) index.Insert(object.hash, &object);
    ASSERT_EQ(index.size(), objects.size());
    for (const Object& object : objects) EXPECT_EQ(FindObject(index, object), &object) << object.value;

    struct Case {
        std::uint64_t hash;
        int value;  // what the comparison accepts
        int found;  // the value of the object found, 0 for none
        const char* what;
    };
    for (const Case row : {Case{3, 5, 5, "the comparison picks among the objects of one hash"},
                           {3, 9, 0, "no object of the hash passes the comparison"},
                           {19, 3, 3, "an object placed after others of its home slot"},
                           {51, 3, 0, "a hash not entered, though its home slot is taken and an object there passes"},
                           {4, 4, 0, "the probe passes an object that passes, under another hash"},
                           {7, 6, 6, "an object pushed out of its home slot"},
                           {12, 6, 0, "an empty home slot"}}) {
        const Object* found =
            index.Find(row.hash, [&](const Object& candidate) { return candidate.value == row.value; });
        EXPECT_EQ(found ? found->value : 0, row.found) << row.what;
    }
    EXPECT_EQ(HashSlots<Object>{}.Find(3, [](const Object&) { return true; }), nullptr) << "an empty index";
}

// Against a model: objects entered under hashes that crowd a few home slots at the end of the table, so
// that their runs wrap around to its start, and removed one by one in a shuffled order. After each
// step every object entered and not removed is found, and no removed one.
TEST(HashSlots, GrowsAndKeepsEveryObjectReachableThroughRemovals) {
    std::mt19937 random(90);
    for (const std::size_t count : {5u, 7u, 40u, 300u}) {
        std::vector<std::unique_ptr<Object>> objects;
        for (std::size_t i = 0; i < count; ++i) {
            // The low bits pick one of the last four slots of every table size from 16 up; the high
            // bits make several hashes per home slot, some hashes shared by two objects.
            const std::uint64_t home = 0x3FFC + random() % 4;
            const std::uint64_t hash = (std::uint64_t{random() % (count / 3 + 1)} << 40) | home;
            objects.push_back(std::make_unique<Object>(Object{hash, static_cast<int>(i)}));
        }
        HashSlots<Object> index;
        std::map<const Object*, bool> present;
        for (const auto& object : objects) {
            index.Insert(object->hash, object.get());
            present[object.get()] = true;
        }
        std::vector<const Object*> order;
        for (const auto& object : objects) order.push_back(object.get());
        std::shuffle(order.begin(), order.end(), random);
        std::size_t left = count;
        for (const Object* removed : order) {
            index.Erase(removed->hash, removed);
            index.Erase(removed->hash, removed);  // not there any more: changes nothing
            present[removed] = false;
            ASSERT_EQ(index.size(), --left) << count;
            for (const auto& [object, kept] : present) {
                ASSERT_EQ(FindObject(index, *object), kept ? object : nullptr)
                    << count << " objects, object " << object->value << " after removing " << removed->value;
            }
        }
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod

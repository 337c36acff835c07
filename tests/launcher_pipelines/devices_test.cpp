/*
 * Runs the Vulkan device queries against the machine's own drivers. One test checks the form of
 * each identity and that the query leaves the loader's layer variable as it was; the other checks
 * that a gathered list is kept and stays the same when gathered again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "launcher/setup/pipelines.h"

namespace {

using namespace launcher;

// The optional keeps an absent variable apart from one set to an empty text, so the comparison
// after the query can tell them apart.
std::optional<std::string> LayersDisable() {
    const char* value = std::getenv("VK_LOADER_LAYERS_DISABLE");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(VulkanDevices, IdentitiesOfTheMachineAndTheLayerVariableRestored) {
    const std::regex shape("[0-9a-f]{4,8} [0-9a-f]{4,8} [0-9a-f]{8} [0-9a-f]{32}");
    const std::string long_value(300, 'x');  // longer than any fixed buffer would keep
    for (const std::optional<std::string>& before : {std::optional<std::string>(), std::optional<std::string>("x"),
                                                     std::optional<std::string>(long_value)}) {
        SCOPED_TRACE(before ? "set to " + before->substr(0, 8) : "absent");
        if (before) {
            ::setenv("VK_LOADER_LAYERS_DISABLE", before->c_str(), 1);
        } else {
            ::unsetenv("VK_LOADER_LAYERS_DISABLE");
        }
        const std::vector<std::string> identities = QueryVulkanDeviceIdentities();
        ASSERT_FALSE(identities.empty()) << "the test machine has at least the software device";
        for (const std::string& identity : identities) EXPECT_TRUE(std::regex_match(identity, shape)) << identity;
        EXPECT_EQ(LayersDisable(), before);
    }
    ::unsetenv("VK_LOADER_LAYERS_DISABLE");
}

TEST(VulkanDevices, GatheredOnceAndKept) {
    // Holds while nothing in this process has gathered yet, so a test that gathers must not run
    // before this one.
    EXPECT_TRUE(VulkanDeviceIdentities().empty()) << "nothing before the gathering";
    GatherVulkanDeviceIdentities();
    const std::vector<std::string> first = VulkanDeviceIdentities();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, QueryVulkanDeviceIdentities());
    GatherVulkanDeviceIdentities();
    EXPECT_EQ(VulkanDeviceIdentities(), first);
}

}  // namespace

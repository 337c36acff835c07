/*
 * Runs a child program, collects the key names it prints while exiting, and checks that its static
 * keys are unregistered once each, after main and in reverse order of definition.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> RunChild() {
    std::vector<std::string> lines;
    FILE* child = popen(STAGEFIRE_CVAR_EXIT_CHILD, "r");
    // If the pipe cannot be opened the list stays empty, which the caller's ASSERT_FALSE reports.
    if (!child) return lines;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, child)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    // pclose waits for the child and returns its wait status; 0 means it exited normally with code
    // 0.
    EXPECT_EQ(pclose(child), 0);
    return lines;
}

TEST(CvarExit, StaticKeysAreUnregisteredOnceInReverseOrder) {
    const auto lines = RunChild();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "main");
    std::vector<std::string> own;
    for (const auto& line : lines) {
        if (line.starts_with("exit_child_")) own.push_back(line);
    }
    EXPECT_EQ(own, (std::vector<std::string>{"exit_child_third", "exit_child_second", "exit_child_first"}));
    // The runtime's own keys go too, each once.
    int log_level = 0;
    for (const auto& line : lines) log_level += line == "log_level";
    EXPECT_EQ(log_level, 1);
}

}  // namespace

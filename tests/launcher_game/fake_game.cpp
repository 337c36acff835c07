// A stand-in for the game that the launcher tests start in its place; what it does is driven by its
// arguments (the ones the launcher passes on) and, for the achievements' mode, its environment.
#include <string>
#include <vector>

#include "fake_achievements.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int exit_code = 0;
    if (RunAchievementsCacheOnly(arguments, exit_code)) return exit_code;
    return 0;
}

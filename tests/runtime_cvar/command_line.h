#pragma once
// Hands options to rex::cvar::Init as main would: the program's name first.
#include <string>
#include <vector>

#include "runtime/cvar.h"

namespace stagefire::test {

inline std::vector<std::string> RunInit(std::vector<std::string> options) {
    options.insert(options.begin(), "StagefireRecomp");
    std::vector<char*> pointers;
    for (std::string& option : options) pointers.push_back(option.data());
    return rex::cvar::Init(static_cast<int>(pointers.size()), pointers.data());
}

}  // namespace stagefire::test

#pragma once
// Clears the named environment variables, then sets those given a value; restores all of them when
// it goes out of scope. For tests of code that reads folders from the environment.
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace stagefire::test {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<const char*> cleared,
                      const std::map<std::string, std::optional<std::string>>& values) {
        for (const char* name : cleared) Save(name);
        for (const auto& [name, value] : values) Save(name.c_str());
        for (const auto& [name, value] : values) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Save(const char* name) {
        if (saved_.count(name)) return;
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        unsetenv(name);
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace stagefire::test

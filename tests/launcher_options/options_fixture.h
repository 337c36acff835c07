#pragma once
// What the options tests share: a display source and a Vulkan probe of their own, and an
// environment without any language variables (English), so that the machine running the tests
// changes nothing.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/options/displays.h"
#include "launcher/options/options.h"
#include "tests/launcher_shell/test_folder.h"

namespace launcher::test {

class FakeDisplaySource final : public DisplaySource {
public:
    DisplayList displays;
    PixelSize frame{0, 0};
    DisplayList List() override { return displays; }
    PixelSize WindowFrame(int) override { return frame; }
};

inline DisplayInfo MakeDisplay(int width, int height, int dpi = 96, int refresh = 60, bool primary = true,
                               std::vector<PixelSize> modes = {}) {
    DisplayInfo display;
    display.primary = primary;
    display.width = width;
    display.height = height;
    display.work_area = {0, 0, width, height};
    display.dpi = dpi;
    display.refresh_rate = refresh;
    display.modes = std::move(modes);
    return display;
}

// Sets the language variables a case names and clears the others, restoring all of them afterwards.
class ScopedLanguageEnvironment {
public:
    explicit ScopedLanguageEnvironment(const std::map<std::string, std::string>& values = {}) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedLanguageEnvironment() {
        for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

inline bool VulkanPresent() { return true; }
inline bool VulkanMissing() { return false; }

// One machine for a test: its displays, whether Vulkan loads, English.
class ScopedMachine {
public:
    explicit ScopedMachine(DisplayList displays, bool vulkan = true, PixelSize frame = {0, 0}) {
        source_.displays = std::move(displays);
        source_.frame = frame;
        SetDisplaySource(&source_);
        SetVulkanProbe(vulkan ? VulkanPresent : VulkanMissing);
    }
    ~ScopedMachine() {
        SetDisplaySource(nullptr);
        SetVulkanProbe(nullptr);
        SetOptionsFileWriter({});
    }

private:
    ScopedLanguageEnvironment english_;
    FakeDisplaySource source_;
};

}  // namespace launcher::test

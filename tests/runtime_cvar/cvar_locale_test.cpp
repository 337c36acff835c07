#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/cvar.h"
#include "runtime/cvar_define.h"

namespace {

namespace fs = std::filesystem;

// Builds a comma-decimal locale into a private folder (the machine need not have it installed).
fs::path BuildCommaLocale() {
    const fs::path folder = fs::path(testing::TempDir()) / "cvar_locales";
    fs::create_directories(folder);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // localedef answers 1 for warnings while still writing the locale.
    EXPECT_TRUE(status == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 1)) << command;
    return folder;
}

// Everything under the locale runs in a child, so the switch cannot leak into other tests.
TEST(CvarLocale, ValuesReadAndPrintTheSameUnderACommaDecimalLocale) {
    const fs::path locales = BuildCommaLocale();
    const fs::path config = fs::path(testing::TempDir()) / "cvar_locale.toml";
    std::ofstream(config) << "locale_rate = 1.5\n";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LOCPATH", locales.c_str(), 1);
            if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::_Exit(10);
            char probe[16];
            std::snprintf(probe, sizeof probe, "%.1f", 1.5);
            if (std::string(probe) != "1,5") std::_Exit(11);  // the locale really uses a comma

            rex::cvar::AtomicValue<double> rate{0.0};
            rex::cvar::FlagRegistrar registrar(rex::cvar::MakeFlagEntry("locale_rate", "Test", "", rate));
            if (!rex::cvar::SetFlagByName("locale_rate", "2.25") || rate.get() != 2.25) std::_Exit(12);
            if (rex::cvar::GetFlagByName("locale_rate") != "2.250000") std::_Exit(13);
            if (!rex::cvar::SetFlagByName("locale_rate", "1.5") || rex::cvar::GetFlagByName("locale_rate") != "1.500000")
                std::_Exit(14);
            rate = 0.0;
            if (!rex::cvar::LoadConfig(config) || rate.get() != 1.5) std::_Exit(15);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

#pragma once
// A game data folder for the stand-in title: a synthetic default.xex whose entry point is the
// stand-in's entry function, so a runtime loads it and launches that entry.
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/xex2_header_writer.h"

namespace frame_test {

inline void WriteStandInGameFolder(const std::filesystem::path& game_data_root) {
    std::filesystem::create_directories(game_data_root);
    stagefire::test::Xex2Header header;
    header.entry_point = 0x82160010;
    const std::vector<std::uint8_t> bytes = stagefire::test::WriteXex2Header(header);
    std::ofstream(game_data_root / "default.xex", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace frame_test

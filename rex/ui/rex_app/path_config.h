#pragma once
// The folder set the start-up stages fill and hand on: five folders of the runtime and the
// configuration file, in this order.
#include <filesystem>

namespace rex {

struct PathConfig {
    std::filesystem::path game_data_root;
    std::filesystem::path user_data_root;
    std::filesystem::path update_data_root;
    std::filesystem::path cache_root;
    std::filesystem::path metadata_root;
    std::filesystem::path config_file;
};

}  // namespace rex

#pragma once
// Installs content packages for the title into the user data folder, where the launcher lists them:
// the files under "0000000000000000/<title>/<type>/<package file name>/", then the header file
// "0000000000000000/<title>/Headers/<type>/<package file name>.header".
#include <cstdint>
#include <filesystem>

#include "runtime/x_status.h"

namespace rex::system {
class KernelState;
}

namespace rex::system::xam {

class ContentManager {
public:
    ContentManager(KernelState* kernel_state, std::filesystem::path user_data_root)
        : kernel_state_(kernel_state), user_data_root_(std::move(user_data_root)) {}

    // Success, X_STATUS_NO_SUCH_FILE for a missing package, a failed status for a refused or
    // unreadable one. A failed installation leaves neither its folder nor its header file.
    X_STATUS InstallContent(const std::filesystem::path& package);

    // The folder a package's files go to and its header file.
    std::filesystem::path ContentFolder(std::uint32_t title_id, std::uint32_t content_type,
                                        const std::filesystem::path& package_name) const;
    std::filesystem::path HeaderFile(std::uint32_t title_id, std::uint32_t content_type,
                                     const std::filesystem::path& package_name) const;

    static constexpr std::size_t kHeaderFileSize = 264;

private:
    X_STATUS Install(const std::filesystem::path& package);

    KernelState* const kernel_state_;
    const std::filesystem::path user_data_root_;
};

}  // namespace rex::system::xam

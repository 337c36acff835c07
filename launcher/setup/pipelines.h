#pragma once
// Whether the renderer's graphics pipelines must be prepared before Play: the preparation stamp that
// the game's preparation run writes, checked against this machine's graphics devices and the files
// beside the launcher.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

// `<data root>/cache/devuvo_z_avezirod`.
std::filesystem::path PipelineCacheFolder(const std::filesystem::path& install_folder);
// `<install folder>/51A70C3E.pipelines.list`, shipped with the game.
std::filesystem::path PipelineListPath(const std::filesystem::path& install_folder);

// "vvvv dddd rrrrrrrr " and the 32 lower-case digits of the pipeline cache's UUID: the same text the
// renderer records for the device it prepared on.
std::string DeviceIdentityText(std::uint32_t vendor_id, std::uint32_t device_id, std::uint32_t driver_version,
                               const std::array<std::uint8_t, 16>& pipeline_cache_uuid);

// Asks the Vulkan loader (implicit layers kept out) for the identities of every physical device.
// Empty when the loader, an entry point or the instance is missing. Sets and restores an environment
// variable, so it must run before the launcher starts any other thread.
std::vector<std::string> QueryVulkanDeviceIdentities();

// Gathers this run's identities once (later calls do nothing; a failure leaves the list empty and is
// not retried). Called by the entry before SDL or the watchdog start a thread.
void GatherVulkanDeviceIdentities();
// This run's identities, kept until the launcher exits; empty when they were not gathered.
const std::vector<std::string>& VulkanDeviceIdentities();

// The verdict on the stamp, with the line to log when there is one.
struct PipelineStampCheck {
    bool needed = false;
    std::string reason;  // empty: nothing to log
    bool first = false;  // no preparation was ever made here (else the game or the driver changed)
};
PipelineStampCheck CheckPipelineStamp(const std::filesystem::path& install_folder,
                                      const std::filesystem::path& cache_folder,
                                      const std::vector<std::string>& device_identities);

// True when a preparation run is needed; logs why. Reads the identities of this run only when the
// stamp has a driver line.
// `first`, when given, tells whether it would be the first preparation here.
bool PipelinesNeedPreparation(const std::filesystem::path& install_folder, bool* first = nullptr);

}  // namespace launcher

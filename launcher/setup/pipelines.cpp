/*
 * Decides whether the pipelines must be prepared before play by comparing a stamp in the cache
 * folder with the system as it is now. The stamp records drivers and the size and write time of
 * files; a difference in either, or a stamp that is missing or unreadable, asks for a new run.
 * GatherVulkanDeviceIdentities has to run before the check, since against an empty list of devices
 * no recorded driver can match. PipelinesNeedPreparation joins these parts and logs the reason.
 */
#include "launcher/setup/pipelines.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string_view>

#include "launcher/setup/data_root.h"
#include "launcher/shell/log.h"
#include "platform/bounded_read.h"
#include "platform/file_identity.h"

namespace launcher {

namespace {

constexpr std::string_view kListName = "51A70C3E.pipelines.list";
constexpr std::string_view kStampHeader = "devuvo_z_avezirod prepared 1";
// A stamp names the driver and a few files; far more is no stamp this launcher wrote.
constexpr std::uint64_t kStampLimit = 1u << 20;

// The suffix follows the name directly: ".prepared" gives 51A70C3E.prepared.
std::filesystem::path CacheFile(const std::filesystem::path& cache_folder, std::string_view suffix) {
    return cache_folder / ("51A70C3E" + std::string(suffix));
}

bool Exists(const std::filesystem::path& path) { return platform::FileIdentity(path).has_value(); }

// Size and write time joined by one blank, as the stamp's writer forms them; empty when unreadable.
std::string FileIdentityText(const std::filesystem::path& path) {
    const std::optional<platform::SizeAndWriteTime> identity = platform::FileIdentity(path);
    return identity ? std::to_string(identity->size) + " " + std::to_string(identity->write_time) : std::string();
}

// No newline here, since the stamp is already split into lines when this is used.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The next blank-separated token of `rest`, which is left after it (its leading blanks not skipped).
std::string_view NextToken(std::string_view& rest) {
    // From " a b" this returns "a" and leaves " b"; with only blanks left the token is empty.
    std::size_t begin = 0;
    while (begin < rest.size() && IsBlank(rest[begin])) ++begin;
    std::size_t end = begin;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    const std::string_view token = rest.substr(begin, end - begin);
    rest.remove_prefix(end);
    return token;
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

}  // namespace

std::filesystem::path PipelineCacheFolder(const std::filesystem::path& install_folder) {
    return ResolveDataRoot(install_folder) / "cache" / "devuvo_z_avezirod";
}

std::filesystem::path PipelineListPath(const std::filesystem::path& install_folder) {
    return install_folder / std::string(kListName);
}

// Fixed-width lower-case hex, so that equal devices give equal text: ids 1, 2 and 3 start it as
// "0001 0002 00000003 ", and the 32 digits of the UUID follow. The stamp's driver lines are
// compared with this text as a whole, so a change of its format makes older stamps mismatch.
std::string DeviceIdentityText(std::uint32_t vendor_id, std::uint32_t device_id, std::uint32_t driver_version,
                               const std::array<std::uint8_t, 16>& pipeline_cache_uuid) {
    // Large enough even for ids of eight digits: 27 characters with their blanks, 32 for the UUID
    // and the terminator make 60.
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04x %04x %08x ", vendor_id, device_id, driver_version);
    for (std::uint8_t byte : pipeline_cache_uuid) {
        // Each write starts on the terminator of the one before, so `length` must stay the exact
        // count so far.
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%02x", byte);
    }
    return text;
}

namespace {

// Filled once on the main thread before other threads start, read on the UI thread afterwards.
std::vector<std::string> g_device_identities;
bool g_device_identities_gathered = false;

}  // namespace

void GatherVulkanDeviceIdentities() {
    if (g_device_identities_gathered) return;
    g_device_identities_gathered = true;  // before trying: a failure is not retried
    g_device_identities = QueryVulkanDeviceIdentities();
}

// Empty until the identities have been gathered, and also when the query found none.
const std::vector<std::string>& VulkanDeviceIdentities() { return g_device_identities; }

PipelineStampCheck CheckPipelineStamp(const std::filesystem::path& install_folder,
                                      const std::filesystem::path& cache_folder,
                                      const std::vector<std::string>& device_identities) {
    const std::filesystem::path list = PipelineListPath(install_folder);
    const bool list_exists = Exists(list);
    // With neither a list nor a .pipelines file the stamp is not consulted and no reason is given.
    if (!list_exists && !Exists(CacheFile(cache_folder, ".pipelines"))) return {};

    // Read on the UI thread: a FIFO or a huge file at the stamp's name must neither stop nor fill it.
    platform::ReadFailure failure;
    const std::optional<std::string> bytes =
        platform::ReadBoundedFile(CacheFile(cache_folder, ".prepared"), kStampLimit, &failure);
    // Only a missing stamp sets the last value, which marks a first preparation; one that exists
    // but cannot be read does not.
    if (!bytes && failure.refusal == platform::ReadRefusal::kMissing) return {true, "pipelines: no preparation stamp yet", true};
    if (!bytes) return {true, "pipelines: the preparation stamp cannot be read (" + platform::DescribeReadFailure(failure) + ")"};
    std::istringstream stamp(*bytes);
    std::string line;
    if (!std::getline(stamp, line) || line != kStampHeader) return {true, "pipelines: a stamp of another version"};

    bool driver_matched = false;
    bool list_recorded = false;
    while (std::getline(stamp, line)) {
        std::string_view rest = line;
        const std::string_view keyword = NextToken(rest);
        if (keyword == "driver") {
            const std::string recorded(SkipBlanks(rest));
            // A recorded driver may match any of the present devices, but one line without a match
            // is enough to ask for a new run.
            if (std::find(device_identities.begin(), device_identities.end(), recorded) == device_identities.end()) {
                return {true, "pipelines: the graphics driver changed since the last preparation (" + recorded + ")"};
            }
            driver_matched = true;
        } else if (keyword == "file") {
            const std::string_view size = NextToken(rest);
            const std::string_view time = NextToken(rest);
            // The path is the rest of the line, not a token, so blanks inside it survive: "file
            // 120 5 a b.bin" gives size 120, time 5 and the path "a b.bin".
            const std::string written(SkipBlanks(rest));
            const std::filesystem::path path(written);
            const std::filesystem::path resolved = path.is_absolute() ? path : install_folder / path;
            const std::string identity = FileIdentityText(resolved);
            // A recorded file that is gone has an empty identity and counts as changed.
            if (identity.empty() || identity != std::string(size) + " " + std::string(time)) {
                return {true, "pipelines: " + written + " changed since the last preparation"};
            }
            if (written == kListName) list_recorded = true;
        }
    }
    // A list added after the last run appears in no file line, so the loop above cannot notice it.
    if (list_exists && !list_recorded) return {true, "pipelines: a pipeline list the last preparation did not have"};
    // A stamp without a driver line also asks for a run, with no reason to log.
    return {!driver_matched, {}};
}

bool PipelinesNeedPreparation(const std::filesystem::path& install_folder, bool* first) {
    const PipelineStampCheck check =
        CheckPipelineStamp(install_folder, PipelineCacheFolder(install_folder), VulkanDeviceIdentities());
    if (!check.reason.empty()) Log("%s", check.reason.c_str());
    if (first) *first = check.first;
    return check.needed;
}

}  // namespace launcher

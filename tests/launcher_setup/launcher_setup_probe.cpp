// Test-only front end of the game setup: checks or extracts a disc image given on the command line.
//   launcher_setup_probe check IMAGE [--expected-crc=XXXXXXXX]
//   launcher_setup_probe extract IMAGE TARGET
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/setup/game_files_extraction.h"
#include "launcher/setup/iso_check.h"

namespace {

// Turns the setup library's results into key=value lines and an exit code, so a caller can judge a
// run without linking the library. Check lists the volume whatever the status is. Extract reads
// the volume first, because Start takes the listing, then polls until the work ends. Exit codes
// are 0 for success, 1 for a nonzero check status or an unfinished extraction, 2 for an image that
// can't be read and 64 for wrong usage.
int Check(const char* image, int argc, char** argv) {
    launcher::IsoCheck check;
    if (argc > 3 && std::string_view(argv[3]).starts_with("--expected-crc=")) {
        // The prefix is 15 characters long, so argv[3] + 15 points at the first hex digit.
        check = launcher::RunIsoCheck(image, std::uint32_t(std::strtoul(argv[3] + 15, nullptr, 16)));
    } else {
        check = launcher::RunIsoCheck(image);
    }
    std::printf("status=%d title=%08X crc=%08X folders=%zu files=%zu total=%" PRIu64 "\n", check.status,
                check.title_id, check.crc, check.volume.folders.size(), check.volume.files.size(), check.volume.total);
    for (const auto& file : check.volume.files) {
        std::printf("file %s %" PRId64 " %" PRIu64 "\n", file.path.c_str(), file.offset, file.size);
    }
    return check.status == 0 ? 0 : 1;
}

int Extract(const char* image, const char* target) {
    launcher::XdvdfsVolume volume;
    const int read = launcher::ReadXdvdfsVolume(image, volume);
    if (read != 0) {
        std::printf("read=%d\n", read);
        return 2;
    }
    launcher::GameFilesExtraction extraction;
    extraction.Start(image, volume, target);
    launcher::ExtractionProgress progress = extraction.Progress();
    // Progress is a snapshot and has to be fetched anew on each turn; the one that ends the loop
    // is reported below.
    while (progress.state == launcher::ExtractionState::Running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        progress = extraction.Progress();
    }
    std::printf("state=%d done=%" PRIu64 " total=%" PRIu64 "\n", int(progress.state), progress.done, progress.total);
    if (progress.state == launcher::ExtractionState::Failed) {
        std::printf("path=%s\nmessage=%s\n", progress.path.c_str(), progress.message.c_str());
    }
    return progress.state == launcher::ExtractionState::Done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // With no arguments argv[1] may be null, which a string_view can't be built from; the empty
    // text leads to the usage message.
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "check" && argc >= 3) return Check(argv[2], argc, argv);
    if (command == "extract" && argc >= 4) return Extract(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s check IMAGE [--expected-crc=XXXXXXXX] | extract IMAGE TARGET\n", argv[0]);
    return 64;
}

#pragma once
// Copies a checked disc image's files into the game's folder on a worker thread. Each file goes
// through a temporary name and a rename, default.xex last; a failed or cancelled run removes the files
// it added, so the folder never holds a default.xex from a run that did not complete, and an
// installation from before keeps its own executable and stays ready.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/setup/xdvdfs.h"

namespace launcher {

enum class ExtractionState : std::int32_t { Idle = 0, Running = 1, Done = 2, Failed = 3, Cancelled = 4 };

struct ExtractionProgress {
    ExtractionState state = ExtractionState::Idle;
    std::uint64_t done = 0;   // bytes written in this run
    std::uint64_t total = 0;  // the listing's total
    std::string file;         // image path of the file being copied; empty once done
    std::string message;      // after a failure: the system's text
    std::string path;         // after a failure: the path concerned
};

class GameFilesExtraction {
public:
    GameFilesExtraction() = default;
    ~GameFilesExtraction();  // stops and joins the worker
    GameFilesExtraction(const GameFilesExtraction&) = delete;
    GameFilesExtraction& operator=(const GameFilesExtraction&) = delete;

    // Joins a previous run, then starts a new one with copies of the arguments. UI thread.
    void Start(const std::filesystem::path& image, const XdvdfsVolume& volume, const std::filesystem::path& target);
    // Asks the worker to stop and joins it; returns the flag's previous value.
    bool Cancel();
    ExtractionProgress Progress() const;

    // Records a failure: state failed, the path, the system's text for `error` (an errno value or
    // kEndOfFileError). Called after the roll-back, since a caller that sees the state change may look
    // at the folder at once.
    void Fail(const std::filesystem::path& path, int error);

    // Called on the worker before each piece is copied, with the file's place in the copy order;
    // tests use it to act at a known place of a run.
    using PieceHook = std::function<void(std::size_t file_index, const std::atomic<bool>& stop)>;
    void SetPieceHook(PieceHook hook) { piece_hook_ = std::move(hook); }

private:
    friend void ExtractGameFiles(GameFilesExtraction&, const std::filesystem::path&, const XdvdfsVolume&,
                                 const std::filesystem::path&);
    void JoinWorker();

    std::thread worker_;             // started and joined on the UI thread
    mutable std::mutex lock_;        // guards progress_
    ExtractionProgress progress_;    // written by the worker, copied by the UI thread
    std::atomic<bool> stop_{false};  // set by the UI thread, read by the worker (relaxed is enough)
    PieceHook piece_hook_;           // set before Start; read by the worker
};

// The worker's body.
void ExtractGameFiles(GameFilesExtraction& extraction, const std::filesystem::path& image,
                      const XdvdfsVolume& volume, const std::filesystem::path& target);

// Bytes free on the folder's volume for an unprivileged user; 0 when the system cannot tell.
std::uint64_t FreeDiskSpace(const std::filesystem::path& folder);

// Whether the setup screen may start: free space for the files and 64 MiB more, or space unknown (0).
bool EnoughSpaceToExtract(std::uint64_t free_bytes, std::uint64_t total);

}  // namespace launcher

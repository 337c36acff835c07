#pragma once
// The preparation run before Play: the game started in its pipeline-preparation mode on a thread of
// the launcher, its progress read from the file it rewrites, skippable by the player.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace launcher {

enum class PipelinePreparationState { Idle = 0, Running = 1, Compiled = 2, Failed = 3, Skipped = 4 };

struct PipelineProgress {
    PipelinePreparationState state = PipelinePreparationState::Idle;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string message;  // the run's final message, once it has ended
};

class PipelinePreparation {
public:
    PipelinePreparation() = default;
    // Asks a running preparation to stop and waits for its thread.
    ~PipelinePreparation();
    PipelinePreparation(const PipelinePreparation&) = delete;
    PipelinePreparation& operator=(const PipelinePreparation&) = delete;

    // Joins the previous run's thread, then starts `<install folder>/StagefireRecomp` in the
    // preparation mode with `arguments` before the mode's switch. UI thread.
    void Start(const std::filesystem::path& install_folder, std::vector<std::string> arguments);
    void Skip();
    PipelineProgress Progress() const;
    // Back to Idle once a run has ended; a running one is left alone.
    void Reset();
    // How long a run may take before it is stopped; 900 s unless a test shortens it.
    void SetDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }

private:
    friend void PreparePipelines(PipelinePreparation& preparation, std::filesystem::path install_folder,
                                 std::vector<std::string> arguments);

    std::thread worker_;
    mutable std::mutex mutex_;
    PipelinePreparationState state_ = PipelinePreparationState::Idle;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::string message_;
    bool skip_requested_ = false;
    bool closing_ = false;  // the stop comes from the launcher's end, not from the player
    std::chrono::milliseconds deadline_ = std::chrono::seconds(900);  // set before Start, read by the worker
};

// The worker thread's body: runs the preparation to its end and leaves the result in `preparation`.
void PreparePipelines(PipelinePreparation& preparation, std::filesystem::path install_folder,
                      std::vector<std::string> arguments);

}  // namespace launcher

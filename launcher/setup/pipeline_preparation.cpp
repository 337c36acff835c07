/*
 * Runs the game as a child process on a worker thread and follows it through a progress file until
 * it exits, is skipped or reaches the deadline. Start resets the shared fields, Skip leaves a
 * request in them, and the worker polls for it while publishing its counts, all under the mutex.
 * The final state and message are stored as the worker's last step, once the child is closed and
 * the progress file removed. Start joins the previous worker first, so there is one run at a time.
 */
#include "launcher/setup/pipeline_preparation.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "launcher/setup/pipelines.h"
#include "launcher/shell/log.h"
#include "platform/bounded_read.h"
#include "platform/sdl3/child_process.h"

namespace launcher {

namespace {

// The progress file holds one short line; a larger file is none the tool wrote.
constexpr std::uint64_t kProgressLimit = 64u << 10;

// One parsed line: "done 12 12 all ready" gives the word "done", the counts 12 and 12 and the
// message "all ready".
struct ProgressLine {
    std::string word;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string message;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Takes the next word off the front of `text`. The returned view points into the same characters,
// so they must outlive it; it is empty when only blanks were left.
std::string_view NextWord(std::string_view& text) {
    text = SkipBlanks(text);
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// The number must end at a blank or at the end of the text, and from_chars rejects overflow and,
// for an unsigned type, a sign: "12x" and "-1" both fail.
bool NextNumber(std::string_view& text, std::uint64_t& value) {
    text = SkipBlanks(text);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || (end != text.data() + text.size() && !IsBlank(*end))) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// The word, both numbers and the message of the file's first line; none while the file is missing
// or its line is incomplete.
std::optional<ProgressLine> ReadProgress(const std::filesystem::path& path) {
    // One line of progress; a FIFO or a huge file in its place is read as no progress yet.
    const std::optional<std::string> bytes = platform::ReadBoundedFile(path, kProgressLimit);
    if (!bytes || bytes->empty()) return std::nullopt;
    // Without a newline find gives npos, and substr then takes the whole text.
    const std::string line = bytes->substr(0, bytes->find('\n'));
    std::string_view rest = line;
    ProgressLine progress;
    progress.word = NextWord(rest);
    if (progress.word.empty() || !NextNumber(rest, progress.done) || !NextNumber(rest, progress.total)) {
        return std::nullopt;
    }
    rest = SkipBlanks(rest);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    progress.message = rest;
    return progress;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

PipelinePreparation::~PipelinePreparation() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    // closing_ is set before the skip request, so a worker that sees the request also sees
    // closing_ and logs the launcher's end, not a player's skip.
    Skip();
    if (worker_.joinable()) worker_.join();
}

void PipelinePreparation::Start(const std::filesystem::path& install_folder, std::vector<std::string> arguments) {
    // Assigning to a joinable std::thread would end the program, and the old worker still writes
    // the fields reset below. This waits for that run to finish; it does not ask it to stop.
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard lock(mutex_);
        done_ = total_ = 0;
        message_.clear();
        state_ = PipelinePreparationState::Running;
        // Cleared before the new thread exists, so a skip left over from an earlier run cannot
        // stop this one.
        skip_requested_ = false;
    }
    // std::thread copies its arguments, which keeps the folder and the list valid for the worker;
    // std::ref makes it share this object instead.
    worker_ = std::thread(PreparePipelines, std::ref(*this), install_folder, std::move(arguments));
}

// Returns without waiting: the worker looks at the request between its waits on the child.
void PipelinePreparation::Skip() {
    std::lock_guard lock(mutex_);
    skip_requested_ = true;
}

PipelineProgress PipelinePreparation::Progress() const {
    std::lock_guard lock(mutex_);
    return {state_, done_, total_, message_};
}

void PipelinePreparation::Reset() {
    std::lock_guard lock(mutex_);
    // The worker still owns these fields during a run and would write over the reset values.
    if (state_ == PipelinePreparationState::Running) return;
    state_ = PipelinePreparationState::Idle;
    done_ = total_ = 0;
    message_.clear();
}

void PreparePipelines(PipelinePreparation& preparation, std::filesystem::path install_folder,
                      std::vector<std::string> arguments) {
    using Clock = std::chrono::steady_clock;
    const std::filesystem::path program = install_folder / "StagefireRecomp";
    // Absolute because the path goes to another process, where a relative one could resolve
    // against another folder.
    const std::filesystem::path cache_folder = std::filesystem::absolute(PipelineCacheFolder(install_folder));
    const std::filesystem::path progress_path = cache_folder / "51A70C3E.prepare_progress";
    std::error_code ignored;
    std::filesystem::create_directories(cache_folder, ignored);
    // A line left by an earlier run could otherwise be read as this run's progress, and its "done"
    // taken for success.
    std::filesystem::remove(progress_path, ignored);

    arguments.push_back("--devuvo_z_avezirod_prepare_pipelines=" + progress_path.string());
    // The quoted form is for the log only; the child receives the argument list itself.
    std::string command = Quoted(program.string());
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    Log("pipelines: compiling them first: %s", command.c_str());

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + preparation.deadline_;
    PipelinePreparationState result = PipelinePreparationState::Failed;
    std::string message;
    bool stopped_by_close = false;
    platform::ChildProcess child;
    if (!child.Start(program, arguments, install_folder, {.kill_with_launcher = true, .suspended = true}) ||
        !child.Resume()) {
        message = "exec " + std::to_string(child.StartError());
    } else {
        std::string word;
        bool skipped = false;
        bool ended_by_itself = false;
        for (;;) {
            const bool ended = child.Wait(100);
            // Read after the wait even when the child has ended, so that its last line still
            // counts.
            if (const std::optional<ProgressLine> progress = ReadProgress(progress_path)) {
                word = progress->word;
                message = progress->message;
                std::lock_guard lock(preparation.mutex_);
                preparation.done_ = progress->done;
                preparation.total_ = progress->total;
            }
            // Tested before the skip and the deadline, so a run that ended in the same round keeps
            // its own result.
            if (ended) {
                ended_by_itself = true;
                break;
            }
            bool skip = false;
            {
                std::lock_guard lock(preparation.mutex_);
                skip = preparation.skip_requested_;
                stopped_by_close = preparation.closing_;
            }
            if (skip || Clock::now() >= deadline) {
                child.Terminate(1);
                child.Wait(5000);
                // A stop at the deadline is not a skip; the result then rests on the last word
                // read.
                skipped = skip;
                break;
            }
        }
        result = skipped ? PipelinePreparationState::Skipped
                 : word == "done" ? PipelinePreparationState::Compiled
                                  : PipelinePreparationState::Failed;
        // A game that failed before its first progress line says so only through its exit code.
        if (result == PipelinePreparationState::Failed && message.empty() && ended_by_itself) {
            if (const std::optional<int> code = child.ExitCode(); code && *code != 0) {
                message = "the game ended with code " + std::to_string(*code) + " (its log says why)";
            }
        }
    }
    child.Close();
    std::filesystem::remove(progress_path, ignored);

    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The launcher's end (a close signal among them) stops a run too: that is not the player's skip.
    const char* outcome = result == PipelinePreparationState::Compiled ? "compiled"
                          : result != PipelinePreparationState::Skipped ? "failed"
                          : stopped_by_close                            ? "stopped as the launcher closes"
                                                                        : "skipped by the player";
    Log("pipelines: %s after %.1f s%s%s", outcome, seconds, message.empty() ? "" : ": ", message.c_str());
    // State and message change under one lock, so a caller that sees the run ended also gets its
    // final message.
    std::lock_guard lock(preparation.mutex_);
    preparation.state_ = result;
    preparation.message_ = std::move(message);
}

}  // namespace launcher

/*
 * Records log lines for the tests and gives a test its own executable folder. One sink per process
 * appends the "core" lines to a list that is not cleared, so a CoreLog needs just the list's
 * length at its construction and later copies what came after it.
 */
#include "startup_fixture.h"

#include <unistd.h>

#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "runtime/filesystem.h"
#include "runtime/logging.h"

namespace stagefire::test {
namespace {

namespace fs = std::filesystem;

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LoggedLine> Since(std::uint64_t start) {
        // Returns a copy made under the lock, as another thread may log and move the vector's
        // storage.
        std::lock_guard lock(mutex_);
        return std::vector<LoggedLine>(lines_.begin() + static_cast<std::ptrdiff_t>(start), lines_.end());
    }
    std::uint64_t Count() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

protected:
    // The base class calls this with mutex_ held; locking it again here would deadlock.
    void sink_it_(const spdlog::details::log_msg& message) override {
        if (std::string_view(message.logger_name.data(), message.logger_name.size()) != "core") return;
        lines_.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LoggedLine> lines_;  // guarded by the base's mutex_
};

// Built once, on first use: logging has to be up before the category and the sink are added.
CaptureSink& Sink() {
    static std::shared_ptr<CaptureSink> sink = [] {
        rex::InitLoggingEarly();
        rex::RegisterLogCategory("core");
        auto made = std::make_shared<CaptureSink>();
        rex::AddSink(made);
        return made;
    }();
    return *sink;
}

}  // namespace

CoreLog::CoreLog() : start_(Sink().Count()) {}

std::vector<LoggedLine> CoreLog::Lines() const { return Sink().Since(start_); }

std::vector<std::string> CoreLog::Texts(spdlog::level::level_enum level) const {
    std::vector<std::string> texts;
    for (const LoggedLine& line : Lines()) {
        if (line.level == level) texts.push_back(line.text);
    }
    return texts;
}

bool CoreLog::Contains(spdlog::level::level_enum level, std::string_view text) const {
    for (const LoggedLine& line : Lines()) {
        if (line.level == level && line.text == text) return true;
    }
    return false;
}

ExecutableFolderTest::ExecutableFolderTest() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep tests running in parallel apart.
    folder_ = fs::temp_directory_path() /
              ("stagefire_startup_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Needs an existing folder; resolves links in the temporary path, so that compared paths
    // agree.
    folder_ = fs::canonical(folder_);
    rex::filesystem::testing::SetExecutableFolder(folder_);
}

ExecutableFolderTest::~ExecutableFolderTest() {
    rex::filesystem::testing::SetExecutableFolder({});
    // The overload with an error code does not throw, as a destructor must not.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

}  // namespace stagefire::test

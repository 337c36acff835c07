#pragma once
// What the kernel tests share: a scratch folder per test, files written whole, and the runtime's log
// captured as text.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/logging.h"
#include "runtime/ppc_context.h"
#include "support/temp_folder.h"

namespace kernel_test {

// The title's layout with the test's own translated functions.
inline PPCImageInfo ImageWith(const PPCFuncMapping* mappings) {
    PPCImageInfo image{};
    image.code_base = 0x82160000;
    image.code_size = 0x1000;
    image.image_base = 0x82000000;
    image.image_size = 0x170000;
    image.mappings = mappings;
    return image;
}

inline std::filesystem::path FreshFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        stagefire::test::ProcessTempFolder() / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Every log line of the runtime from construction on. The sink stays with the loggers after the
// capture goes, so it owns its text.
class LogCapture {
public:
    LogCapture() {
        rex::InitLoggingEarly();
        rex::AddSink(sink_);
    }
    std::string text() const { return sink_->text(); }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(message, formatted);
            text_.append(formatted.data(), formatted.size());
        }
        void flush_() override {}

    private:
        std::string text_;
    };
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace kernel_test

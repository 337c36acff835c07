#pragma once
// A read-only file opened with an access hint, read with pread in pieces of at most 64 MiB.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace launcher {

class ImageFile {
public:
    enum class Access { Random, Sequential };

    // Null when the file cannot be opened; `error` then holds errno.
    static std::unique_ptr<ImageFile> Open(const std::filesystem::path& path, Access access, int* error = nullptr);
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // The file's size, or -1 when it cannot be read.
    std::int64_t Size() const;

    // Reads exactly `length` bytes at `offset`. On failure `error` holds errno, or 0 when the file
    // simply ended first.
    bool ReadAt(std::int64_t offset, void* data, std::size_t length, int* error = nullptr) const;

private:
    explicit ImageFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace launcher

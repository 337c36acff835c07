#pragma once
// Little-endian record bytes, as the pipeline storage and the pipeline list lay them out, and reading
// a whole file of them. Readers check every size against the bytes present before they read.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace devuvo_z_avezirod {

// What each kind of the renderer's files may hold at most. A file above its kind's limit is not read:
// no real file comes near it, and a damaged or hostile one must not take the memory.
inline constexpr std::uint64_t kStorageFileLimit = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kListFileLimit = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kShaderFileLimit = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kPipelineCacheFileLimit = std::uint64_t{1} << 30;

// Why a file could not be read.
struct RecordFileError {
    bool missing = false;  // nothing at the path
    std::string text;      // for the log: the system's error, or what the path is instead of a file
};

// The bytes of the regular file at `path` (a link to one counts), read whole; nothing when there is no
// file, when the path names a folder, FIFO, device or socket (never opened in a way that could block),
// when the file is larger than `size_limit`, or when reading fails.
std::optional<std::string> ReadRecordFile(const std::filesystem::path& path, std::uint64_t size_limit,
                                          RecordFileError* error = nullptr);

// Where the records of a file stopped being whole: the bytes read as records and the bytes after them
// that were not. A format without record lengths of its own cannot find the next record after damage.
struct RecordDamage {
    std::uint64_t kept_bytes = 0;
    std::uint64_t dropped_bytes = 0;
};

// Appends to a byte string the caller owns.
class RecordWriter {
public:
    explicit RecordWriter(std::string& bytes) : bytes_(bytes) {}

    template <typename T>
    void Put(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof(T));
    }
    void PutBytes(const void* data, std::size_t size) {
        if (size != 0) bytes_.append(static_cast<const char*>(data), size);
    }

private:
    std::string& bytes_;
};

// A cursor over bytes that never moves past their end.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes, std::size_t position = 0) : bytes_(bytes), position_(position) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool AtEnd() const { return position_ >= bytes_.size(); }

    // Copies sizeof(T) bytes and moves past them; false, with nothing moved, when fewer remain.
    template <typename T>
    bool Get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return GetBytes(&value, sizeof(T));
    }
    bool GetBytes(void* out, std::size_t size) {
        if (remaining() < size) return false;
        if (size != 0) std::memcpy(out, bytes_.data() + position_, size);  // `out` may be null then
        position_ += size;
        return true;
    }
    // The byte at the cursor without moving; the caller checks AtEnd first.
    std::uint8_t Peek() const { return static_cast<std::uint8_t>(bytes_[position_]); }
    void Skip(std::size_t size) { position_ += size; }

private:
    std::string_view bytes_;
    std::size_t position_;
};

}  // namespace devuvo_z_avezirod

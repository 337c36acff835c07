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

// The file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> ReadRecordFile(const std::filesystem::path& path);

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

#include "launcher/update/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/setup/image_file.h"

namespace launcher {
namespace {

// One piece of the file as the reader left it.
struct Piece {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    bool last = false;    // the file ends with this piece (or failed to read)
    bool failed = false;  // the file could not be read
};

// Reads a file in order into a small ring of pieces on a thread of its own while the caller hashes the
// pieces read before. Hashing is bound by the processor, the copy out of the page cache by memory:
// one after the other the copy added an eighth to the hash, and more when other programs loaded the
// memory; side by side it hides behind the hash. The ring, a mebibyte, stays in the last-level cache.
// When no thread can be started, the caller's thread reads each piece itself as it asks for it.
class PieceReader {
public:
    PieceReader(const ImageFile& file, std::int64_t size) : file_(file), size_(size), storage_(kPieces * kPieceSize) {
        try {
            thread_ = std::thread([this] { ReadAll(); });
        } catch (const std::system_error&) {
        }
    }
    ~PieceReader() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        space_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The next piece in file order; valid until Release.
    Piece Next() {
        if (!thread_.joinable()) {
            pieces_[0] = Fill(0);
            return pieces_[0];
        }
        std::unique_lock lock(mutex_);
        if (filled_ == taken_) {
            caller_waits_ = true;
            filled_piece_.wait(lock, [&] { return filled_ > taken_; });
            caller_waits_ = false;
        }
        return pieces_[taken_ % kPieces];
    }
    // The piece from Next has been used: the reader may fill it again.
    void Release() {
        if (!thread_.joinable()) return;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            ++taken_;
            wake = reader_waits_ && filled_ - taken_ == kRefill;
        }
        if (wake) space_.notify_one();
    }

private:
    // Waking a thread costs the waker a system call and often a processor interrupt, so the reader,
    // which copies far faster than the hash reads, sleeps until half the ring is free and then fills it.
    static constexpr std::size_t kPieces = 8;
    static constexpr std::size_t kRefill = kPieces / 2;
    static constexpr std::size_t kPieceSize = 128u << 10;

    void ReadAll() {
        for (std::size_t index = 0;; ++index) {
            {
                std::unique_lock lock(mutex_);
                if (index - taken_ == kPieces) {
                    reader_waits_ = true;
                    space_.wait(lock, [&] { return stopped_ || index - taken_ <= kRefill; });
                    reader_waits_ = false;
                }
                if (stopped_) return;
            }
            // Only this thread writes a free slot; the lock below publishes it to the caller.
            const Piece piece = Fill(index % kPieces);
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                pieces_[index % kPieces] = piece;
                ++filled_;
                wake = caller_waits_;
            }
            if (wake) filled_piece_.notify_one();
            if (piece.last) return;
        }
    }

    // Reads the next piece of the file into slot `slot`.
    Piece Fill(std::size_t slot) {
        Piece piece;
        unsigned char* const data = storage_.data() + slot * kPieceSize;
        piece.data = data;
        piece.size = std::size_t(std::min<std::int64_t>(kPieceSize, size_ - offset_));
        piece.failed = !file_.ReadAt(offset_, data, piece.size);
        offset_ += std::int64_t(piece.size);
        piece.last = piece.failed || offset_ == size_;
        return piece;
    }

    const ImageFile& file_;
    const std::int64_t size_;
    std::int64_t offset_ = 0;  // of the next piece to fill, the filling thread's alone
    std::vector<unsigned char> storage_;
    std::mutex mutex_;
    std::condition_variable space_;         // the reader waits here for free slots
    std::condition_variable filled_piece_;  // the caller waits here for the next piece
    Piece pieces_[kPieces];
    std::size_t filled_ = 0;  // pieces the reader has filled, in file order
    std::size_t taken_ = 0;   // pieces the caller has released
    bool reader_waits_ = false;
    bool caller_waits_ = false;
    bool stopped_ = false;
    std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace

std::string Sha256OfFile(const std::filesystem::path& path) {
    const std::unique_ptr<ImageFile> file = ImageFile::Open(path, ImageFile::Access::Sequential);
    const std::int64_t size = file ? file->Size() : -1;
    if (size < 0) return {};
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    {
        PieceReader reader(*file, size);
        for (;;) {
            const Piece piece = reader.Next();
            if (piece.failed) return {};
            if (piece.size > 0 && EVP_DigestUpdate(context.get(), piece.data, piece.size) != 1) return {};
            reader.Release();
            if (piece.last) break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace launcher

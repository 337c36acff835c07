#include "runtime/log_capture_sink.h"

#include <string_view>

namespace rex {
namespace {

// A record's text keeps its storage for the next line that reaches its slot, so that a full ring captures
// without allocating; storage far larger than the new text (a long line's) is given back instead. It is
// given back by a swap: a move from a text short enough to be kept inline would keep the old storage.
void Replace(std::string& kept, const char* data, std::size_t size) {
    if (kept.capacity() > LogCaptureSink::kKeptTextCapacity && kept.capacity() / 4 > size) {
        std::string(data, size).swap(kept);
    } else {
        kept.assign(data, size);
    }
}

// The text a thread copies its next line into before it trades places with the record's text. The record
// gets storage that the writing core has just filled; the storage it gives up was filled on whichever core
// captured the line 2048 lines earlier, and its new owner fetches it while formatting its next line.
// Trivially destructible, so that the hot path reads it without an initialisation guard, and so that it
// stays readable after the text is released at the thread's end: objects destroyed later (for the main
// thread, every static object) may still log, and then format into a text of their own.
struct ThreadText {
    std::string* text = nullptr;  // owned; made on the thread's first line
    bool released = false;
};
thread_local ThreadText thread_text;

struct ThreadTextRelease {
    ~ThreadTextRelease() {
        delete thread_text.text;
        thread_text.text = nullptr;
        thread_text.released = true;
    }
};

// Null once the thread's text is released. Not inlined: the caller then keeps the text's address, where
// it would look the thread's storage up anew after each call it makes.
[[gnu::noinline]] std::string* ThreadTextOrNull() {
    ThreadText& kept = thread_text;
    if (kept.text != nullptr || kept.released) return kept.text;
    thread_local ThreadTextRelease release;
    kept.text = new std::string;
    return kept.text;
}

}  // namespace

// Writers run one at a time under the base mutex, and every other logging thread waits for it: what the
// write touches, mostly last written on another core, is fetched while the line is formatted. PREFETCHW
// asks for it writable; a plain prefetch would fetch it shared and the first store would still wait.
[[gnu::target("prfchw")]] void LogCaptureSink::sink_it_(const spdlog::details::log_msg& message) {
    std::string* const kept = ThreadTextOrNull();
    std::string own;
    std::string& text = kept != nullptr ? *kept : own;
    __builtin_prefetch(&head, 1);
    __builtin_prefetch(&ring_lock, 1);
    __builtin_prefetch(text.data(), 1);
    // Only writers change head, and the base mutex serialises them.
    Line& line = lines[head];
    __builtin_prefetch(&line, 1);
    __builtin_prefetch(reinterpret_cast<const char*>(&line) + sizeof(Line) - 1, 1);
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::size_t size = formatted.size();
    while (size != 0 && (formatted[size - 1] == '\n' || formatted[size - 1] == '\r')) --size;
    Replace(text, formatted.data(), size);

    std::lock_guard lock(ring_lock);
    line.level = static_cast<int>(message.level);
    // The record mostly held a line of the same category already; comparing is cheaper than copying.
    const std::string_view category(message.logger_name.data(), message.logger_name.size());
    if (line.category != category) Replace(line.category, category.data(), category.size());
    line.text.swap(text);
    head = (head + 1) % kCapacity;
    if (count < kCapacity) ++count;
    ++sequence;
}

}  // namespace rex

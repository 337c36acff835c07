/*
 * Keeps two frames of draws with their constants and, for each new draw, looks up its key in the
 * finished frame to find where the object was. AddDraw records into the current frame and searches
 * the other; EndFrame sorts the current frame's index, swaps the two and empties the older one.
 * Which registers to ignore is decided in EndFrame from the usage AddDraw counted, so a change in
 * that set takes effect one frame later. SameRanges relies on the ranges left by the last AddDraw
 * that found its key.
 */
#include "object_motion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/logging.h"

namespace devuvo_z_avezirod {

namespace {

// The shared set settles within a few frames of a scene; later changes are not worth a line each.
constexpr int kSharedLogLimit = 8;
std::atomic<int> shared_lines_logged{0};

bool SameValues(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t first, std::uint32_t end) {
    const std::size_t offset = std::size_t(first) * ObjectMotion::kValueBytes;
    return std::memcmp(a + offset, b + offset, std::size_t(end - first) * ObjectMotion::kValueBytes) == 0;
}

}  // namespace

const std::uint8_t* ObjectMotion::AddDraw(std::uint64_t key, const std::uint8_t* values,
                                          const std::uint8_t* registers, std::uint32_t count,
                                          const std::uint8_t*& last) {
    last = nullptr;
    ++draws_this_frame_;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t r = registers[i];
        const std::uint8_t* value = values + std::size_t(i) * kValueBytes;
        // The first use in a frame sets the reference value; one later difference in any bit marks
        // the register changed until EndFrame.
        if (uses_[r] == 0) {
            std::memcpy(first_values_[r], value, kValueBytes);
        } else if (!changed_[r] && std::memcmp(first_values_[r], value, kValueBytes) != 0) {
            changed_[r] = true;
        }
        ++uses_[r];
    }

    Frame& frame = frames_[current_];
    const std::uint32_t offset = std::uint32_t(frame.constants.size());
    frame.constants.insert(frame.constants.end(), values, values + std::size_t(count) * kValueBytes);
    frame.draws.push_back({key, offset, count});

    const Frame& previous = frames_[current_ ^ 1u];
    auto entry = std::lower_bound(previous.index.begin(), previous.index.end(), key,
                                  [](const IndexEntry& e, std::uint64_t k) { return e.key < k; });
    if (entry == previous.index.end() || entry->key != key) return nullptr;
    ++matched;

    ranges_.clear();
    // Ranges count positions in the packed values, not register numbers: registers 0, 1, 2, 5 with
    // 1 shared give [0, 1) and [2, 4).
    for (std::uint32_t j = 0; j < count; ++j) {
        if (shared_[registers[j]]) continue;
        if (!ranges_.empty() && ranges_.back().end == j) {
            ranges_.back().end = j + 1;
        } else {
            ranges_.push_back({j, j + 1});
        }
    }

    // The index is sorted by key, so equal keys are neighbours, in draw order.
    const auto same_key_end =
        std::find_if(entry, previous.index.end(), [key](const IndexEntry& e) { return e.key != key; });
    const bool only_one = same_key_end - entry == 1;
    const std::uint8_t* result = nullptr;
    float best_score = 0.0f;
    for (; entry != same_key_end; ++entry) {
        const Draw& draw = previous.draws[entry->position];
        if (draw.count != count) continue;
        const std::uint8_t* candidate = previous.constants.data() + draw.offset;
        // An unmoved object ends the search at once, whatever the scores so far; with every
        // register shared there are no ranges, and the first candidate with the same count passes.
        if (SameOverRanges(candidate, values)) {
            last = candidate;
            return nullptr;
        }
        // A lone candidate is taken however far off it is, so its score is not computed.
        if (only_one) {
            result = candidate;
            break;
        }
        const float score = Score(candidate, values);
        // Strictly less, so on a tie the earlier draw wins.
        if (result == nullptr || score < best_score) {
            result = candidate;
            best_score = score;
        }
    }
    if (result != nullptr) ++moved;
    last = result;
    return result;
}

bool ObjectMotion::SameOverRanges(const std::uint8_t* a, const std::uint8_t* b) const {
    for (const Range& range : ranges_) {
        if (!SameValues(a, b, range.first, range.end)) return false;
    }
    return true;
}

float ObjectMotion::Score(const std::uint8_t* a, const std::uint8_t* b) const {
    float score = 0.0f;
    for (const Range& range : ranges_) {
        for (std::uint32_t component = range.first * 4; component < range.end * 4; ++component) {
            float x;
            float y;
            std::memcpy(&x, a + std::size_t(component) * 4, 4);
            std::memcpy(&y, b + std::size_t(component) * 4, 4);
            const float difference = std::fabs(x - y);
            // A NaN is as far as anything gets, and an infinity cannot swamp the sum.
            score += std::isnan(difference) ? 1e30f : std::min(difference, 1e30f);
        }
    }
    return score;
}

bool ObjectMotion::SameRanges(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t skip_begin,
                              std::uint32_t skip_end) const {
    for (const Range& range : ranges_) {
        // The range is cut in two around the skipped part: [2, 10) with [4, 6) skipped compares
        // [2, 4) and [6, 10).
        const std::uint32_t before_end = std::min(range.end, skip_begin);
        if (range.first < before_end && !SameValues(a, b, range.first, before_end)) return false;
        const std::uint32_t after_first = std::max(range.first, skip_end);
        if (after_first < range.end && !SameValues(a, b, after_first, range.end)) return false;
    }
    return true;
}

void ObjectMotion::EndFrame() {
    // A frame without draws keeps the old set.
    if (draws_this_frame_ > 0) {
        std::bitset<256> shared;
        for (std::uint32_t r = 0; r < 256; ++r) {
            // Shared means unchanged and used at least half as often as there are draws: with 10
            // draws, 5 uses suffice and 4 do not. The minimum of two uses keeps a lone draw's
            // registers, which had no chance to change, from counting as shared.
            shared[r] = !changed_[r] && uses_[r] >= 2 && std::uint64_t(uses_[r]) * 2 >= draws_this_frame_;
        }
        if (shared != shared_) {
            shared_ = shared;
            if (shared_lines_logged.load(std::memory_order_relaxed) < kSharedLogLimit) {
                shared_lines_logged.fetch_add(1, std::memory_order_relaxed);
                std::string registers;
                for (std::uint32_t r = 0; r < 256; ++r) {
                    if (shared_[r]) registers += " c" + std::to_string(r);
                }
                REX_LOG_INFO("[devuvo_z_avezirod] object motion: the registers the main view shares:{}", registers);
            }
        }
    }
    std::fill(std::begin(uses_), std::end(uses_), 0u);
    changed_.reset();
    draws_this_frame_ = 0;

    Frame& frame = frames_[current_];
    frame.index.clear();
    for (std::size_t i = 0; i < frame.draws.size(); ++i) frame.index.push_back({frame.draws[i].key, i});
    std::sort(frame.index.begin(), frame.index.end(), [](const IndexEntry& a, const IndexEntry& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    // After the swap the finished frame is the one to search, and clearing the other invalidates
    // the pointers AddDraw returned.
    current_ ^= 1u;
    Frame& next = frames_[current_];
    next.draws.clear();
    next.constants.clear();
    next.index.clear();
}

}  // namespace devuvo_z_avezirod

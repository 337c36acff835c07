#pragma once
// The set-up screen's texts and arithmetic, apart from any window: gigabyte and filled texts, the
// extraction's percentage, rate estimate and time left, and the error card of a failed disc check.
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/shell/language.h"

namespace launcher {

// The space the Welcome step names before any image is known.
inline constexpr std::uint64_t kNeededSpaceEstimate = 5'467'858'308;
// Kept free on top of the files an extraction writes.
inline constexpr std::uint64_t kExtractionReserve = 64ull * 1024 * 1024;

// Bytes in units of 2^30 with one decimal, the language's decimal separator in place of the point.
std::string FormatGigabytes(std::uint64_t bytes, LanguageCode language);

// `pattern` with its placeholders filled by `a` and `b` (as `FillText` fills them), at most 1,023
// bytes, cut back to the last whole UTF-8 character when longer.
std::string FormatText(std::string_view pattern, std::string_view a, std::string_view b = {});

// What a running extraction shows: never 100 until it is done.
int ExtractionPercentage(std::uint64_t done, std::uint64_t total, bool finished);

// The extraction's transfer-rate estimate, fed with the steady clock and the bytes done so far.
class RateSampler {
public:
    // Takes a sample when none was taken or at least half a second has passed since the last one.
    void Sample(std::int64_t now_ns, std::uint64_t bytes_done);
    void Reset() { *this = RateSampler{}; }
    double BytesPerSecond() const { return smoothed_; }

private:
    std::int64_t sample_time_ = 0;  // 0: no sample yet
    std::uint64_t sample_bytes_ = 0;
    double smoothed_ = 0;  // 0: no estimate
};

// "mm:ss" of the time left at `rate`, or "—" while the rate says nothing or nothing is left.
std::string RemainingTime(std::uint64_t done, std::uint64_t total, double bytes_per_second);

// The card shown for a disc check that did not find the supported game.
struct ErrorCardTexts {
    std::string title;
    std::string body;
    std::string detail;
};
ErrorCardTexts ErrorCard(int status, std::uint32_t title_id, std::uint32_t crc, LanguageCode language);

}  // namespace launcher

/*
 * Turns the numbers of the disc check and the extraction into the strings the set-up screens show.
 * The functions depend only on their arguments and the language's text table; RateSampler alone
 * keeps state between calls, and its estimate is the kind of rate RemainingTime expects.
 */
#include "launcher/setup/setup_texts.h"

#include <cstdio>

#include "launcher/shell/texts.h"

namespace launcher {

namespace {

constexpr std::string_view kGameTitle = "Stagefire";
constexpr std::string_view kRegion = "USA";
constexpr std::size_t kTextCap = 1023;

std::string Hex8(std::uint32_t value) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", value);
    return digits;
}

// The length of `text`'s longest prefix of at most `cap` bytes that does not split a character.
std::size_t WholeCharacters(std::string_view text, std::size_t cap) {
    if (text.size() <= cap) return text.size();
    // With a cap of 1023 and a three-byte character starting at byte 1022, text[1023] is a
    // continuation byte, so the end moves back to 1022 and the whole character is dropped.
    std::size_t end = cap;
    // Step back over continuation bytes to the lead byte of the character that crosses the cap.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

std::string FormatGigabytes(std::uint64_t bytes, LanguageCode language) {
    char number[32];
    // 5,467,858,308 bytes divided by 2^30 is about 5.09, which prints as "5.1".
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / double(1ull << 30));
    const char* separator = Texts(language)[291];
    std::string text = number;
    if (separator && *separator) {
        for (char& c : text) {
            if (c == '.') c = separator[0];
        }
    }
    return text;
}

std::string FormatText(std::string_view pattern, std::string_view a, std::string_view b) {
    std::string text = FillText(pattern, {a, b});
    text.resize(WholeCharacters(text, kTextCap));
    return text;
}

int ExtractionPercentage(std::uint64_t done, std::uint64_t total, bool finished) {
    if (finished) return 100;
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    const int percent = static_cast<int>(100.0 * fraction);
    // The copied bytes can reach the total before the extraction reports its end, so the value
    // stops at 99.
    return percent < 99 ? percent : 99;
}

void RateSampler::Sample(std::int64_t now_ns, std::uint64_t bytes_done) {
    if (sample_time_ == 0) {
        sample_time_ = now_ns;
        sample_bytes_ = bytes_done;
        return;
    }
    const double elapsed = static_cast<double>(now_ns - sample_time_) / 1e9;
    // Returning without storing keeps the old baseline, so frequent calls still add up to a
    // half-second interval.
    if (elapsed < 0.5) return;
    const double rate = (static_cast<double>(bytes_done) - static_cast<double>(sample_bytes_)) / elapsed;
    // The first rate is taken whole; later ones are blended, so 100 followed by a measured 200
    // gives 130.
    smoothed_ = smoothed_ > 0 ? 0.7 * smoothed_ + 0.3 * rate : rate;
    sample_time_ = now_ns;
    sample_bytes_ = bytes_done;
}

std::string RemainingTime(std::uint64_t done, std::uint64_t total, double bytes_per_second) {
    // The negated test also catches a NaN rate, and done >= total must leave before the unsigned
    // subtraction could wrap.
    if (!(bytes_per_second > 1.0) || done >= total) return "\u2014";
    // 1,000 bytes at 8 per second are 125 seconds, shown as "02:05"; minutes are not carried into
    // hours.
    const auto seconds = static_cast<std::uint64_t>(static_cast<double>(total - done) / bytes_per_second + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

ErrorCardTexts ErrorCard(int status, std::uint32_t title_id, std::uint32_t crc, LanguageCode language) {
    const TextTable& texts = Texts(language);
    const std::string wrong_game_body = FormatText(texts[263], kGameTitle);
    switch (status) {
        case 2: return {texts[262], wrong_game_body, texts[270]};
        case 3: return {texts[262], wrong_game_body, texts[271]};
        case 4: return {texts[262], wrong_game_body, "Title ID " + Hex8(title_id)};
        case 5:
            return {texts[264], FormatText(texts[265], kGameTitle, kRegion),
                    std::string(kGameTitle) + " (CRC " + Hex8(crc) + ")"};
        default: return {texts[266], texts[267], texts[270]};
    }
}

}  // namespace launcher

#include "support/stfs_package_writer.h"

#include <algorithm>
#include <cstring>

namespace stagefire::test {
namespace {

constexpr std::size_t kHeaderSize = 0x971A;
constexpr std::size_t kDisplayNames = 0x411;
constexpr std::size_t kTextBytes = 128;
constexpr std::size_t kTitleName = 0x1691;
constexpr std::size_t kContentPictureSize = 0x1712;
constexpr std::size_t kTitlePictureSize = 0x1716;
constexpr std::size_t kContentPicture = 0x171A;
constexpr std::size_t kTitlePicture = 0x571A;
constexpr std::size_t kPictureSlot = 0x4000;

void PutBig(std::vector<std::uint8_t>& out, std::size_t offset, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[offset + i] = std::uint8_t(value >> (8 * (bytes - 1 - i)));
}

void PutText(std::vector<std::uint8_t>& out, std::size_t offset, const std::u16string& text) {
    const std::size_t count = std::min(text.size(), kTextBytes / 2);
    for (std::size_t i = 0; i < count; ++i) PutBig(out, offset + 2 * i, text[i], 2);
}

void PutPicture(std::vector<std::uint8_t>& out, std::size_t size_at, std::size_t data_at,
                const std::vector<std::uint8_t>& picture, std::int64_t forged_size) {
    const std::int64_t size = forged_size >= 0 ? forged_size : std::int64_t(picture.size());
    PutBig(out, size_at, std::uint64_t(size), 4);
    if (!picture.empty()) std::memcpy(out.data() + data_at, picture.data(), std::min(picture.size(), kPictureSlot));
}

}  // namespace

std::vector<std::uint8_t> WriteStfsHeader(const StfsPackage& package) {
    std::vector<std::uint8_t> out(kHeaderSize, 0);
    std::memcpy(out.data(), package.magic, 4);
    PutBig(out, 0x344, package.content_type, 4);
    PutBig(out, 0x34C, package.content_size, 8);
    PutBig(out, 0x360, package.title_id, 4);
    for (std::size_t slot = 0; slot < std::min<std::size_t>(package.display_names.size(), 18); ++slot) {
        PutText(out, kDisplayNames + slot * kTextBytes, package.display_names[slot]);
    }
    PutText(out, kTitleName, package.title_name);
    PutPicture(out, kContentPictureSize, kContentPicture, package.content_picture, package.content_picture_size);
    PutPicture(out, kTitlePictureSize, kTitlePicture, package.title_picture, package.title_picture_size);
    return out;
}

std::vector<std::uint8_t> FakePng(std::size_t size, std::uint8_t filler) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> png(std::max<std::size_t>(size, 8), filler);
    std::copy(std::begin(kSignature), std::end(kSignature), png.begin());
    return png;
}

}  // namespace stagefire::test

#pragma once
// Where each object was in the last frame: a draw is matched with the last frame's draw of the same
// key whose vertex shader float constants are closest, and the draw path draws the object's motion
// from that draw's constants. Constants that most draws share and that never change within a frame
// (the camera's, in effect) are left out of the comparison, so that a camera move alone does not make
// every draw differ. Renderer thread only.
#include <bitset>
#include <cstdint>
#include <vector>

namespace devuvo_z_avezirod {

class ObjectMotion {
public:
    static constexpr std::uint32_t kValueBytes = 16;  // one vec4 of f32, compared bitwise

    struct Range {
        std::uint32_t first;
        std::uint32_t end;
    };

    // The last frame's values of the draw when it moved, else null; `last` is also set when the draw is
    // the same as in the last frame. Both point into the last frame and are valid until EndFrame.
    const std::uint8_t* AddDraw(std::uint64_t key, const std::uint8_t* values, const std::uint8_t* registers,
                                std::uint32_t count, const std::uint8_t*& last);
    // Whether `a` and `b` are equal over the last AddDraw's compared positions outside [skip_begin, skip_end).
    bool SameRanges(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t skip_begin,
                    std::uint32_t skip_end) const;
    void EndFrame();

    const std::vector<Range>& ranges() const { return ranges_; }
    const std::bitset<256>& shared() const { return shared_; }

    // Read and zeroed by the draw path's statistics.
    std::uint32_t matched = 0;  // draws with a draw of their key in the last frame
    std::uint32_t moved = 0;    // draws for which a last-frame draw was returned

private:
    struct Draw {
        std::uint64_t key;
        std::uint32_t offset;  // of its values in `constants`
        std::uint32_t count;
    };
    struct IndexEntry {
        std::uint64_t key;
        std::uint64_t position;
    };
    struct Frame {
        std::vector<Draw> draws;
        std::vector<std::uint8_t> constants;
        std::vector<IndexEntry> index;  // by key, then position; built at the frame's end
    };

    bool SameOverRanges(const std::uint8_t* a, const std::uint8_t* b) const;
    float Score(const std::uint8_t* a, const std::uint8_t* b) const;

    Frame frames_[2];
    std::uint32_t current_ = 0;
    std::vector<Range> ranges_;
    std::bitset<256> shared_;
    std::uint8_t first_values_[256][kValueBytes] = {};
    std::uint32_t uses_[256] = {};
    std::bitset<256> changed_;
    std::uint32_t draws_this_frame_ = 0;
};

}  // namespace devuvo_z_avezirod

#pragma once
// The two lookup tables of our SMAA, made by our own generators once per process, and the lookup
// formulas the weights pass evaluates on them. The constants below are written into the GLSL text by
// `SmaaTableConstantsGlsl`, so that the shader and the C++ evaluation of its lookups cannot drift.
//
// Area table: texel (i, j) of block (p1, p2) (16 x 16, left half) holds, for a pixel on an edge line
// whose ends lie i^2 and j^2 pixels away with crossing-edge patterns p1 and p2, the area of the
// re-vectorised line over the pixel: red on the side above (left) of the line, green below (right).
// Its right half, texel (i, j) of block (p1, p2) (20 x 20, from column 80), holds the same for a
// pixel on a 45-degree run whose ends lie i and j pixels away, p1 and p2 telling what lies beyond
// each end (bit 0 a top edge, bit 1 the run's other edge; 3: the run goes on past the search).
// Search table: for each value a search fetch can return (the edges of two pixels, three quarters
// on the far one), how many pixels the line's end lies back towards the start from the far pixel.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace devuvo_z_avezirod::smaa {

inline constexpr std::uint32_t kAreaWidth = 160, kAreaHeight = 560, kAreaPitch = 320;
inline constexpr std::uint32_t kAreaBlock = 16;         // orthogonal patterns, square-rooted distances
inline constexpr std::uint32_t kAreaDiagonalBlock = 20;  // diagonal patterns, linear distances
inline constexpr std::uint32_t kAreaDiagonalColumn = 80;
inline constexpr std::uint32_t kAreaUsedRows = 80;
inline constexpr std::uint32_t kSearchWidth = 64, kSearchHeight = 16, kSearchPitch = 64;

// Search lookup: the texel (kSearchStepX * round(4 along) + kSearchBaseX,
// kSearchStepY * round(4 across) + kSearchBaseY), read with a point sampler at its centre, holds the
// step-back times kSearchValueScale (an 8-bit value, read back exactly after rounding).
inline constexpr int kSearchStepX = 12, kSearchBaseX = 6, kSearchStepY = 3, kSearchBaseY = 1;
inline constexpr int kSearchValueScale = 127;

// The height of the re-vectorised line at an end of crossing-edge pattern round(4 e): +0.5 where the
// crossing edge lies above (left of) the line only, -0.5 below (right) only, 0 with none or both.
float EndHeight(int pattern);
// The covered areas (above, below) of the pixel at distances d1 and d2 from the line's two ends.
std::array<float, 2> OrthogonalArea(int pattern1, int pattern2, float d1, float d2);
// The covered areas (above, below) of a pixel on a 45-degree run at distances d1 and d2 from its ends.
std::array<float, 2> DiagonalArea(int pattern1, int pattern2, float d1, float d2);

// The step-back read from the search table for a fetched value: the C++ form of the shader's lookup.
int SearchStepBack(const std::vector<std::uint8_t>& search, float along, float across);
// The step-back counted directly: the far and the near pixel of the fetched pair, whether each has
// the edge being followed.
int CountedStepBack(bool far_has_edge, bool near_has_edge);

// RG8 rows of kAreaPitch bytes; R8 rows of kSearchPitch bytes. Made on the first call, then shared.
const std::vector<std::uint8_t>& AreaTable();
const std::vector<std::uint8_t>& SearchTable();

// "#define" lines of the constants above, for the shader library.
std::string SmaaTableConstantsGlsl();

}  // namespace devuvo_z_avezirod::smaa

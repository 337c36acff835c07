/* Gives an extra index a name as a plain int. */
inline constexpr int kExtraDrums = 3;

/* Names extra entries by their index in the table, from 0. */
inline constexpr ExtraTextId kExtraWelcome = 0;
inline constexpr ExtraTextId kExtraGuitar = 1;
inline constexpr ExtraTextId kExtraVocals = 2;

#pragma once
// The names of the extra table's texts (assets/texts/<language>.txt, entries x0 to x56). Every use
// of an extra text goes through one of these names: a number given by hand in two places can be the
// same number for two texts. launcher_texts.ids checks that no number is named twice, that every
// entry has a name, and that no file of the launcher indexes the table with a bare number.
#include <array>
#include <cstddef>

namespace launcher {

using ExtraTextId = std::size_t;

// The set-up screens' headings and their lines.
inline constexpr ExtraTextId kExtraWelcomeTitle = 0;      // "Welcome backstage"
inline constexpr ExtraTextId kExtraWelcomeBody = 1;       // "Before you hit the stage, ..."
inline constexpr ExtraTextId kExtraReadyTitle = 17;       // "The stage is yours!"
inline constexpr ExtraTextId kExtraReadyBody = 18;        // "The game was installed. Go play now, ..."
inline constexpr ExtraTextId kExtraInstallingTitle = 20;  // "Tuning up the stage"
inline constexpr ExtraTextId kExtraInstallingBody = 21;   // "The game is being extracted. ..."

// The Graphics page's effects: each one's name, summary and description.
inline constexpr ExtraTextId kExtraBloomName = 2;                    // "Bloom"
inline constexpr ExtraTextId kExtraBloomSummary = 3;                 // "The glow around lights ..."
inline constexpr ExtraTextId kExtraDepthOfFieldName = 4;             // "Depth of field"
inline constexpr ExtraTextId kExtraDepthOfFieldSummary = 5;          // "The background blurred ..."
inline constexpr ExtraTextId kExtraColorCorrectionName = 6;          // "Color correction"
inline constexpr ExtraTextId kExtraColorCorrectionSummary = 7;       // "Each venue's look; ..."
inline constexpr ExtraTextId kExtraFilmGrainName = 8;                // "Film grain"
inline constexpr ExtraTextId kExtraFilmGrainSummary = 9;             // "The grain over the image. ..."
inline constexpr ExtraTextId kExtraVignetteName = 10;                // "Vignette"
inline constexpr ExtraTextId kExtraVignetteSummary = 11;             // "Darker corners, ..."
inline constexpr ExtraTextId kExtraBloomDescription = 12;            // "The halo of light around ..."
inline constexpr ExtraTextId kExtraDepthOfFieldDescription = 13;     // "Blurs the background in ..."
inline constexpr ExtraTextId kExtraColorCorrectionDescription = 14;  // "The brightness, contrast ..."
inline constexpr ExtraTextId kExtraFilmGrainDescription = 15;        // "A fine moving grain ..."
inline constexpr ExtraTextId kExtraVignetteDescription = 16;         // "Darkens the corners ..."

// Per effect group of the Graphics page (bloom, depth of field, colour correction, film grain,
// vignette): its name, summary and description.
inline constexpr std::array<ExtraTextId, 5> kExtraEffectNames = {
    kExtraBloomName, kExtraDepthOfFieldName, kExtraColorCorrectionName, kExtraFilmGrainName, kExtraVignetteName};
inline constexpr std::array<ExtraTextId, 5> kExtraEffectSummaries = {
    kExtraBloomSummary, kExtraDepthOfFieldSummary, kExtraColorCorrectionSummary, kExtraFilmGrainSummary,
    kExtraVignetteSummary};
inline constexpr std::array<ExtraTextId, 5> kExtraEffectDescriptions = {
    kExtraBloomDescription, kExtraDepthOfFieldDescription, kExtraColorCorrectionDescription,
    kExtraFilmGrainDescription, kExtraVignetteDescription};

// The DLC page.
inline constexpr ExtraTextId kExtraSongListNote = 19;  // "The game lists the songs in ..."

// The Controls page.
inline constexpr ExtraTextId kExtraTapStrum = 22;        // "Strum when a fret is pressed"
inline constexpr ExtraTextId kExtraTapStrumBullet = 23;  // "Each fret key strums as you press it; ..."
inline constexpr ExtraTextId kExtraGuitar = 24;          // "Guitar"
inline constexpr ExtraTextId kExtraVocals = 25;          // "Vocals"

// The Play page's notices and cards.
inline constexpr ExtraTextId kExtraOptionsDamaged = 26;  // "Some settings could not be read and were reset. ..."
inline constexpr ExtraTextId kExtraNotChecked = 28;      // "Not checked yet"
inline constexpr ExtraTextId kExtraEndedBySignal = 36;   // "The game was ended by signal %s (%s)."
inline constexpr ExtraTextId kExtraStartDeclined = 37;   // "The game did not start: you chose not to ..."
inline constexpr ExtraTextId kExtraLastRunCrashed = 38;  // "The launcher crashed last time. Its crash report: %s"

// The profiles' files.
inline constexpr ExtraTextId kExtraProfileListDamaged = 27;  // "The profile list could not be read; a copy ..."
inline constexpr ExtraTextId kExtraProfileFileMended = 47;   // "A profile file could not be read whole ..."
inline constexpr ExtraTextId kExtraProfileFileLeft = 48;     // "A profile file could not be read and was left ..."

// The achievements.
inline constexpr ExtraTextId kExtraNoListReceived = 29;              // "no list received (%s)"
inline constexpr ExtraTextId kExtraListNotWritten = 30;              // "The game could not write the achievement list ..."
inline constexpr ExtraTextId kExtraNoAchievementsTitle = 55;         // "This game has no achievements"
inline constexpr ExtraTextId kExtraTitleHasNoAchievements = 56;      // "Its files list none, ..."

// The release check.
inline constexpr ExtraTextId kExtraServerUnreachable = 31;  // "the release server could not be reached"
inline constexpr ExtraTextId kExtraServerAnswered = 32;     // "the release server answered with code %s"
inline constexpr ExtraTextId kExtraAnswerUnreadable = 33;   // "the release server's answer could not be read"
inline constexpr ExtraTextId kExtraVersionTried = 34;       // "Version %s · tried %s"
inline constexpr ExtraTextId kExtraLastAttempt = 35;        // "Last attempt"

// The options file: a save that did not write it, and a file that could not be read.
inline constexpr ExtraTextId kExtraOptionsReadOnly = 39;    // "%s is read-only: changes will not be kept."
inline constexpr ExtraTextId kExtraChangesNotSaved = 40;    // "Changes are not being saved."
inline constexpr ExtraTextId kExtraAccessDenied = 41;       // "Access is denied."
inline constexpr ExtraTextId kExtraFolderInPlace = 42;      // "A folder is in its place."
inline constexpr ExtraTextId kExtraDiskFull = 43;           // "The disk is full."
inline constexpr ExtraTextId kExtraReadOnlyDrive = 44;      // "The drive is read-only."
inline constexpr ExtraTextId kExtraSystemSays = 45;         // "The system says: %s."
inline constexpr ExtraTextId kExtraNotWritten = 46;         // "The file could not be written."
inline constexpr ExtraTextId kExtraOptionsUnreadable = 49;  // "%s could not be read: %s Its settings show ..."
inline constexpr ExtraTextId kExtraTooLarge = 50;           // "It is larger than a settings file can be."
inline constexpr ExtraTextId kExtraFifoInPlace = 51;        // "A FIFO is in its place."
inline constexpr ExtraTextId kExtraDeviceInPlace = 52;      // "A device is in its place."
inline constexpr ExtraTextId kExtraDanglingLink = 53;       // "It is a link to something that is not there."

// The pipelines' preparation.
inline constexpr ExtraTextId kExtraPreparedAgain = 54;  // "Preparing the graphics for your graphics card again, ..."

}  // namespace launcher

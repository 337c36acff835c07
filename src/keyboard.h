#pragma once
// The keyboard tap gate: the runtime turns fret presses into strums only while a song is played,
// which the game's song-only function tells by entering (stagefire::MarkSongFrame, in src/hook_sites.h).
namespace stagefire {

// Open within 250 ms of the last song frame (a stamp from the future counts as open); any thread.
bool TapGateOpen();

// Hands TapGateOpen to the runtime's keyboard and controller taps; once the runtime is ready.
void InstallTapGate();

}  // namespace stagefire

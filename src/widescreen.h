#pragma once
// What other fixes read of the widescreen fix: whether a song is being played.
namespace stagefire {

// True while a song is played: the song's batch of 20 ran less than 250 ms ago.
bool InSong();

}  // namespace stagefire

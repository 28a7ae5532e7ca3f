// MIDI values the control modules share.
#pragma once

#include <cstdint>

namespace kv {

// The "Channel" choice of the MIDI modules: every channel, or one of the sixteen.
inline constexpr const char* midi_channel_list = "All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";

// A 7-bit MIDI value (velocity, pressure) times this is its level from 0 to 1.
inline constexpr float inv_127 = 1.0f / 127.0f;

// System real-time status bytes.
inline constexpr int32_t midi_clock = 0xF8;
inline constexpr int32_t midi_start = 0xFA;
inline constexpr int32_t midi_continue = 0xFB;
inline constexpr int32_t midi_stop = 0xFC;

} // namespace kv

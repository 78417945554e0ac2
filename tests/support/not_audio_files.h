// Files that a music player's file dialog may hand over although they hold no music of
// their own: texts that point a demuxer at the network or at other files, and a WAV header
// claiming a rate no real audio has.
#ifndef PULSOR_TESTS_SUPPORT_NOT_AUDIO_FILES_H
#define PULSOR_TESTS_SUPPORT_NOT_AUDIO_FILES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/wave_file.h"

namespace pulsor::test {

// A session description of one audio stream sent to this machine only (127.0.0.1): a
// demuxer that takes it binds UDP ports 5004 and 5005 and waits for RTP packets.
inline const std::string& SessionDescriptionText() {
  static const std::string text =
      "v=0\n"
      "o=- 0 0 IN IP4 127.0.0.1\n"
      "s=Test\n"
      "c=IN IP4 127.0.0.1\n"
      "t=0 0\n"
      "m=audio 5004 RTP/AVP 0\n"
      "a=rtpmap:0 PCMU/8000\n";
  return text;
}

inline void WriteSessionDescription(const std::filesystem::path& file) { WriteText(file, SessionDescriptionText()); }

// Playlists naming a stream on this machine and a local file: extended M3U and PLS.
inline const std::string& M3uPlaylistText() {
  static const std::string text =
      "#EXTM3U\n"
      "#EXTINF:180,Artist - Title\n"
      "http://127.0.0.1:8000/stream.mp3\n"
      "song.wav\n";
  return text;
}

inline const std::string& PlsPlaylistText() {
  static const std::string text =
      "[playlist]\n"
      "File1=http://127.0.0.1:8000/stream.mp3\n"
      "Title1=Artist - Title\n"
      "Length1=-1\n"
      "File2=song.wav\n"
      "NumberOfEntries=2\n"
      "Version=2\n";
  return text;
}

// 20 KB of 16-bit mono samples whose header claims 1 sample a second: 5.5 hours at 44.1 kHz.
inline std::vector<uint8_t> OneHertzWave() {
  WaveFile wave;
  wave.channels = 1;
  wave.sampleRate = 1;
  wave.data.assign(20000, 0x11);
  return MakeWave(wave);
}

}  // namespace pulsor::test

#endif  // PULSOR_TESTS_SUPPORT_NOT_AUDIO_FILES_H

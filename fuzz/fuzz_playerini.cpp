// fuzz-deps: qel_player_core
// "VokPlayer.ini" is read from disk at start: any bytes give seven values, and writing
// those values and reading them back gives the same values (the keycode loses only line
// break characters, which a line cannot hold).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apps/player/player_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vokplayer::PlayerSettings read = vokplayer::ParsePlayerIni(text);
  const std::string written = vokplayer::FormatPlayerIni(read);
  const vokplayer::PlayerSettings back = vokplayer::ParsePlayerIni(written);
  std::string key;
  for (char c : read.keycode) {
    if (c != '\r' && c != '\n') key += c;
  }
  if (back.left != read.left || back.top != read.top || back.right != read.right || back.bottom != read.bottom ||
      back.keycode != key || back.volumePosition != read.volumePosition || back.stereo != read.stereo) {
    std::abort();
  }
  if (vokplayer::FormatPlayerIni(back) != written) std::abort();
  return 0;
}

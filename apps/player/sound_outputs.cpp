/*
 * Turns the text given for a sound output into a choice, and writes the listing that such a choice
 * is made from. Both functions ask the platform for its names anew, so an index means a position
 * in the list as it stands at that call.
 */
#include "apps/player/sound_outputs.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/sound.h"

namespace vokplayer {

bool ResolveOutput(const std::string& text, OutputChoice* choice, std::string* error) {
  *choice = OutputChoice{};
  if (text == "default") return true;
  if (text == "null") {
    choice->null = true;
    return true;
  }
  std::vector<std::string> names;
  if (qel::PlatSoundListOutputs(&names) == qel::kPlatSoundOk) {
    // Nine digits at most keep the value within an unsigned long of 32 bits, so std::stoul cannot
    // throw here.
    const bool digits = !text.empty() && text.size() < 10 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && std::stoul(text) < names.size()) {
      choice->output = static_cast<int32_t>(std::stoul(text));
      return true;
    }
    // A number beyond the list gets here too: with three outputs, "7" can still match an output
    // whose name is "7".
    const auto found = std::find(names.begin(), names.end(), text);
    if (found != names.end()) {
      choice->output = static_cast<int32_t>(found - names.begin());
      return true;
    }
  }
  *error = "no sound output \"" + text + "\" (--list-devices shows them)";
  return false;
}

bool ListOutputs(std::string* text, std::string* error) {
  std::vector<std::string> names;
  const int32_t listed = qel::PlatSoundListOutputs(&names);
  *text = "default  the system's default output\nnull     no sound (plays in real time)\n";
  if (listed != qel::kPlatSoundOk) {
    *error = std::string("the sound system cannot list its outputs (") + qel::PlatSoundErrorText(listed) + ")";
    return false;
  }
  if (names.empty()) *text += "(no sound output found)\n";
  for (size_t i = 0; i < names.size(); ++i) {
    char index[32];
    std::snprintf(index, sizeof index, "%-8zu ", i);
    *text += index + names[i] + "\n";
  }
  return true;
}

}  // namespace vokplayer

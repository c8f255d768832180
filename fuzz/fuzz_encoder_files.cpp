// fuzz-deps: qel_encoder_engine
// The encoder's readers of outside files: project, pattern and settings files, VOK/VEM
// stream headers, loop texts and the argument text.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "apps/encoder/encoder_app.h"
#include "apps/encoder/encoder_files.h"
#include "apps/encoder/loop_rules.h"
#include "apps/encoder/stream_info.h"

using namespace qel::encoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_encoder_files_" + std::to_string(getpid());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ProjectData project;
  ReadProjectFile(path, project);
  for (const auto& loop : project.loops) ParseLoopText(loop);
  std::array<std::string, kPatternLength> digits;
  ReadPatternFile(path, digits);
  StoredSettings settings;
  LoadSettingsFile(path, settings);
  ReadStreamInfo(path);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  EncoderApp::SplitArgumentText(text);
  ParseLoopText(text);
  MinimumLoopEnd(text);
  std::remove(path.c_str());
  return 0;
}

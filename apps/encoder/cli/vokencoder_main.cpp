// vokencoder: the encoder's job from the command line. Each argument is one token (so a
// path with spaces works); several tools may run side by side.
#include <cstdio>
#include <string>
#include <vector>

#include "apps/encoder/cli/console_ui.h"
#include "apps/encoder/encoder_app.h"
#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/encoder_files.h"
#include "apps/encoder/real_engine.h"
#include "apps/encoder/text_util.h"
#include "platform/folder.h"

using namespace qel::encoder;

namespace {

constexpr const char* kHelp =
    "Usage: vokencoder [FILE.wav|FILE.aif|FILE.aiff ...] [options]\n"
    "       vokencoder --decode [--key=TEXT] IN.vok|IN.vem [OUT.wav|OUT.aif]\n"
    "\n"
    "Encodes WAV and AIFF files to VOK (4-bit ADPCM) or VEM (mono speech) streams.\n"
    "Each file is added to the front of the target list, so files are encoded in the\n"
    "reverse of their order here. Options match by prefix; a value follows the option\n"
    "name directly or after '=' (-odir=out or -odirout).\n"
    "\n"
    "  -lps=N      loop start sample (the loop text becomes N)\n"
    "  -lpe=N      loop end sample (the loop text becomes <start>-N)\n"
    "  -lpa        loop the whole file\n"
    "  -lpauto     take the loop from the markers of the last file named\n"
    "  -key=TEXT   scramble with this keycode (3 to 255 characters)\n"
    "  -vem        encode VEM (mono files only) instead of VOK\n"
    "  -bap=FILE   VEM bit allocation pattern file (32 digits, one per line)\n"
    "  -odir=DIR   output folder (effective only as the last argument; the\n"
    "              output folder is otherwise the current folder)\n"
    "\n"
    "The loop text written by -lps/-lpe/-lpa applies to the last file named before it\n"
    "and to every later file. Settings are read from and saved to VokEncoder.ini beside\n"
    "the program (or in $XDG_CONFIG_HOME/VokEncoder/ when that folder is read-only).\n"
    "\n"
    "  --decode IN [OUT]  decode a VOK or VEM file to WAV (default: IN with .wav) or,\n"
    "                     when OUT ends in .aif/.aiff, to AIFF. A stream scrambled\n"
    "                     with a keycode needs --key=TEXT (or -key=TEXT); one that\n"
    "                     ends before its header's total gives the samples it holds\n"
    "                     and exit status 1\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 when every file was encoded; 1 when a file failed or was skipped;\n"
    "2 for a usage error.\n";

// The keycode of --decode: -key=TEXT, --key=TEXT or --key TEXT, anywhere after --decode.
// The rest are the input and the output. False on a usage error (message given).
bool SplitDecodeArgs(const std::vector<std::string>& args, std::string* key, std::vector<std::string>* files) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("-key=", 0) == 0 || a.rfind("--key=", 0) == 0) {
      *key = a.substr(a.find('=') + 1);
    } else if (a == "--key" || a == "-key") {
      if (i + 1 == args.size()) {
        std::fputs("vokencoder: --key needs a keycode\n", stderr);
        return false;
      }
      *key = args[++i];
    } else {
      files->push_back(a);
    }
  }
  if (files->empty() || files->size() > 2) {
    std::fputs("vokencoder: --decode needs an input file and at most one output file\n", stderr);
    return false;
  }
  if (!key->empty() && (key->size() < 3 || key->size() > 255)) {
    std::fprintf(stderr, "vokencoder: %s\n", std::string(msg::kKeycodeLength).c_str());
    return false;
  }
  return true;
}

int Decode(const std::vector<std::string>& args) {
  std::string key;
  std::vector<std::string> files;
  if (!SplitDecodeArgs(args, &key, &files)) return 2;
  const std::string& input = files[0];
  const std::string output = files.size() == 2 ? files[1] : DirectoryPart(input) + StemPart(input) + ".wav";
  ConsoleUi ui;
  RealEngine engine([&ui](const std::string& text) { ui.LibraryMessage(text); });
  const int64_t size = engine.Decode(input, output, key, [](int) {});
  if (size == kDecodeShort) {
    std::fprintf(stderr, "vokencoder: %s holds only what %s had\n", output.c_str(), input.c_str());
    return 1;
  }
  if (size < 0) {
    std::fprintf(stderr, "vokencoder: cannot decode %s\n", input.c_str());
    return 1;
  }
  std::printf("%s -> %s (%lld bytes)\n", input.c_str(), output.c_str(), static_cast<long long>(size));
  return 0;
}

int Encode(const std::vector<std::string>& args) {
  ConsoleUi ui;
  RealEngine engine([&ui](const std::string& text) { ui.LibraryMessage(text); });
  EncoderApp app(engine, ui);
  const std::string settingsPath = SettingsFilePath();
  StoredSettings stored;
  if (LoadSettingsFile(settingsPath, stored)) app.ApplyStoredSettings(stored);

  const std::string cwd = qel::PlatCurrentFolder();
  const CommandLineResult parsed = app.ParseCommandLine(args, cwd);
  StartResult start{};
  const auto report = app.EncodeNow(&start);
  ui.FinishLine();
  SaveSettingsFile(settingsPath, app.CurrentStoredSettings());

  if (start == StartResult::NoOutputDir) std::fputs("vokencoder: no output folder (-odir needs a value)\n", stderr);
  if (!report) return 1;
  int failures = parsed.patternFailures;
  for (size_t i = 0; i < report->rows.size(); ++i) {
    const RowResult result = report->rows[i];
    if (result == RowResult::Encoded) continue;
    ++failures;
    if (result == RowResult::Skipped) {
      std::fprintf(stderr, "vokencoder: skipped %s\n", app.Targets().Rows()[i].FullPath().c_str());
    }
  }
  return failures == 0 && report->end == JobEnd::Completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args[0] == "--decode") return Decode(args);
  return Encode(args);
}

// vokencoder: the encoder's job from the command line. Each argument is one token (so a
// path with spaces works); several tools may run side by side.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/encoder/cli/console_ui.h"
#include "apps/encoder/encoder_app.h"
#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/encoder_files.h"
#include "apps/encoder/real_engine.h"
#include "apps/encoder/text_util.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "platform/thread.h"
#include "platform/version.h"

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
    "  -lps=N      loop start sample (the loop text becomes N); N is 0 or more\n"
    "  -lpe=N      loop end sample (the loop text becomes <start>-N); a loop end\n"
    "              past the end of a file fails that file\n"
    "  -lpa        loop the whole file\n"
    "  -lpauto     take the loop from the markers of the last file named\n"
    "  -key=TEXT   scramble with this keycode (3 to 255 characters)\n"
    "  -vem        encode VEM (mono files only) instead of VOK\n"
    "  -bap=FILE   VEM bit allocation pattern file (32 digits, one per line); a file\n"
    "              that is not one stops the job before anything is written\n"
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
    "  -jN, --jobs N      encode N files at once (1 to 16; default: the number of\n"
    "                     processors). The report, the messages and the outputs are\n"
    "                     those of one file at a time, in the same order\n"
    "  --progress         progress on standard error even when it is not a terminal\n"
    "                     (it is shown on a terminal anyway)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 when every file was encoded; 1 when a file failed or was skipped\n"
    "(each one is named on standard error); 2 for a usage error (an unknown option, a\n"
    "value out of its rule); 128 + the signal's number when stopped by SIGINT, SIGTERM\n"
    "or SIGHUP (the file being encoded is abandoned, its old output left as it was).\n";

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
  if (const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(output.c_str(), {input});
      refusal != qel::PlatOutRefusal::kNone) {
    std::fprintf(stderr, "vokencoder: %s\n", qel::PlatOutRefusalText(output, refusal).c_str());
    return 1;
  }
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

// The stop signal received (0: none) and the engine to stop; set before the handler is.
std::atomic<int> g_stopSignal{0};
std::atomic<RealEngine*> g_engine{nullptr};

void OnStopSignal(int signal) {
  g_stopSignal.store(signal);
  if (RealEngine* engine = g_engine.load()) engine->RequestStop();
}

// Takes -jN, -j N, --jobs N and --jobs=N out of args. False with the problem named when a
// value is not a number of jobs.
bool TakeJobsOption(std::vector<std::string>& args, int* jobs, std::string* problem) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string name;
    std::string value;
    if (a == "-j" || a == "--jobs") {
      name = a;
      if (i + 1 == args.size()) {
        *problem = a + " needs a number of jobs";
        return false;
      }
      value = args[++i];
    } else if (a.rfind("--jobs=", 0) == 0) {
      name = "--jobs";
      value = a.substr(7);
    } else if (a.rfind("-j", 0) == 0 && a.size() > 2 && a[2] >= '0' && a[2] <= '9') {
      name = "-j";
      value = a.substr(2);
    } else {
      rest.push_back(a);
      continue;
    }
    const bool digits = !value.empty() && value.size() <= 3 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int n = digits ? std::stoi(value) : 0;
    if (n < 1 || n > kMaxJobs) {
      *problem = name + ": \"" + value + "\" is not a number of jobs (1 to " + std::to_string(kMaxJobs) + ")";
      return false;
    }
    *jobs = n;
  }
  args = std::move(rest);
  return true;
}

int UsageError(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) std::fprintf(stderr, "vokencoder: %s\n", problem.c_str());
  std::fputs("Try 'vokencoder --help' for more information.\n", stderr);
  return 2;
}

// Names every row that was not encoded, with the reason; the count of them.
int ReportRowsNotEncoded(const EncoderApp& app, const JobReport& report) {
  int count = 0;
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const char* what = nullptr;
    switch (report.rows[i]) {
      case RowResult::Encoded: continue;
      case RowResult::Skipped: what = "skipped"; break;
      case RowResult::Failed: what = "failed"; break;
      case RowResult::NotRun:
      case RowResult::Stopped: what = "not encoded (stopped)"; break;
    }
    ++count;
    std::fprintf(stderr, "vokencoder: %s %s\n", what, app.Targets().Rows()[i].FullPath().c_str());
  }
  return count;
}

int Encode(std::vector<std::string> args) {
  // --progress: progress lines on standard error even when it is not a terminal.
  const auto progressFlag = std::find(args.begin(), args.end(), "--progress");
  const bool progressAsked = progressFlag != args.end();
  std::erase(args, "--progress");
  int jobs = std::clamp(qel::PlatProcessorCount(), 1, kMaxJobs);
  if (std::string problem; !TakeJobsOption(args, &jobs, &problem)) return UsageError({problem});
  const bool terminal = qel::PlatStderrIsTerminal();
  ConsoleUi ui(progressAsked || terminal, terminal);
  RealEngine engine([&ui](const std::string& text) { ui.LibraryMessage(text); });
  g_engine.store(&engine);
  struct EngineRelease {
    ~EngineRelease() { g_engine.store(nullptr); }
  } release;
  qel::PlatReportWriteErrors();
  qel::PlatOnStopSignals(OnStopSignal);

  EncoderApp app(engine, ui);
  app.SetStopSignal(&g_stopSignal);
  app.SetJobs(jobs);
  const std::string settingsPath = SettingsFilePath();
  StoredSettings stored;
  if (LoadSettingsFile(settingsPath, stored)) app.ApplyStoredSettings(stored);

  const std::string cwd = qel::PlatCurrentFolder();
  const CommandLineResult parsed = app.ParseCommandLine(args, cwd);
  if (!parsed.usageErrors.empty()) return UsageError(parsed.usageErrors);
  for (const std::string& name : parsed.notTargets) {
    std::fprintf(stderr, "vokencoder: %s: not a WAV or AIFF file (.wav, .aif, .aiff); not encoded\n", name.c_str());
  }
  if (parsed.patternFailures > 0) {
    // The pattern decides every VEM row: nothing is encoded with a pattern not asked for.
    std::fputs("vokencoder: nothing was encoded\n", stderr);
    return 1;
  }
  StartResult start{};
  const auto report = app.EncodeNow(&start);
  ui.FinishLine();
  SaveSettingsFile(settingsPath, app.CurrentStoredSettings());

  if (start == StartResult::NoOutputDir) return UsageError({"no output folder (-odir needs a value)"});
  int failures = static_cast<int>(parsed.notTargets.size());
  if (report) failures += ReportRowsNotEncoded(app, *report);
  if (!ui.OutputError().empty()) {
    std::fprintf(stderr, "vokencoder: cannot write to standard output: %s\n", ui.OutputError().c_str());
    ++failures;
  }
  if (const int signal = g_stopSignal.load(); signal != 0) return 128 + signal;
  return report && failures == 0 && report->end == JobEnd::Completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  if (qel::AsksVersion(argc, argv)) return qel::PrintVersion("vokencoder");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args[0] == "--decode") return Decode(args);
  return Encode(args);
}

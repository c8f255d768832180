// vunmaker: builds a VUN file from WAV/AIFF tracks of equal length and rate, with the
// same engine as the maker's window. The first track's markers cut the phrases.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "apps/maker/maker_engine.h"
#include "apps/maker/maker_phrases.h"
#include "apps/maker/maker_text.h"
#include "apps/maker/maker_tracks.h"
#include "platform/console.h"
#include "platform/outfile.h"
#include "runtime/qelerr.h"

namespace {

using namespace qel::maker;

std::atomic<int> g_stopSignal{0};  // lock-free, so the signal handler may set it
// Filled by the library callback and held back, so that main can decide whether the texts are
// worth showing.
std::vector<std::string> g_libraryMessages;

// Stores the number and nothing more; the encode loop does the cancelling between two ticks.
void OnStopSignal(int signal) { g_stopSignal = signal; }
void OnLibraryMessage(void*, const char* text) { g_libraryMessages.emplace_back(text); }

int Fail(const std::string& text) {
  std::fprintf(stderr, "vunmaker: %s\n", text.c_str());
  return 1;
}

// Usage errors exit 2, as with other command-line tools; help and version exit 0.
int UsageExit(const CLI::App& app, const CLI::ParseError& error) {
  // Prints the help, version or error text; its own return value is dropped in favour of the
  // status below.
  app.exit(error);
  return error.get_exit_code() == 0 ? 0 : 2;
}

void PrintLibraryMessages() {
  for (const std::string& text : g_libraryMessages) std::fprintf(stderr, "  %s\n", text.c_str());
  // Emptied after printing, so a later call does not show the same texts again.
  g_libraryMessages.clear();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds a VUN interleaved file from WAV/AIFF tracks of equal length and rate.\n"
               "Every track becomes one VOK stream per phrase; the first track's markers cut the phrases.",
               "vunmaker"};
  std::string output;
  std::vector<std::string> inputs;
  bool showPhrases = false;
  bool quiet = false;
  bool verbose = false;
  bool progress = false;
  app.add_option("-o,--output", output, "VUN file to write (\".vun\" is appended when missing)");
  app.add_option("tracks", inputs, "WAV or AIFF files, one per track (1 to 32)")->required();
  app.add_flag("--phrases", showPhrases, "Print the phrase table of the first track");
  app.add_flag("-q,--quiet", quiet, "No progress display");
  app.add_flag("--progress", progress, "Progress lines on standard error even when it is not a terminal");
  app.add_flag("-v,--verbose", verbose, "Also print the libraries' messages");
  app.set_version_flag("--version", std::string("vunmaker ") + QEL_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return UsageExit(app, error);
  }
  if (output.empty() && !showPhrases) {
    Fail("an output file is needed (-o OUT.vun)");
    return 2;
  }

  if (!output.empty() && !EndsWithVun(output)) output += ".vun";
  // Before any track is read: a device or a FIFO at the name, or one of the tracks, is
  // never replaced.
  if (const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(output.c_str(), inputs);
      !output.empty() && refusal != qel::PlatOutRefusal::kNone) {
    return Fail(qel::PlatOutRefusalText(output, refusal));
  }

  QELERR_SetCallback(&OnLibraryMessage, nullptr);
  TrackList tracks;
  for (const std::string& path : inputs) {
    if (!HasSoundExtension(path)) return Fail("not a WAV or AIFF file name: " + path);
    TrackRow row = ProbeTrack(path);
    if (!row.readable) {
      int status = Fail(Format(kMsgCannotOpenInput, path.c_str()));
      PrintLibraryMessages();
      return status;
    }
    // A VUN track carries one or two channels; dropping the others would lose sound silently.
    if (row.fileChannels > 2) {
      return Fail(Format("%s has %d channels; a track has one or two.", path.c_str(), row.fileChannels));
    }
    if (row.samples == 0) return Fail(Format(kMsgNoSamples, path.c_str()));
    switch (tracks.AddRow(row)) {
      case AddResult::kDifferent: return Fail(std::string(kMsgDifferentTrack) + path);
      case AddResult::kFull: return Fail("at most 32 tracks can be interleaved");
      default: break;
    }
  }
  g_libraryMessages.clear();

  const TrackRow& first = tracks.at(0);
  std::vector<Phrase> phrases = ComputePhrases(first.path, first.samples);
  if (showPhrases) std::fputs(PhraseTableText(first.name, first.samples, phrases).c_str(), stdout);
  if (output.empty()) return 0;

  qel::PlatOnStopSignals(OnStopSignal);
  // Progress redraws one line, which only makes sense on a terminal; --progress writes lines.
  const bool terminal = qel::PlatStderrIsTerminal();
  const bool showProgress = !quiet && (terminal || progress);
  EncodeEngine engine;
  if (!engine.Start(tracks.rows(), phrases, output)) {
    int status = Fail(engine.error());
    if (verbose) PrintLibraryMessages();
    return status;
  }
  if (!quiet) {
    std::printf("%s\n%d track(s), %d phrase(s), %s samples at %u Hz\n", tracks.CountText().c_str(), tracks.size(),
                static_cast<int>(phrases.size()), GroupDigits(first.samples).c_str(), first.rate);
  }
  double shown = -1;
  while (engine.state() == EncodeEngine::State::kEncoding) {
    if (const int signal = g_stopSignal; signal != 0) {
      engine.Cancel();
      if (showProgress && terminal) std::fputc('\n', stderr);
      Fail(kMsgCanceled);
      return 128 + signal;  // the shell's status for a job stopped by that signal
    }
    engine.Tick();
    if (showProgress && engine.progress() - shown >= 1.0) {
      shown = engine.progress();
      std::fprintf(stderr, terminal ? "\r%s  %s" : "%s  %s\n", PercentText(shown).c_str(),
                   EncodingStatus(output, engine.bytesWritten()).c_str());
    }
  }
  if (showProgress && terminal) std::fputc('\n', stderr);
  if (verbose) {
    for (const std::string& text : engine.muxMessages()) std::fprintf(stderr, "  %s\n", text.c_str());
    PrintLibraryMessages();
  }
  if (engine.state() != EncodeEngine::State::kCompleted) return Fail(engine.error());
  if (!quiet) std::printf("Completed. %s (%s bytes)\n", output.c_str(), GroupDigits(engine.bytesWritten()).c_str());
  return 0;
}

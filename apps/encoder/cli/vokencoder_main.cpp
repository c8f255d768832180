// vokencoder: the encoder's job from the command line. Each argument is one token (so a
// path with spaces works); several tools may run side by side.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/encoder/cli/console_ui.h"
#include "apps/encoder/cli_grammar.h"
#include "apps/encoder/encoder_app.h"
#include "apps/encoder/encoder_files.h"
#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/file_report.h"
#include "apps/encoder/real_engine.h"
#include "apps/encoder/sha256.h"
#include "apps/encoder/stream_info.h"
#include "apps/encoder/text_util.h"
#include "loop/seam/seam.h"
#include "loop/type_text.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/outfile.h"
#include "platform/thread.h"
#include "platform/version.h"

using namespace qel::encoder;

namespace {

// Both uses print this with fputs, so a percent sign in it comes out as it stands. Several numbers
// repeat rules kept in code and must change together with them: the 3 to 255 characters of
// KeycodeFits, the job limit kMaxJobs, the 32-sample block of the warning in Describe, and the
// exit statuses that UsageError, Encode and Decode return.
constexpr const char* kHelp =
    "Usage: vokencoder [options] FILE.wav|FILE.aif|FILE.aiff ...      (strict grammar)\n"
    "  or:  vokencoder FILE... [-lps=N] [-lpe=N] [-lpa] [-lpauto] [-key=TEXT] [-vem] [-bap=FILE] [-odir=DIR]  "
    "(compatible grammar)\n"
    "  or:  vokencoder --decode [options] IN.vok|IN.vem|- ...\n"
    "\n"
    "Encodes WAV and AIFF files to VOK (4-bit ADPCM) or VEM (mono speech) streams. The\n"
    "output bytes depend on the command line alone: no settings file is read unless\n"
    "--settings names one, and none is ever written.\n"
    "\n"
    "Strict grammar (any of these options selects it; exact names only; files are\n"
    "encoded and reported in command-line order):\n"
    "  --output FILE        the output of the one input\n"
    "  --output-dir DIR     output folder (made when missing; default: the current one)\n"
    "  --loop=auto|all|none|START-END\n"
    "                       the loop of every file that follows: auto takes each file's\n"
    "                       own loop or markers, all the whole file, START-END samples\n"
    "                       (START below END, end exclusive); default none\n"
    "  --vem                encode VEM (mono files only) instead of VOK\n"
    "  --bap FILE           VEM bit allocation pattern file (32 digits, one per line)\n"
    "  --dc                 VEM DC-compatible mode\n"
    "  --keep-after-loop-end  keep the samples after the loop end (default: cut them)\n"
    "  --settings FILE      take the VEM DC mode and keep-after-loop-end from a\n"
    "                       VokEncoder.ini (not its keycode); the options above win\n"
    "  --quiet              no line per output\n"
    "  --verbose            the libraries' coded lines on standard error too, and a\n"
    "                       warning for each loop heard longer than asked\n"
    "  --json               one JSON document for the run on standard output\n"
    "  --                   every argument after it is a file\n"
    "\n"
    "Compatible grammar (options match by prefix; a value follows the option name\n"
    "directly or after '='; each file is added to the front of the target list, so files\n"
    "are encoded in the reverse of their order here). A token that prefix matching reads\n"
    "otherwise than it looks (-keycode=x is -key with the keycode code=x) is named on\n"
    "standard error with what it was read as.\n"
    "  -lps=N      loop start sample (the loop text becomes N); N is 0 or more\n"
    "  -lpe=N      loop end sample (the loop text becomes <start>-N); a loop end\n"
    "              past the end of a file fails that file\n"
    "  -lpa        loop the whole file\n"
    "  -lpauto     take the loop from the markers of the last file named\n"
    "  -key=TEXT   scramble with this keycode (3 to 255 characters)\n"
    "  -vem        encode VEM (mono files only) instead of VOK\n"
    "  -bap=FILE   VEM bit allocation pattern file; a file that is not one stops the\n"
    "              job before anything is written\n"
    "  -odir=DIR   output folder (effective only as the last argument; the\n"
    "              output folder is otherwise the current folder)\n"
    "The loop text written by -lps/-lpe/-lpa applies to the last file named before it\n"
    "and to every later file. A line mixing the two grammars is a usage error.\n"
    "\n"
    "Both grammars:\n"
    "  --key=TEXT, --key TEXT  scramble (or, with --decode, unscramble) with this keycode\n"
    "  -jN, --jobs N      encode or decode N files at once (1 to 16; default: the number\n"
    "                     of processors); the report, the messages and the outputs are\n"
    "                     those of one file at a time, in the same order\n"
    "  --progress         progress on standard error even when it is not a terminal\n"
    "  --help             this text\n"
    "Each output written gets one line on standard output:\n"
    "  IN -> OUT (BYTES bytes, SAMPLES samples, RATE Hz, CHANNELS channels, loop S-E,\n"
    "  heard S-H, N samples cut after the loop end)\n"
    "where each loop pass is heard up to H: the end of the 32-sample block that holds the\n"
    "loop end (or the stream's end); with --verbose a warning says when H is not E.\n"
    "and each file not encoded one line on standard error naming the file, the step and\n"
    "the reason.\n"
    "\n"
    "  --decode IN [OUT.wav|OUT.aif|-]\n"
    "  --decode IN... [--output FILE|--output-dir DIR]\n"
    "                     decode VOK or VEM files to WAV (default: IN with .wav, beside\n"
    "                     it or in DIR) or, when OUT ends in .aif/.aiff, to AIFF. Of two\n"
    "                     files the second is the output; three or more, or any number\n"
    "                     with --output-dir, are all inputs (-jN decodes N at once). IN '-'\n"
    "                     reads the stream from standard input; OUT '-' (the default for\n"
    "                     standard input) writes the WAV to standard output, as it comes:\n"
    "                     not an atomic replace, so a failure leaves a cut stream there.\n"
    "                     A stream scrambled with a keycode needs --key=TEXT (or\n"
    "                     -key=TEXT). A wrong keycode cannot be detected from the stream:\n"
    "                     it decodes to noise with exit status 0. A stream that ends\n"
    "                     before its header's total gives the samples it holds and exit\n"
    "                     status 1\n"
    "\n"
    "Exit status: 0 when every file was encoded; 1 when a file failed or was skipped\n"
    "(each one is named on standard error); 2 for a usage error (an unknown option, a\n"
    "value out of its rule, the two grammars mixed); 128 + the signal's number when\n"
    "stopped by SIGINT, SIGTERM or SIGHUP (the file being encoded is abandoned, its old\n"
    "output left as it was).\n";

// The stop signal received (0: none) and the engine to stop; set before the handler is.
std::atomic<int> g_stopSignal{0};
// Holds an engine only while Encode runs: Encode stores it before installing the handler, and
// EngineRelease sets it back to null. Decode neither stores its engine here nor installs the
// handler.
std::atomic<RealEngine*> g_engine{nullptr};

// The number is stored before the engine is told, so code that notices the engine stopping can
// already read which signal caused it. The null test covers a signal that arrives after
// EngineRelease has cleared the pointer.
void OnStopSignal(int signal) {
  g_stopSignal.store(signal);
  if (RealEngine* engine = g_engine.load()) engine->RequestStop();
}

// Returns the exit status 2 itself, so callers can end with "return UsageError({...})" and the
// status stays the same for every such refusal.
int UsageError(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) std::fprintf(stderr, "vokencoder: %s\n", problem.c_str());
  std::fputs("Try 'vokencoder --help' for more information.\n", stderr);
  return 2;
}

// One line of a message that may span several.
std::string OneLine(std::string text) {
  // Line breaks become blanks first, so the loop below can treat them like any other blank: "Can
  // not\r\n open" turns into three blanks in a row and ends up as "Can not open".
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::string out;
  for (char c : text) {
    // Drops a blank at the very start and any blank that follows another one. Trailing blanks can
    // only be removed after the loop, since here it is not yet known whether more text follows.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A library line without its code ("E2006110802 : Can not open file." -> "Can not open file.").
std::string WithoutCode(const std::string& line) {
  // In "E2006110802 : Can not open file." the separator is found at index 11, indexes 1 to 10 are
  // all digits, and the text is taken from index 14. A line such as "E : text" has its separator
  // at index 1, with no digit between, and is kept whole, as is a line without the separator.
  const size_t colon = line.find(" : ");
  if (line.size() > 1 && line[0] == 'E' && colon != std::string::npos && colon > 1 &&
      std::all_of(line.begin() + 1, line.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return OneLine(line.substr(colon + 3));
  }
  return OneLine(line);
}

// Why a file cannot be read ("" when it can): the system's reason.
std::string UnreadableReason(const std::string& path) {
  // Finds out by really opening the file and closing it again. The answer describes the moment of
  // the call, so after a job it can differ from what the encoder met.
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  const int fd = qel::PlatFileOpenRead(path.c_str(), &why);
  if (fd >= 0) {
    qel::PlatFileClose(fd);
    return std::string();
  }
  // This refusal gets a text of its own; for the others the system's last error is read, which has
  // to happen before another platform call can replace it.
  if (why == qel::PlatOpenError::kNotRegular) return "not a regular file";
  return qel::PlatLastErrorText();
}

// Why a file was not encoded: the step and the reason, found from what the file system
// says and from what was said while it was tried.
constexpr const char* kNotTarget = "not a target";

// Report fills one for each file not encoded and uses it twice, for the line on standard error and
// for the JSON "failures" list. The text in what also steers the printing: it is compared with
// kNotTarget to choose the shorter line.
struct Failure {
  std::string input;
  std::string what;  // "failed", "skipped", "not encoded (stopped)"
  std::string step;
  std::string reason;
};

// Tries the causes from the most certain to the least: a stop, an input that cannot be opened now,
// a library line that names the output, the latest specific message, and at last the latest
// library line. The first that fits is returned. It expects a row that was not encoded; Report
// calls it for no other.
Failure Diagnose(const TargetRow& row, const std::string& output, const InputNotes& notes, RowResult result) {
  Failure f;
  f.input = row.FullPath();
  f.what = result == RowResult::Skipped ? "skipped" : result == RowResult::Failed ? "failed" : "not encoded (stopped)";
  if (result == RowResult::NotRun || result == RowResult::Stopped) {
    f.step = "encoding";
    f.reason = "stopped";
    return f;
  }
  // Tested before the notes are searched, so the system's reason for an unreadable input wins over
  // whatever the libraries said about it.
  if (std::string why = UnreadableReason(f.input); !why.empty()) {
    f.step = "reading the input";
    f.reason = why;
    return f;
  }
  // The output side names the output and ends in the system's reason.
  for (auto it = notes.library.rbegin(); it != notes.library.rend(); ++it) {
    // The newest line is looked at first. With output "/out/a.vok", a line ending in "/out/a.vok:
    // No space left on device" gives the reason "No space left on device". The last ": " must come
    // after the path, so that a colon earlier in the line is not taken for the start of the
    // reason.
    const std::string line = OneLine(*it);
    // An empty output name has to be excluded by hand, because find("") matches at position 0 of
    // every line and would turn any line with a colon into a write failure.
    const size_t at = output.empty() ? std::string::npos : line.find(output);
    const size_t colon = line.rfind(": ");
    if (at != std::string::npos && colon != std::string::npos && colon > at) {
      f.step = "writing " + output;
      f.reason = line.substr(colon + 2);
      return f;
    }
  }
  const std::string rowFailed = OneLine(std::string(msg::kRowFailed));
  for (auto it = notes.messages.rbegin(); it != notes.messages.rend(); ++it) {
    const std::string line = OneLine(*it);
    // Messages that begin with the general row-failed text say nothing about the cause, so the
    // search goes on to an older one. Both sides went through OneLine, so line breaks in either do
    // not spoil the comparison.
    if (line.rfind(rowFailed, 0) == 0) continue;
    f.step = "encoding";
    f.reason = line;
    return f;
  }
  // Reached when no message explains the failure. A row whose type was never recognised points to
  // the input; otherwise the encoding step is named.
  f.step = row.type == qel::kTypeTextUnknown ? "reading the input" : "encoding";
  f.reason = notes.library.empty() ? "the encoder refused the file" : WithoutCode(notes.library.back());
  return f;
}

// What the header of an output says, for its line.
struct Written {
  // The spelling used on the command line where Encode recorded one, otherwise the full path.
  std::string input;  // as named
  std::string output;
  int64_t bytes = 0;
  std::string sha256;
  uint32_t samples = 0;
  int32_t rate = 0;
  int32_t channels = 0;
  std::string loopAsked;
  bool looped = false;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t heardEnd = 0;  // each pass is heard to the end of the block holding the loop end
  int64_t cut = 0;        // input samples left out after the loop end
  std::vector<std::string> warnings;
};

// A looped output reads for example "a.wav -> a.vok (5000 bytes, 8000 samples, 22050 Hz, 1
// channel, loop 1000-2000, heard 1000-2016)". The cut count is added only when it is above zero.
std::string OutputLine(const Written& w) {
  std::string loop = w.looped ? "loop " + std::to_string(w.loopStart) + "-" + std::to_string(w.loopEnd) + ", heard " +
                                    std::to_string(w.loopStart) + "-" + std::to_string(w.heardEnd)
                              : "no loop";
  std::string line = w.input + " -> " + w.output + " (" + std::to_string(w.bytes) + " bytes, " +
                     std::to_string(w.samples) + " samples, " + std::to_string(w.rate) + " Hz, " +
                     std::to_string(w.channels) + (w.channels == 1 ? " channel, " : " channels, ") + loop;
  if (w.cut > 0) line += ", " + std::to_string(w.cut) + " samples cut after the loop end";
  return line + ")\n";
}

// The loop and sample figures come from the finished output's header, while the cut count comes
// from the loop text asked for and the input's length. Only the output file is read, so this can
// run for several rows at once in DescribeAll.
Written Describe(const TargetRow& row, const std::string& named, const std::string& output, int64_t bytes,
                 bool truncateOption, bool json, bool verbose) {
  Written w;
  w.input = named;
  w.output = output;
  w.bytes = bytes;
  w.loopAsked = row.loop;
  const StreamInfo info = ReadStreamInfo(output);
  w.samples = info.totalSamples;
  w.rate = info.sampleRate;
  w.channels = info.channels;
  if (info.valid && info.looped) {
    // In the input's sample numbers: the encoder puts insertSamples before the loop.
    w.looped = true;
    // These are unsigned numbers, so a plain subtraction would wrap round when the position is
    // below insertSamples; taking off the smaller of the two stops at 0. With 12 inserted samples
    // a loop start of 1012 becomes 1000, and one of 5 becomes 0.
    w.loopStart = info.loopStartSample - std::min(info.loopStartSample, info.insertSamples);
    w.loopEnd = info.loopEndSample - std::min(info.loopEndSample, info.insertSamples);
    w.samples = info.totalSamples - std::min(info.totalSamples, info.insertSamples);
    // Takes the header's own numbers, not the ones shifted above, because blocks are counted from
    // the start of the stream. With nothing inserted, a loop end of 2000 lies in the block from
    // 1984 to 2016, so each pass is heard up to 2016 unless the stream ends earlier.
    const qel::seam::HeardLoop heard = qel::seam::HeardLoopOfStream(info.insertSamples, info.loopStartSample,
                                                                    info.loopEndSample, info.totalSamples);
    w.heardEnd = heard.heardEnd;
    if (verbose && heard.Differs()) {
      w.warnings.push_back("heard loop " + std::to_string(w.loopStart) + "-" + std::to_string(w.heardEnd) +
                           " differs from the asked " + std::to_string(w.loopStart) + "-" + std::to_string(w.loopEnd) +
                           ": each pass plays " + std::to_string(heard.extraSamples) +
                           " samples after the loop end, to the end of its 32-sample block");
    }
  }
  const LoopRange asked = ParseLoopText(row.loop);
  // Samples are cut only from VOK outputs, with the truncate option on and a real range that ends
  // before the input does. The loop 100-5000 in a file of 8000 samples leaves out 3000. An empty
  // range counts as no cut.
  if (truncateOption && !info.vem && asked.start < asked.end && asked.end < row.SampleCount()) {
    w.cut = row.SampleCount() - asked.end;
  }
  // Hashing reads the whole output again, so it is done only when the JSON document will show it.
  // If the file cannot be hashed the field stays empty and the row still counts as encoded.
  if (json) w.sha256 = Sha256OfFile(output).value_or("");
  return w;
}

// The choices Report and DescribeAll need. Encode fills it by position, in the order of these
// fields, so a new field has to be placed with that list in mind.
struct RunOptions {
  bool quiet = false;
  bool json = false;
  int jobs = 1;
  bool verbose = false;
};

// The outputs' descriptions for the report, in row order: each reads its output's header
// (and hashes the output for JSON), so a long list is shared among the job's threads.
std::vector<Written> DescribeAll(const EncoderApp& app, const JobReport& report, const std::vector<size_t>& rows,
                                 const std::map<std::string, std::string>& named, const RunOptions& options) {
  // The vector gets its full size before any thread starts. Each thread then writes only the slot
  // whose index it drew, so no lock is needed and the result keeps the order of rows whatever
  // thread finishes first.
  std::vector<Written> out(rows.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    // next++ hands each index to exactly one thread; a thread ends when it draws an index past the
    // last row.
    for (size_t k = next++; k < rows.size(); k = next++) {
      const size_t i = rows[k];
      const TargetRow& row = app.Targets().Rows()[i];
      const auto found = named.find(row.FullPath());
      const std::string name = found == named.end() ? row.FullPath() : found->second;
      out[k] = Describe(row, name, report.outputs[i], report.bytes[i], app.TruncateOption(), options.json,
                        options.verbose);
    }
  };
  std::vector<std::thread> workers;
  // The count includes the calling thread, and a thread is added only for each full eight rows.
  // With 4 jobs, 40 rows give min(4, 5) = 4, so three workers start; below 16 rows none does and
  // the caller does all the work.
  const int count = std::min<int>(options.jobs, static_cast<int>(rows.size() / 8));
  for (int w = 1; w < count; ++w) workers.emplace_back(work);
  work();
  // The workers use this function's local variables by reference, so they must have ended before
  // it returns.
  for (std::thread& t : workers) t.join();
  return out;
}

// After the job: a line per output (unless quiet), a line per file not encoded, and the
// JSON document when asked. The number of files not encoded.
int Report(const EncoderApp& app, const ConsoleUi& ui, const JobReport& report,
           const std::map<std::string, std::string>& named, const std::vector<std::string>& notTargets,
           const std::vector<std::string>& warnings, const RunOptions& options, std::string* json) {
  // Runs after the job has ended. It first sorts the rows into written and failures, then prints
  // from those two lists, and last builds the JSON from them, so the lines and the document agree.
  std::vector<Written> written;
  std::vector<Failure> failures;
  for (const std::string& name : notTargets) {
    failures.push_back({name, kNotTarget, "naming the input", "not a WAV or AIFF file (.wav, .aif, .aiff)"});
  }
  std::vector<std::string> allWarnings = warnings;
  // Quiet without JSON or --verbose shows nothing of the outputs: they are not looked at again.
  const bool describe = !options.quiet || options.json || options.verbose;
  std::vector<size_t> encodedRows;
  for (size_t i = 0; i < report.rows.size(); ++i) {
    // Under the same condition as in the loop below, and in the same row order. That loop takes
    // the descriptions one after another through nextDescribed, so the two selections must stay
    // alike or a row would get another row's description.
    if (report.rows[i] == RowResult::Encoded && describe) encodedRows.push_back(i);
  }
  std::vector<Written> described = DescribeAll(app, report, encodedRows, named, options);
  size_t nextDescribed = 0;
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const TargetRow& row = app.Targets().Rows()[i];
    const std::string full = row.FullPath();
    const auto found = named.find(full);
    const std::string name = found == named.end() ? full : found->second;
    if (report.rows[i] == RowResult::Encoded) {
      // An encoded row that is not described is still a success: it is in neither list and does
      // not change the returned count.
      if (!describe) continue;
      const InputNotes notes = ui.NotesOf(full);
      Written w = std::move(described[nextDescribed++]);
      // At this point w.warnings holds only what Describe found about the heard loop. The messages
      // are added after the printing, so they reach the JSON document without being printed here.
      for (const std::string& m : w.warnings)
        std::fprintf(stderr, "vokencoder: warning: %s: %s\n", name.c_str(), m.c_str());
      for (const std::string& m : notes.messages) w.warnings.push_back(OneLine(m));
      for (const std::string& m : w.warnings) allWarnings.push_back(name + ": " + m);
      written.push_back(std::move(w));
      continue;
    }
    const InputNotes notes = ui.NotesOf(full);
    Failure f = Diagnose(row, report.outputs[i], notes, report.rows[i]);
    // Diagnose needs the full path to open the file; only afterwards is it replaced by the name
    // the user typed.
    f.input = name;
    failures.push_back(std::move(f));
  }
  // With JSON, standard output carries only the document, so the lines per output are left out.
  // Failures below are printed even when quiet.
  if (!options.quiet && !options.json) {
    for (const Written& w : written) std::fputs(OutputLine(w).c_str(), stdout);
    // Pushes the output lines out before the failures go to standard error, so the two keep this
    // order when both streams end in the same place.
    std::fflush(stdout);
  }
  for (const Failure& f : failures) {
    if (f.what == kNotTarget) {
      std::fprintf(stderr, "vokencoder: %s: %s; not encoded\n", f.input.c_str(), f.reason.c_str());
      continue;
    }
    std::fprintf(stderr, "vokencoder: %s %s: %s: %s\n", f.what.c_str(), f.input.c_str(), f.step.c_str(),
                 f.reason.c_str());
  }
  if (json != nullptr) {
    // The object is left open on purpose: the text ends after the "failures" list, and Encode adds
    // the "status" field and the closing brace once the exit status is known.
    std::string text = "{\"inputs\":[";
    bool first = true;
    for (const TargetRow& row : app.Targets().Rows()) {
      const auto found = named.find(row.FullPath());
      text += (first ? "" : ",") + JsonString(found == named.end() ? row.FullPath() : found->second);
      first = false;
    }
    // Files refused by name never became rows, so they are added here; "inputs" therefore lists
    // them after the targets, not at their place on the command line.
    for (const std::string& name : notTargets) {
      text += (first ? "" : ",") + JsonString(name);
      first = false;
    }
    text += "],\"outputs\":[";
    first = true;
    for (const Written& w : written) {
      // Only numbers go into this fixed buffer, and at their longest they stay well below its
      // size. Names and other texts have no upper length and are joined as strings.
      char numbers[256];
      std::snprintf(numbers, sizeof numbers, "\"bytes\":%lld,\"samples\":%u,\"rate\":%d,\"channels\":%d,",
                    static_cast<long long>(w.bytes), w.samples, w.rate, w.channels);
      // Becomes {"start":1000,"end":2016} for a loop heard to 2016, and stays the JSON value null,
      // without quotes, for an output that does not loop.
      std::string loopHeard = "null";
      if (w.looped)
        loopHeard = "{\"start\":" + std::to_string(w.loopStart) + ",\"end\":" + std::to_string(w.heardEnd) + "}";
      std::string warns;
      for (const std::string& m : w.warnings) warns += (warns.empty() ? "" : ",") + JsonString(m);
      text += std::string(first ? "" : ",") + "{\"input\":" + JsonString(w.input) +
              ",\"output\":" + JsonString(w.output) + "," + numbers + "\"sha256\":" + JsonString(w.sha256) +
              ",\"loopAsked\":" + JsonString(w.loopAsked) + ",\"loopHeard\":" + loopHeard +
              ",\"cutAfterLoopEnd\":" + std::to_string(w.cut) + ",\"warnings\":[" + warns + "]}";
      first = false;
    }
    text += "],\"warnings\":[";
    first = true;
    for (const std::string& m : allWarnings) {
      text += (first ? "" : ",") + JsonString(m);
      first = false;
    }
    text += "],\"failures\":[";
    first = true;
    for (const Failure& f : failures) {
      text += std::string(first ? "" : ",") + "{\"input\":" + JsonString(f.input) +
              ",\"result\":" + JsonString(f.what) + ",\"step\":" + JsonString(f.step) +
              ",\"reason\":" + JsonString(f.reason) + "}";
      first = false;
    }
    text += "]";
    *json = text;
  }
  return static_cast<int>(failures.size());
}

// The engine with the list's probes made ahead on several threads: opening a sound file
// sets up a reader, and the list asks for its files one at a time on one thread, which
// with many short files is a good part of the whole run.
class ProbedEngine : public EncoderEngine {
 public:
  // Keeps a reference and does not own the engine, so the RealEngine must outlive it. Encode
  // ensures this by creating the engine first.
  explicit ProbedEngine(RealEngine& real) : real_(real) {}

  // Has to return before the list is filled, or the probes come too late to be used. The threads
  // write into separate slots of facts, and the map is filled by the calling thread after they
  // have joined, which is why it has no lock.
  void ProbeAhead(const std::vector<std::string>& paths, int threads) {
    std::vector<std::string> full;
    for (const std::string& path : paths) {
      // The map is keyed by the absolute path, so a later Probe finds its result only when it asks
      // with the same spelling; otherwise the file is just probed again. Names that cannot be
      // targets, such as option tokens, are left out.
      if (IsAcceptedTargetName(path)) full.push_back(qel::PlatAbsolutePath(path));
    }
    std::vector<WaveFacts> facts(full.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t i = next++; i < full.size(); i = next++) facts[i] = real_.Probe(full[i]);
    };
    std::vector<std::thread> workers;
    const int count = std::min<int>(threads, static_cast<int>(full.size() / 8));
    for (int w = 1; w < count; ++w) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    // A file named twice is probed twice here, but emplace keeps the first entry and ignores the
    // second.
    for (size_t i = 0; i < full.size(); ++i) facts_.emplace(full[i], facts[i]);
  }

  // Each probe made ahead serves once; any later one looks at the file again.
  WaveFacts Probe(const std::string& path) override {
    const auto found = facts_.find(path);
    if (found == facts_.end()) return real_.Probe(path);
    // Copied before the erase, which destroys the entry that found points to.
    const WaveFacts facts = found->second;
    facts_.erase(found);
    return facts;
  }
  LoopScan ScanLoop(const std::string& path) override { return real_.ScanLoop(path); }
  int64_t EncodeVok(const VokRun& run, const ProgressFn& progress) override { return real_.EncodeVok(run, progress); }
  int64_t EncodeVem(const VemRun& run, const ProgressFn& progress) override { return real_.EncodeVem(run, progress); }
  int64_t Decode(const std::string& input, const std::string& output, const std::string& keycode,
                 const ProgressFn& progress) override {
    return real_.Decode(input, output, keycode, progress);
  }
  // Passed on for callers that hold this wrapper. The signal handler does not come this way; it
  // reaches the RealEngine directly through g_engine.
  void RequestStop() override { real_.RequestStop(); }

 private:
  RealEngine& real_;
  std::map<std::string, WaveFacts> facts_;
};

// The keycode rule of the keycode box, for --key.
bool KeycodeFits(const std::string& key) { return key.empty() || (key.size() >= 3 && key.size() <= 255); }

// Both grammars end in the same place: they set up the app and its target list, then EncodeNow
// runs the job and Report turns the result into lines and a count. Usage errors return 2 before
// EncodeNow is called, except the missing output folder of the compatible grammar, which EncodeNow
// itself finds.
int Encode(const ToolLine& line) {
  const bool terminal = qel::PlatStderrIsTerminal();
  // Progress is drawn when asked for or on a terminal, but redrawn on one line only on a terminal.
  // With --progress and standard error sent to a file, each update is a line of its own.
  ConsoleUi ui(line.progress || terminal, terminal);
  // The strict grammar prints its own reasons, so the messages are kept for NotesOf. In the
  // compatible grammar they are shown as they come.
  if (line.strict) ui.KeepMessages(line.verbose);
  RealEngine engine([&ui](const std::string& text) { ui.LibraryMessage(text); });
  g_engine.store(&engine);
  // Declared after the engine, so it is destroyed before it: on every return path the pointer is
  // null again before the engine goes away, and a late signal finds nothing to stop.
  struct EngineRelease {
    ~EngineRelease() { g_engine.store(nullptr); }
  } release;
  qel::PlatReportWriteErrors();
  qel::PlatOnStopSignals(OnStopSignal);

  // A count given on the line is taken as it is. Without one the processor count is held between 1
  // and kMaxJobs.
  const int jobs = line.jobs > 0 ? line.jobs : std::clamp(qel::PlatProcessorCount(), 1, kMaxJobs);
  ProbedEngine probed(engine);
  if (jobs > 1) {
    // Takes the names of both grammars. The compatible tokens still contain options at this point,
    // and ProbeAhead filters the list by file name.
    std::vector<std::string> named;
    for (const ToolInput& input : line.inputs) named.push_back(input.path);
    for (const std::string& token : line.compatTokens) named.push_back(token);
    probed.ProbeAhead(named, jobs);
  }
  EncoderApp app(probed, ui);
  app.SetStopSignal(&g_stopSignal);
  app.SetJobs(jobs);
  if (line.keyGiven && !KeycodeFits(line.key)) return UsageError({"--key: " + std::string(msg::kKeycodeLength)});
  for (const std::string& warning : line.warnings) std::fprintf(stderr, "vokencoder: warning: %s\n", warning.c_str());

  const std::string cwd = qel::PlatCurrentFolder();
  std::map<std::string, std::string> named;  // full path -> as named
  std::vector<std::string> notTargets;
  // Starts as a copy of the warnings printed just above. Later ones are added to it, and the whole
  // list goes to Report for the JSON document.
  std::vector<std::string> warnings = line.warnings;
  if (!line.strict) {
    // The compatible grammar: the settings are the program's defaults, whatever any
    // settings file says, so a command gives the same bytes everywhere.
    const CommandLineResult parsed = app.ParseCommandLine(line.compatTokens, cwd);
    if (!parsed.usageErrors.empty()) return UsageError(parsed.usageErrors);
    notTargets = parsed.notTargets;
    if (parsed.patternFailures > 0) {
      for (const std::string& name : notTargets) {
        std::fprintf(stderr, "vokencoder: %s: not a WAV or AIFF file (.wav, .aif, .aiff); not encoded\n", name.c_str());
      }
      // The pattern decides every VEM row: nothing is encoded with a pattern not asked for.
      std::fputs("vokencoder: nothing was encoded\n", stderr);
      return 1;
    }
    // Set after the tokens were parsed, so --key replaces whatever keycode the parsing left in the
    // box. An empty key is written as the box's text for no keycode.
    if (line.keyGiven) app.SetKeycodeBox(line.key.empty() ? std::string(msg::kNoKeycode) : line.key);
  } else {
    if (!line.settings.empty()) {
      // Asked first because it can give the system's reason; LoadSettingsFile only tells whether
      // it worked.
      if (const std::string why = UnreadableReason(line.settings); !why.empty()) {
        return UsageError({"--settings " + line.settings + ": " + why});
      }
      StoredSettings stored;
      if (!LoadSettingsFile(line.settings, stored))
        return UsageError({"--settings " + line.settings + ": not readable"});
      app.SetDcCompatible(stored.dcCompatible != 0);
      // The stored value and the option have opposite senses: a stored 0 for keeping the samples
      // turns the cutting on.
      app.SetTruncateOption(stored.keepAfterLoopEnd == 0);
    }
    // These flags come after the settings file so that they win over it. Each can only push its
    // setting one way: no flag here turns the DC mode off again or the cutting back on.
    if (line.dc) app.SetDcCompatible(true);
    if (line.keepAfterLoopEnd) app.SetTruncateOption(false);
    app.SetFormat(line.vem ? kFormatVem : kFormatVok);
    app.SetKeycodeBox(line.keyGiven && !line.key.empty() ? line.key : std::string(msg::kNoKeycode));
    if (!line.bap.empty()) {
      // Checked before the digits are read and before any target is offered, so a bad pattern file
      // ends the run with nothing written. The status is 1, not 2, because the line itself was
      // well formed.
      if (const std::string problem = PatternFileProblem(line.bap); !problem.empty()) {
        std::fprintf(stderr, "vokencoder: --bap: %s\nvokencoder: nothing was encoded\n", OneLine(problem).c_str());
        return 1;
      }
      std::array<std::string, kPatternLength> digits;
      ReadPatternFile(line.bap, digits);
      for (int i = 0; i < kPatternLength; ++i) app.Pattern().SetText(i, digits[static_cast<size_t>(i)]);
      // Choosing "User Setting" keeps the digits just written into the boxes; choosing a preset
      // here would fill them with its own.
      app.Pattern().ChooseUserSetting();
    }
    app.SetOutputDirectory(WithTrailingSeparator(line.outputDir.empty() ? cwd : line.outputDir));
    // Offered last first: each target goes to the front, so the list is in line order.
    for (auto it = line.inputs.rbegin(); it != line.inputs.rend(); ++it) {
      if (!IsAcceptedTargetName(it->path)) {
        // The walk goes backwards, so inserting at the front puts these names back into the order
        // of the line.
        notTargets.insert(notTargets.begin(), it->path);
        continue;
      }
      // Since the last name is offered first, it is the last mention of a file that stays, with
      // that mention's loop. For "a.wav b.wav a.wav" the first a.wav is the one refused, and the
      // list becomes b.wav, a.wav.
      if (!app.OfferTarget(it->path)) {
        warnings.push_back(it->path + " is named more than once; encoded once");
        continue;
      }
      // The target just accepted is at the front, so this row belongs to the current input. The
      // next offer puts another row there, so everything about this one is set within this pass.
      TargetRow& row = app.Targets().Rows().front();
      named[row.FullPath()] = it->path;
      row.output = line.output;
      if (it->loop == kStrictLoopAuto) {
        // A file in which the scan finds no usable loop is encoded without one, and that is not a
        // failure.
        row.loop = CommandLineAutoLoopText(engine.ScanLoop(row.FullPath())).value_or(std::string(kLoopNone));
      } else {
        row.loop = it->loop;
      }
    }
    // A line that names only files of other types is not a usage error: it goes on without a job,
    // and Report lists each of those names as a failure.
    if (app.Targets().Empty() && notTargets.empty()) return UsageError({"no input file"});
    app.MarkStartedFromCommandLine();
    for (const std::string& w : warnings) {
      // The warnings from reading the line were printed at the start; only those added since are
      // printed here.
      if (std::find(line.warnings.begin(), line.warnings.end(), w) == line.warnings.end()) {
        std::fprintf(stderr, "vokencoder: warning: %s\n", w.c_str());
      }
    }
  }

  StartResult start{};
  std::optional<JobReport> report;
  if (!app.Targets().Empty()) report = app.EncodeNow(&start);
  ui.FinishLine();
  if (!report && !line.strict) {
    if (start == StartResult::NoOutputDir) return UsageError({"no output folder (-odir needs a value)"});
    if (app.Targets().Empty() && notTargets.empty()) {
      app.EncodeNow(&start);  // says "Please enter encoding items."
      return 1;
    }
  }
  JobReport empty;
  const RunOptions options{line.quiet, line.json, jobs, line.verbose};
  std::string json;
  int failures = Report(app, ui, report ? *report : empty, named, notTargets, warnings, options,
                        line.json ? &json : nullptr);
  // Counts as one more failure, so the run cannot end with status 0 when its own output was lost,
  // even if every file was encoded.
  if (!ui.OutputError().empty()) {
    std::fprintf(stderr, "vokencoder: cannot write to standard output: %s\n", ui.OutputError().c_str());
    ++failures;
  }
  int status = 1;
  // A stop signal decides the status ahead of everything else, whatever failed or finished.
  // SIGINT, number 2, gives 130.
  if (const int signal = g_stopSignal.load(); signal != 0) {
    status = 128 + signal;
  } else if (report && failures == 0 && report->end == JobEnd::Completed) {
    status = 0;
  } else if (!report && failures == 0) {
    status = 0;
  }
  // Completes the document that Report left open. It has to come last, because the status also
  // depends on what happened after Report returned.
  if (line.json) std::printf("%s,\"status\":%d}\n", json.c_str(), status);
  return status;
}

// --- decode ---

bool EndsWithWaveName(const std::string& name) {
  return EndsWithNoCase(name, ".WAV") || EndsWithNoCase(name, ".AIF") || EndsWithNoCase(name, ".AIFF");
}

// A text in problem before decoding makes the workers skip the item. The default size of -1 counts
// as not decoded, so an item that was never tried is not taken for a success.
struct DecodeItem {
  std::string input;     // "-": standard input
  std::string output;    // "-": standard output
  std::string readFrom;  // the file decoded (a copy of standard input when that is the input)
  std::string writeTo;   // the file written (a scratch file when the output is standard output)
  int64_t size = -1;
  std::vector<std::string> messages;
  std::string problem;
};

// A fresh name for a scratch file in the temporary folder.
std::string ScratchName(const char* suffix) {
  // Seeded once, at the first call, from the random device mixed with the clock, so tools running
  // side by side are unlikely to pick the same names. The generator has no lock: Decode calls this
  // from one thread, before the workers start.
  static std::mt19937_64 random(std::random_device{}() ^
                                static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(random()));
  return qel::PlatTempFolder() + ".vokencoder-" + name + suffix;
}

constexpr int kStdin = 0;
constexpr int kStdout = 1;

// Copies a descriptor to its end into another; false with the reason.
bool CopyAll(int from, int to, std::string* problem) {
  // A read may return less than the buffer holds, as pipes do, so only 0 means the end. A write
  // that takes fewer bytes than asked counts as a failure.
  char buffer[65536];
  for (;;) {
    const int64_t got = qel::PlatFileReadSome(from, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      *problem = "reading: " + qel::PlatLastErrorText();
      return false;
    }
    if (qel::PlatFileWriteAll(to, buffer, got) != got) {
      *problem = "writing: " + qel::PlatLastErrorText();
      return false;
    }
  }
}

// Standard input into a scratch file, written whole and put in place as every output is.
bool StdinToFile(const std::string& path, std::string* problem) {
  // Created with the owner-only mode, because the scratch file lies in the temporary folder and
  // holds whatever the user piped in.
  qel::OutFile out(path.c_str(), qel::kPlatOutOwnerOnly);
  if (!out.ok()) {
    *problem = "cannot make a scratch file " + path + ": " + qel::PlatLastErrorText();
    return false;
  }
  char buffer[65536];
  for (;;) {
    const int64_t got = qel::PlatFileReadSome(kStdin, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      *problem = "reading: " + qel::PlatLastErrorText();
      return false;
    }
    if (!out.Append(buffer, got)) {
      *problem = "cannot write the scratch file " + path + ": " + qel::PlatLastErrorText();
      return false;
    }
  }
  // Needed before the decoder can open the file under its name. Empty input also gets here, giving
  // an empty file that the decoder then has to judge.
  if (!out.Commit()) {
    *problem = "cannot write the scratch file " + path + ": " + qel::PlatLastErrorText();
    return false;
  }
  return true;
}

// Works in three passes: names and checks on one thread, decoding on several, and reporting on one
// thread again. Texts are collected per item in between, so the report follows the command line
// and not the order in which the decodes finish.
int Decode(const ToolLine& line) {
  if (line.keyGiven && !KeycodeFits(line.key)) {
    std::fprintf(stderr, "vokencoder: %s\n", std::string(msg::kKeycodeLength).c_str());
    return 2;
  }
  std::vector<DecodeItem> items;
  const auto& in = line.inputs;
  // Two files and no output option: the second is the output, as it has always been.
  if (line.output.empty() && line.outputDir.empty() && in.size() == 2) {
    // Here the second name may also be "-", which sends the WAV to standard output.
    items.push_back({in[0].path, in[1].path, "", "", -1, {}, ""});
  } else {
    // Starts at the second name and is skipped with --output. "a.vok b.vok c.wav" is refused,
    // because c.wav would otherwise be read as a third stream.
    for (size_t i = 1; i < in.size() && line.output.empty(); ++i) {
      // A sound file's name after the first: an output meant for --decode IN OUT.
      if (in[i].path != "-" && EndsWithWaveName(in[i].path)) {
        return UsageError({"--decode: " + in[i].path +
                           " looks like an output file; name at most one output file (--decode IN OUT), or use "
                           "--output FILE or --output-dir DIR"});
      }
    }
    for (const ToolInput& input : in) {
      DecodeItem item;
      item.input = input.path;
      if (!line.output.empty()) {
        item.output = line.output;
      } else if (input.path == "-") {
        item.output = line.outputDir.empty() ? "-" : WithTrailingSeparator(line.outputDir) + "stdin.wav";
      } else {
        const std::string dir = line.outputDir.empty() ? DirectoryPart(input.path)
                                                       : WithTrailingSeparator(line.outputDir);
        // The name "in/a.vok" gives "in/a.wav", and "out/a.wav" with --output-dir out. Only the
        // folder and the ending change.
        item.output = dir + StemPart(input.path) + ".wav";
      }
      items.push_back(item);
    }
  }
  if (!line.output.empty() && items.size() != 1) return UsageError({"--output names the output of one input"});
  int stdins = 0;
  int stdouts = 0;
  for (const DecodeItem& item : items) {
    stdins += item.input == "-" ? 1 : 0;
    stdouts += item.output == "-" ? 1 : 0;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // Two inputs from different folders can meet in one output folder: x/a.vok and y/a.vem with
      // --output-dir out would both become out/a.wav. Standard output is left out here, as it has
      // its own count below.
      if (items[i].output != "-" && items[i].output == items[j].output) {
        return UsageError({items[j].input + " and " + items[i].input + " would both write " + items[i].output});
      }
    }
  }
  if (stdins > 1) return UsageError({"standard input (-) can be read once"});
  if (stdouts > 1) return UsageError({"standard output (-) can take one decoded stream"});
  // Comes after the checks of the command line, so a refused line does not leave a new folder
  // behind.
  if (!line.outputDir.empty() && !qel::PlatIsFolder(line.outputDir) &&
      !qel::PlatMakeFolders(WithTrailingSeparator(line.outputDir))) {
    std::fprintf(stderr, "vokencoder: cannot make the output folder %s: %s\n", line.outputDir.c_str(),
                 qel::PlatLastErrorText().c_str());
    return 1;
  }
  std::vector<std::string> scratch;
  // Removes the scratch files on every return from here on. It refers to the list above instead of
  // copying it, so names added later are included.
  struct ScratchCleanup {
    std::vector<std::string>& files;
    ~ScratchCleanup() {
      for (const std::string& f : files) qel::PlatFileRemove(f.c_str());
    }
  } cleanup{scratch};
  for (DecodeItem& item : items) {
    item.readFrom = item.input;
    item.writeTo = item.output;
    if (item.input == "-") {
      item.readFrom = ScratchName(".vok");
      // Recorded before the copy is made, so a scratch file from a failed copy is removed too.
      scratch.push_back(item.readFrom);
      std::string problem;
      if (!StdinToFile(item.readFrom, &problem)) item.problem = "standard input: " + problem;
    }
    if (item.output == "-") {
      item.writeTo = ScratchName(".wav");
      scratch.push_back(item.writeTo);
    } else if (item.problem.empty()) {
      // Asked before any decoding, so a refused output costs no work and is reported with its
      // reason. An output that goes to a scratch file does not need it.
      if (const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(item.output.c_str(), {item.readFrom});
          refusal != qel::PlatOutRefusal::kNone) {
        item.problem = qel::PlatOutRefusalText(item.output, refusal);
      }
    }
  }

  ConsoleUi ui;
  ui.KeepMessages(line.verbose || !line.strict);
  RealEngine engine([&ui](const std::string& text) { ui.LibraryMessage(text); });
  // VEM decoders come from a table without a lock: one at a time.
  std::mutex vemDecode;
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < items.size(); i = next++) {
      DecodeItem& item = items[i];
      if (!item.problem.empty()) continue;
      // Catches on this thread what would otherwise be shown at once. There is nobody to ask
      // during a decode, so both questions are answered with no.
      struct Collect : EncoderUi {
        std::vector<std::string>* lines;
        void ShowMessage(std::string_view text, MessageIcon) override { lines->emplace_back(text); }
        bool AskYesNo(std::string_view) override { return false; }
        OverwriteAnswer AskOverwrite(std::string_view) override { return OverwriteAnswer::No; }
        void LibraryMessage(std::string_view text) override { lines->emplace_back(text); }
      } collect;
      collect.lines = &item.messages;
      // The object lives only for this item, so the pointer is set back to null after the decode;
      // left in place, it would point to a destroyed object.
      ThreadMessageUi() = &collect;
      const StreamInfo info = ReadStreamInfo(item.readFrom);
      // The header decides whether the lock is needed, not the file name, so VOK streams still
      // decode side by side.
      if (info.valid && info.vem) {
        std::lock_guard<std::mutex> lock(vemDecode);
        item.size = engine.Decode(item.readFrom, item.writeTo, line.key, [](int) {});
      } else {
        item.size = engine.Decode(item.readFrom, item.writeTo, line.key, [](int) {});
      }
      ThreadMessageUi() = nullptr;
    }
  };
  // Never more threads than items. The calling thread is one of them, so a single item starts no
  // extra thread.
  const int jobs = std::min<int>(line.jobs > 0 ? line.jobs : std::clamp(qel::PlatProcessorCount(), 1, kMaxJobs),
                                 static_cast<int>(items.size()));
  std::vector<std::thread> threads;
  for (int w = 1; w < jobs; ++w) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();

  int failures = 0;
  for (DecodeItem& item : items) {
    const std::string inName = item.input == "-" ? "standard input" : item.input;
    const std::string outName = item.output == "-" ? "standard output" : item.output;
    if (line.verbose || !line.strict) {
      for (const std::string& m : item.messages) std::fputs((OneLine(m) + "\n").c_str(), stderr);
    }
    if (item.size >= 0 && item.output == "-") {
      const int decoded = qel::PlatFileOpenRead(item.writeTo.c_str());
      // Filled in ahead for the case that the open failed, when CopyAll is not called. If the copy
      // fails, CopyAll replaces it with its own reason.
      std::string problem = "reading the decoded stream: " + qel::PlatLastErrorText();
      // CopyAll writes to the descriptor directly, past the buffer of stdout, so anything still in
      // that buffer has to go out first.
      std::fflush(stdout);
      const bool ok = decoded >= 0 && CopyAll(decoded, kStdout, &problem);
      if (decoded >= 0) qel::PlatFileClose(decoded);
      if (!ok) {
        item.problem = "standard output: " + problem;
        // Together with the problem text this turns a decoded item into a failed one, and the
        // branch below reports it.
        item.size = -1;
      }
    }
    if (!item.problem.empty()) {
      std::fprintf(stderr, "vokencoder: failed %s: %s\n", inName.c_str(), item.problem.c_str());
      ++failures;
      continue;
    }
    if (item.size == kDecodeShort) {
      std::fprintf(stderr, "vokencoder: %s holds only what %s had\n", outName.c_str(), inName.c_str());
      ++failures;
      continue;
    }
    if (item.size < 0) {
      // Starts from the last message without its code. If the input cannot be opened, the system's
      // reason replaces it; standard input has no path to try.
      std::string reason = item.messages.empty() ? std::string("the decoder refused it")
                                                 : WithoutCode(item.messages.back());
      if (item.input != "-") {
        if (const std::string why = UnreadableReason(item.input); !why.empty()) reason = "reading the input: " + why;
      }
      std::fprintf(stderr, "vokencoder: cannot decode %s: %s\n", inName.c_str(), reason.c_str());
      ++failures;
      continue;
    }
    // When standard output carries the sound itself, the lines go to standard error.
    if (!line.quiet) {
      std::fprintf(stdouts > 0 ? stderr : stdout, "%s -> %s (%lld bytes)\n", inName.c_str(), outName.c_str(),
                   static_cast<long long>(item.size));
    }
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Without arguments the help counts as a usage error, on standard error with status 2. Asked for
  // with --help, it goes to standard output with status 0.
  if (args.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  if (qel::AsksVersion(argc, argv)) return qel::PrintVersion("vokencoder");
  const ToolLine line = ReadToolLine(args, kMaxJobs);
  // Tested before the errors, so --help is answered even when something else on the line is wrong.
  if (line.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!line.errors.empty()) return UsageError(line.errors);
  if (line.decode) return Decode(line);
  return Encode(line);
}

// vokinfo: what the suite makes of its files. WAV/AIFF: what the reader accepts (or why it
// refuses them) and whether the encoder would take them; VOK and VEM: their headers; VUN:
// tracks and phrases; KOB: the slot table and what each inside file is; VYR: the entries.
// --json prints one JSON document (an array of one object per file), --jsonl one object
// per line. --seam adds, for a looped WAV/AIFF/VOK file, the loop as the player hears it
// after the encode and the seam where each pass joins the loop start.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/encoder/file_report.h"
#include "loop/seam/seam.h"
#include "platform/version.h"

using namespace qel::encoder;

namespace {

bool HasSeam(const Report& report) {
  return report.accepted &&
         (report.kind == FileKind::kWav || report.kind == FileKind::kAiff || report.kind == FileKind::kVok);
}

// The report with its seam: text lines after the file's own, or a "seam" member (null for
// a file without a loop or of another kind).
std::string WithSeam(const Report& report, const std::string& path, const qel::seam::SeamOptions& options, bool json) {
  std::string out = json ? ReportJson(report) : ReportText(report);
  if (!HasSeam(report)) {
    if (json) return out.substr(0, out.size() - 1) + ",\"seam\":null}";
    return report.accepted ? out + "  seam: not a WAV, AIFF or VOK file\n" : out;
  }
  const qel::seam::SeamReport seam = qel::seam::AnalyseFile(path, options);
  if (json) return out.substr(0, out.size() - 1) + "," + qel::seam::ReportJsonFields(seam) + "}";
  if (!seam.ok) {
    std::string why;
    for (const std::string& m : seam.messages) why += (why.empty() ? "" : "; ") + m;
    return out + "  seam: not analysed: " + why + "\n";
  }
  return out + qel::seam::ReportText(seam);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{
      "Shows what the suite makes of its files: WAV/AIFF (what the reader accepts, whether the encoder "
      "would take them), VOK/VEM headers, VUN tracks and phrases, KOB slot tables and VYR entries."};
  std::vector<std::string> files;
  bool json = false;
  bool jsonl = false;
  cli.set_version_flag("--version", std::string("vokinfo ") + qel::kVersion);
  cli.add_option("files", files, "WAV, AIFF, VOK, VEM, VUN, KOB or VYR files")->required();
  auto* jsonFlag = cli.add_flag(
      "--json", json,
      "one JSON document: an array with one object per file; bytes of a file name that are "
      "not UTF-8 appear as \\udcXX (XX the byte), so the name's exact bytes can be recovered");
  cli.add_flag("--jsonl", jsonl, "one JSON object per file, each on its own line")->excludes(jsonFlag);
  bool seam = false;
  qel::seam::SeamOptions seamOptions;
  cli.add_flag("--seam", seam,
               "WAV/AIFF/VOK: the loop as heard after the VOK encode (block rounding, inserted silence) and the "
               "seam where each pass joins the loop start: the jump, the slope mismatch and the match of the two "
               "sides, loop ends that are heard as asked and join better, the nearest zero crossings");
  cli.add_option("--reach", seamOptions.reach,
                 "with --seam: how far (samples) from the loop end to look for better ends")
      ->default_val(seamOptions.reach);
  cli.add_flag("--keep-after-loop-end", seamOptions.keepAfterLoopEnd,
               "with --seam: WAV/AIFF encoded keeping the samples after the loop end (the encoder's option)");
  cli.add_option("--key", seamOptions.keycode, "with --seam: keycode of a scrambled VOK stream");
  cli.footer(
      "Every object has file, accepted, kind, rate, channels, frames, duration, loop (null or an object with\n"
      "start and end) and messages; the rest depends on the kind. With --seam every object also has seam:\n"
      "null, or the loop asked and heard, the figures of the seam, suggested ends and zero crossings (sample\n"
      "numbers of the sound, the inserted silence not counted). A VYR container is known by its .vyr\n"
      "extension. Exit status: 0 when every file was accepted; 1 when a file was refused or the report\n"
      "could not be written; 2 for a usage error. Refusals are also written to standard error.\n");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is not an error; every usage error is status 2.
    return cli.exit(e) == 0 ? 0 : 2;
  }

  int refused = 0;
  if (json) std::fputs("[\n", stdout);
  for (size_t i = 0; i < files.size(); ++i) {
    const Report report = InspectFile(files[i]);
    if (!report.accepted) {
      ++refused;
      // A refusal also goes to standard error, so it is seen when the report is piped away.
      std::fprintf(stderr, "vokinfo: %s: refused: %s\n", files[i].c_str(), RefusalLine(report).c_str());
    }
    if (seam) {
      const std::string text = WithSeam(report, files[i], seamOptions, json || jsonl);
      if (json) {
        std::printf("%s%s\n", text.c_str(), i + 1 < files.size() ? "," : "");
      } else if (jsonl) {
        std::printf("%s\n", text.c_str());
      } else {
        std::fputs(text.c_str(), stdout);
      }
    } else if (json) {
      std::printf("%s%s\n", ReportJson(report).c_str(), i + 1 < files.size() ? "," : "");
    } else if (jsonl) {
      std::printf("%s\n", ReportJson(report).c_str());
    } else {
      std::fputs(ReportText(report).c_str(), stdout);
    }
  }
  if (json) std::fputs("]\n", stdout);
  // A full disk or a closed standard output loses the report: that is a failure too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fputs("vokinfo: cannot write the report to standard output\n", stderr);
    return 1;
  }
  return refused == 0 ? 0 : 1;
}

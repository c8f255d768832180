// vokinfo: what the suite makes of its files. WAV/AIFF: what the reader accepts (or why it
// refuses them) and whether the encoder would take them; VOK and VEM: their headers; VUN:
// tracks and phrases; KOB: the slot table and what each inside file is; VYR: the entries.
// --json prints one JSON document (an array of one object per file), --jsonl one object
// per line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/encoder/file_report.h"
#include "platform/version.h"

using namespace qel::encoder;

int main(int argc, char** argv) {
  CLI::App cli{"Shows what the suite makes of its files: WAV/AIFF (what the reader accepts, whether the encoder "
               "would take them), VOK/VEM headers, VUN tracks and phrases, KOB slot tables and VYR entries."};
  std::vector<std::string> files;
  bool json = false;
  bool jsonl = false;
  cli.set_version_flag("--version", std::string("vokinfo ") + qel::kVersion);
  cli.add_option("files", files, "WAV, AIFF, VOK, VEM, VUN, KOB or VYR files")->required();
  auto* jsonFlag = cli.add_flag("--json", json,
                                "one JSON document: an array with one object per file; bytes of a file name that are "
                                "not UTF-8 appear as \\udcXX (XX the byte), so the name's exact bytes can be recovered");
  cli.add_flag("--jsonl", jsonl, "one JSON object per file, each on its own line")->excludes(jsonFlag);
  cli.footer("Every object has file, accepted, kind, rate, channels, frames, duration, loop (null or an object with\n"
             "start and end) and messages; the rest depends on the kind. A VYR container is known by its .vyr\n"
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
    if (json) {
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

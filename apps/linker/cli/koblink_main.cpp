// koblink: links numbered files into one KOB archive with its identifier header and log,
// from the command line. A thin shell over the program's core: the same slot rules, the
// same creation rules and the same job.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "apps/linker/koblinkdoc.h"
#include "platform/console.h"
#include "platform/file.h"

namespace {

std::atomic<int> g_stopSignal{0};  // lock-free, so a signal handler may set it

void RequestStop(int signal) { g_stopSignal = signal; }

constexpr int kUsageStatus = 2;

struct Item {
  std::optional<uint32_t> slot;
  std::string path;
};

// "[SLOT=]PATH": a leading decimal number followed by '=' names the slot. A file whose
// name looks like that can be given as ./5=name.
bool ParseItem(const std::string& text, Item* item, std::string* error) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits >= text.size() || text[digits] != '=') {
    item->slot.reset();
    item->path = text;
    return true;
  }
  // Leading zeros are part of no number's size: "000001=" is slot 1.
  size_t first = 0;
  while (first + 1 < digits && text[first] == '0') ++first;
  if (digits - first > 5 || std::stoul(text.substr(first, digits - first)) > koblink::kLastSlot) {
    *error = "slot number out of range (0-65534): " + text;
    return false;
  }
  item->slot = static_cast<uint32_t>(std::stoul(text.substr(first, digits - first)));
  item->path = text.substr(digits + 1);
  if (item->path.empty()) {
    *error = "no file after the slot number: " + text;
    return false;
  }
  return true;
}

constexpr int64_t kMaxListBytes = int64_t{64} << 20;

bool ReadList(const std::string& listPath, std::vector<std::string>* lines, std::string* error) {
  std::string text;
  qel::PlatOpenError why = qel::PlatOpenError::kNone;
  if (!qel::PlatFileReadWhole(listPath.c_str(), &text, kMaxListBytes, &why)) {
    *error = why == qel::PlatOpenError::kNotRegular ? listPath + " is not a regular file" : "cannot read the list " + listPath;
    return false;
  }
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // A NUL would cut the name short where the file system sees it: refused, not guessed.
    if (line.find('\0') != std::string::npos) {
      *error = listPath + " line " + std::to_string(number) + ": a NUL byte in the line";
      return false;
    }
    // Blanks around a name (a CR of CR LF lines too) are an editor's, not the file's.
    const size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) continue;
    const size_t end = line.find_last_not_of(" \t\r");
    lines->push_back(line.substr(begin, end - begin + 1));
  }
  return true;
}

// Usage errors exit 2, as with other command-line tools; help and version exit 0.
int UsageExit(const CLI::App& app, const CLI::ParseError& error) {
  app.exit(error);
  return error.get_exit_code() == 0 ? 0 : kUsageStatus;
}

bool EndsInSeparator(const std::string& name) { return !name.empty() && name.back() == '/'; }

int Fail(const std::string& text) {
  std::fprintf(stderr, "koblink: %s\n", text.c_str());
  return 1;
}

int Link(int argc, char** argv) {
  CLI::App app{"Links numbered files into one KOB archive, with a C header of file identifiers and a one-line log.",
               "koblink"};
  std::string output;
  std::string alignmentText = "2048";
  std::string prefix;
  std::string idName;
  std::string headerName;
  std::string logName;
  bool noHeader = false;
  bool noLog = false;
  std::string naming = "only-filename";
  std::vector<std::string> files;
  std::vector<std::string> listFiles;

  app.add_option("-o,--output", output, "archive name; .kob is added unless the name's extension is .kob")
      ->required();
  app.add_option("--align", alignmentText, "alignment of the inside files in bytes (0: none)")->capture_default_str();
  app.add_option("--prefix", prefix, "prefix of every file identifier");
  app.add_option("--id", idName,
                 "name the header's count macro (NAME_NUM_FILES) and opening comment are made from "
                 "(default: the archive name as given, folders included)");
  auto* headerOpt = app.add_option("--header", headerName, "identifier header file (default: archive name with .h)");
  app.add_flag("--no-header", noHeader, "write no identifier header")->excludes(headerOpt);
  auto* logOpt = app.add_option("--log", logName, "log file (default: archive name with .klg)");
  app.add_flag("--no-log", noLog, "write no log")->excludes(logOpt);
  app.add_option("--naming", naming, "how identifiers are made from paths")
      ->check(CLI::IsMember({"only-filename", "cut-overlap", "full-path"}))
      ->capture_default_str();
  app.add_option("--list", listFiles, "file with one [SLOT=]PATH per line (added after the files named directly)")
      ->allow_extra_args(false);
  app.add_option("files", files, "[SLOT=]FILE: a file on the given slot, or on the next slot after the highest used");
  bool progress = false;
  app.add_flag("--progress", progress, "progress lines on standard error even when it is not a terminal");
  app.set_version_flag("--version", std::string("koblink ") + QEL_VERSION);
  app.footer(
      "Slots run from 0 to 65534. A file without SLOT= goes to the slot after the highest used one.\n"
      "Naming: only-filename uses the name behind the last '/', cut-overlap leaves out what all paths\n"
      "share at their start, full-path uses the whole path. Exit status 0 only when the archive is complete.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return UsageExit(app, error);
  }
  // "DIR/" would give hidden files named only by their extension.
  for (const std::string* name : {&output, &headerName, &logName}) {
    if (EndsInSeparator(*name)) {
      Fail("no file name in " + *name);
      return kUsageStatus;
    }
  }
  if (app.count("--id") > 0 && (idName.empty() || idName.size() > KOBL_MAX_PATH)) {
    Fail("--id needs a name of 1 to " + std::to_string(KOBL_MAX_PATH) + " characters");
    return kUsageStatus;
  }

  koblink::KobLinkDoc doc;
  doc.SetMessageSink([](const std::string& text, const std::string&) { std::fprintf(stderr, "koblink: %s\n", text.c_str()); });

  std::vector<std::string> texts = files;
  for (const auto& listPath : listFiles) {
    std::string error;
    if (!ReadList(listPath, &texts, &error)) return Fail(error);
  }
  if (texts.empty()) return Fail("no files to link");
  for (const auto& text : texts) {
    Item item;
    std::string error;
    if (!ParseItem(text, &item, &error)) return Fail(error);
    if (item.slot) {
      if (std::as_const(doc).data().slots[*item.slot].inUse != 0) return Fail("slot " + std::to_string(*item.slot) + " is used twice");
      if (!doc.PlaceFile(*item.slot, item.path)) return 1;
    } else if (!doc.AddFiles({item.path})) {
      return 1;
    }
  }

  doc.data().namingMode = naming == "cut-overlap" ? KOBL_NAMING_CUT_OVERLAP
                          : naming == "full-path" ? KOBL_NAMING_FULL_PATH
                                                  : KOBL_NAMING_ONLY_FILENAME;
  koblink::CreationDialog dialog(output);
  dialog.alignmentText = alignmentText;
  dialog.prefix = prefix;
  std::optional<koblink::MakeRequest> request = dialog.Accept();
  if (!request) return Fail(dialog.archiveName.empty() ? "empty archive name" : koblink::kMsgBadAlignment);
  // Names given here are used exactly; without them the job picks its own defaults.
  request->headerName = headerName;
  request->logName = logName;
  request->namesAsGiven = true;
  request->idName = idName;
  request->writeHeader = !noHeader;
  request->writeLog = !noLog;

  qel::PlatOnStopSignals(RequestStop);
  const std::string archive = koblink::WithExtension(request->archiveName, ".kob");
  if (!doc.Make(*request)) return Fail("cannot start a job for " + archive);

  // A redrawn line only makes sense on a terminal; --progress writes whole lines instead.
  const bool terminal = qel::PlatStderrIsTerminal();
  const bool showProgress = terminal || progress;
  auto lastShown = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  while (doc.JobRunning()) {
    if (g_stopSignal != 0) {
      doc.Cancel();
      break;
    }
    doc.Tick();
    const auto now = std::chrono::steady_clock::now();
    if (showProgress && doc.JobRunning() && now - lastShown >= std::chrono::milliseconds(100)) {
      std::fprintf(stderr, terminal ? "\r%s" : "%s\n", doc.Title().c_str());
      lastShown = now;
    }
  }
  if (showProgress && terminal) std::fprintf(stderr, "\r\033[K");

  if (doc.LastResult() == koblink::JobResult::Done && doc.LastIoErrors() == 0) return 0;
  // The library's own line went to standard output; the reason is repeated here with the
  // archive's name. The previous archive, header and log are as they were.
  const std::string reason = KOBL_GetLastMessage();
  const std::string because = reason.empty() ? "" : ": " + reason;
  switch (doc.LastResult()) {
    case koblink::JobResult::Done:
      return Fail(archive + because + "; read or write errors; no archive was kept");
    case koblink::JobResult::Cancelled:
      Fail(archive + ": stopped; no archive was kept");
      return g_stopSignal != 0 ? 128 + g_stopSignal : 1;  // the shell's status for that signal
    default:
      return Fail(archive + because + "; no archive was written");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Out of memory anywhere is a failure with its reason, never an abort; the outputs are
  // written beside their names until complete, so nothing is changed.
  try {
    return Link(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("koblink: not enough memory; no archive was written\n", stderr);
    return 1;
  }
}

// koblink: links numbered files into one KOB archive with its identifier header and log,
// from the command line. A thin shell over the program's core: the same slot rules, the
// same creation rules and the same job.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "apps/linker/koblinkdoc.h"
#include "platform/console.h"
#include "platform/file.h"

namespace {

std::atomic<bool> g_stopRequested{false};  // lock-free, so a signal handler may set it

void RequestStop(int) { g_stopRequested = true; }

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
  if (digits > 5 || std::stoul(text.substr(0, digits)) > koblink::kLastSlot) {
    *error = "slot number out of range (0-65534): " + text;
    return false;
  }
  item->slot = static_cast<uint32_t>(std::stoul(text.substr(0, digits)));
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
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines->push_back(line);
  }
  return true;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "koblink: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Links numbered files into one KOB archive, with a C header of file identifiers and a one-line log.",
               "koblink"};
  std::string output;
  std::string alignmentText = "2048";
  std::string prefix;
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
  app.set_version_flag("--version", koblink::ProgramTitle());
  app.footer(
      "Slots run from 0 to 65534. A file without SLOT= goes to the slot after the highest used one.\n"
      "Naming: only-filename uses the name behind the last '/', cut-overlap leaves out what all paths\n"
      "share at their start, full-path uses the whole path. Exit status 0 only when the archive is complete.");
  CLI11_PARSE(app, argc, argv);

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
  request->writeHeader = !noHeader;
  request->writeLog = !noLog;

  qel::PlatOnStopSignals(RequestStop);
  if (!doc.Make(*request)) return Fail("cannot start a job for " + koblink::WithExtension(request->archiveName, ".kob"));

  const bool showProgress = qel::PlatStderrIsTerminal();
  auto lastShown = std::chrono::steady_clock::now();
  while (doc.JobRunning()) {
    if (g_stopRequested) {
      doc.Cancel();
      break;
    }
    doc.Tick();
    const auto now = std::chrono::steady_clock::now();
    if (showProgress && doc.JobRunning() && now - lastShown >= std::chrono::milliseconds(100)) {
      std::fprintf(stderr, "\r%s", doc.Title().c_str());
      lastShown = now;
    }
  }
  if (showProgress) std::fprintf(stderr, "\r\033[K");

  if (doc.LastResult() == koblink::JobResult::Done && doc.LastIoErrors() == 0) return 0;
  // The job keeps its outputs only when all went well; the previous archive, header and log
  // are then as they were.
  switch (doc.LastResult()) {
    case koblink::JobResult::Done:
      return Fail("read or write errors; no archive was kept");
    case koblink::JobResult::Cancelled:
      return Fail("stopped; no archive was kept");
    default:
      return Fail("failed; no archive was written");
  }
}

/*
 * Holds the encoder's editable state (target list, output directory, keycode box, pattern, format)
 * and turns user actions, command-line tokens and project files into changes to it. Files from all
 * these sources enter through OfferTarget, and code that then sets the loop of an accepted file
 * takes it to be the front row. PrepareJob checks the state and copies it into an EncodeSettings,
 * which EncodeNow hands to an EncodeJob along with the live target list. Stored settings have to
 * be applied before ParseCommandLine, because both write the keycode box and the later call wins.
 * Questions and messages go through ui_.
 */
#include "apps/encoder/encoder_app.h"

#include "apps/encoder/encoder_messages.h"
#include "apps/encoder/text_util.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "platform/outfile.h"

namespace qel::encoder {

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string AbsoluteDirectoryOf(const std::string& path) { return DirectoryPart(PlatAbsolutePath(path)); }

// Value of an option token: what follows the name, without one leading "=".
std::string OptionValue(std::string_view token, std::string_view name) {
  // The token must already begin with the name, since substr throws when the token is shorter.
  // "-lps=100" and "-lps100" both give "100", and a bare "-lps" gives an empty string.
  std::string_view value = token.substr(name.size());
  if (!value.empty() && value.front() == '=') value.remove_prefix(1);
  return std::string(value);
}

// substr clamps the length, so a token shorter than the name compares unequal instead of failing.
bool HasPrefix(std::string_view token, std::string_view name) { return token.substr(0, name.size()) == name; }

// A sample number as the command line takes it: digits only (commas grouping allowed).
bool IsSampleNumber(const std::string& value) {
  const std::string digits = StripCommas(value);
  // The upper limit 4294967295 has ten digits, so longer text is turned away before it is
  // converted. That includes zero-padded values such as "00000000001". A ten-digit value like
  // 4294967296 passes here and is refused by the final comparison.
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return ToInt(digits) <= 0xFFFFFFFFll;
}

// The engine's messages of one call on this thread, kept for the box that gives the reason.
class ReasonLog : public EncoderUi {
 public:
  // Takes this thread's message slot and remembers the previous holder, which the destructor puts
  // back. Logs on one thread must therefore end in reverse order of creation, as scoped locals do.
  // Copying is disabled because the slot holds this object's address.
  ReasonLog() : previous_(ThreadMessageUi()) { ThreadMessageUi() = this; }
  ~ReasonLog() override { ThreadMessageUi() = previous_; }
  ReasonLog(const ReasonLog&) = delete;
  ReasonLog& operator=(const ReasonLog&) = delete;

  void ShowMessage(std::string_view, MessageIcon) override {}
  // Questions asked while the log is installed never reach the user: they are answered with No
  // here and Cancel below.
  bool AskYesNo(std::string_view) override { return false; }
  OverwriteAnswer AskOverwrite(std::string_view) override { return OverwriteAnswer::Cancel; }
  void LibraryMessage(std::string_view text) override {
    // Trailing line ends are stripped so that messages join with exactly one "\r\n" and blank ones
    // vanish: "a\n", "\n", "b\r\n" become "a\r\nb".
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return;
    if (!text_.empty()) text_ += "\r\n";
    text_ += line;
  }
  const std::string& Text() const { return text_; }

 private:
  EncoderUi* previous_;
  std::string text_;
};

std::string BadSampleNumber(const std::string& option, const std::string& value) {
  return option + ": \"" + value + "\" is not a sample number (0 to 4294967295)";
}

}  // namespace

EncoderApp::EncoderApp(EncoderEngine& engine, EncoderWindowUi& ui) : engine_(engine), ui_(ui) {
  // Until the settings or the command line say otherwise, output goes to where we run.
  outputDir_ = PlatCurrentFolder();
  // The box shows a placeholder text when there is no keycode. Keycode() turns it back into an
  // empty string, so code that needs the real value must call that and not read keycodeBox_.
  keycodeBox_ = std::string(msg::kNoKeycode);
}

void EncoderApp::ApplyStoredSettings(const StoredSettings& settings) {
  keycodeBox_ = settings.keycode.empty() ? std::string(msg::kNoKeycode) : settings.keycode;
  hidden_ = settings.hidden;
  dcCompatible_ = settings.dcCompatible;
  keepAfterLoopEnd_ = settings.keepAfterLoopEnd;
}

StoredSettings EncoderApp::CurrentStoredSettings() const {
  StoredSettings settings;
  // Stores the keycode itself, not the box text, so the placeholder is not saved as if it were a
  // key; ApplyStoredSettings restores it from the empty value.
  settings.keycode = Keycode();
  settings.hidden = hidden_;
  settings.dcCompatible = dcCompatible_ != 0 ? 1 : 0;
  settings.keepAfterLoopEnd = keepAfterLoopEnd_;
  return settings;
}

std::vector<std::string> EncoderApp::SplitArgumentText(std::string_view text) {
  std::vector<std::string> tokens;
  // The added space closes the last token, so the loop needs no special case after its end. Quotes
  // have no meaning here: a path with a space is split.
  const std::string padded = std::string(text) + " ";
  size_t begin = 0;
  for (size_t i = 0; i < padded.size(); ++i) {
    if (padded[i] != ' ') continue;
    // Two spaces in a row, or a leading one, stop the split: "a  b" yields only "a", and " a"
    // yields nothing.
    if (i == begin) break;  // an empty token ends the parsing
    tokens.emplace_back(padded.substr(begin, i - begin));
    begin = i + 1;
  }
  return tokens;
}

CommandLineResult EncoderApp::ParseCommandLine(const std::vector<std::string>& tokens, const std::string& currentDir) {
  CommandLineResult result;
  if (tokens.empty()) return result;
  result.namedAnything = true;
  format_ = kFormatVok;
  keycodeBox_ = std::string(msg::kNoKeycode);
  // The loop text is carried from token to token and is not reset for a new file. With "a.wav
  // -lps5 b.wav", if both files are accepted, a.wav gets "5" from the second token and b.wav
  // starts with "5" as well.
  std::string loopText(kLoopNone);
  bool added = false;
  for (const std::string& token : tokens) {
    if (token.empty()) break;
    SetOutputDirectory(currentDir);
    // Each token is offered as a target before it is tested as an option; only one that is neither
    // is reported further down.
    const bool offered = OfferTarget(token);
    if (offered) added = true;
    bool option = true;
    if (HasPrefix(token, "-lps")) {
      const std::string value = OptionValue(token, "-lps");
      if (IsSampleNumber(value)) {
        loopText = value;
      } else {
        result.usageErrors.push_back(BadSampleNumber("-lps", value));
      }
    } else if (HasPrefix(token, "-lpe")) {
      const std::string value = OptionValue(token, "-lpe");
      if (IsSampleNumber(value)) {
        // The end is appended to the text built so far, so the start has to come first: "-lps100
        // -lpe200" gives "100-200".
        loopText = loopText + "-" + value;
      } else {
        result.usageErrors.push_back(BadSampleNumber("-lpe", value));
      }
    } else if (HasPrefix(token, "-lpauto")) {
      // Has to be tested before "-lpa", which is a prefix of it and would otherwise take the
      // token.
      result.autoLoop = true;
    } else if (HasPrefix(token, "-lpa")) {
      loopText = std::string(kLoopAll);
    } else if (HasPrefix(token, "-key")) {
      const std::string key = OptionValue(token, "-key");
      // The keycode box's rule holds here too, for VOK and VEM alike.
      if (!key.empty() && (key.size() < 3 || key.size() > 255)) {
        result.usageErrors.push_back("-key: " + std::string(msg::kKeycodeLength));
      }
      // A bare "-key" selects no keycode, replacing one given by an earlier token.
      keycodeBox_ = key.empty() ? std::string(msg::kNoKeycode) : key;
    } else if (HasPrefix(token, "-vem")) {
      format_ = kFormatVem;
    } else if (HasPrefix(token, "-bap")) {
      const std::string path = OptionValue(token, "-bap");
      const std::string problem = PatternFileProblem(path);
      if (!problem.empty()) {
        // This message is shown here because LoadPattern is then not called; when LoadPattern
        // itself fails it shows its own. Either way the user sees one message and one failure is
        // counted.
        ui_.ShowMessage(problem, MessageIcon::Exclamation);
        ++result.patternFailures;
      } else if (!LoadPattern(path)) {
        ++result.patternFailures;
      }
    } else if (HasPrefix(token, "-odir")) {
      // An empty value leaves no output directory (Encode then does nothing) rather than
      // turning into the root folder.
      outputDir_ = WithTrailingSeparator(OptionValue(token, "-odir"));
      if (!outputDir_.empty()) SetOutputDirectory(outputDir_);
    } else {
      option = false;
    }
    // Sorts the leftovers: a leading dash makes it an unknown option, and a name of an unaccepted
    // kind goes to notTargets. A name that is acceptable but whose offer failed is not recorded in
    // the result here.
    if (!offered && !option) {
      if (token.front() == '-') {
        result.usageErrors.push_back("unknown option " + token);
      } else if (!IsAcceptedTargetName(token)) {
        result.notTargets.push_back(token);
      }
    }
    if (!targets_.Empty()) targets_.Rows().front().loop = loopText;
    // PrepareJob reads this flag to decide on the console report and on how many rows may run at
    // once.
    commandLine_ = true;
  }
  // Runs after all tokens, so a loop that is found replaces any -lps or -lpe text. Only the newest
  // row is scanned, and it keeps its text when the scan gives none.
  if (result.autoLoop && added) {
    TargetRow& newest = targets_.Rows().front();
    if (const auto text = CommandLineAutoLoopText(engine_.ScanLoop(newest.FullPath()))) newest.loop = *text;
  }
  return result;
}

// With null settings only the checks run, including the question about creating the directory;
// nothing is copied.
StartResult EncoderApp::PrepareJob(EncodeSettings* settings) {
  if (targets_.Empty()) {
    ui_.ShowMessage(msg::kNoItems, MessageIcon::Information);
    return StartResult::NoTargets;
  }
  if (outputDir_.empty()) return StartResult::NoOutputDir;
  const std::string dir = WithTrailingSeparator(outputDir_);
  if (!PlatIsFolder(dir)) {
    // Declining ends the start before anything is created or copied.
    if (!ui_.AskYesNo(Subst(msg::kDirNotFound, dir))) return StartResult::DirDeclined;
    if (int error = 0; !PlatMakeFolders(dir, &error)) {
      ui_.ShowMessage(std::string(msg::kDirCreateFailed) + "\n" + qel::PlatFailureLine(dir, error), MessageIcon::Error);
    }
  }
  if (settings != nullptr) {
    settings->outputDir = dir;
    settings->format = format_;
    settings->keycode = Keycode();
    settings->pattern = pattern_.Values();
    settings->dcCompatible = DcCompatible();
    settings->truncateAfterLoopEnd = TruncateOption();
    settings->commandLine = commandLine_;
    settings->console = commandLine_ && hidden_ == 0;
    settings->stopSignal = stopSignal_;
    settings->jobs = commandLine_ ? jobs_ : 1;
  }
  return StartResult::Ready;
}

// Runs the job on the calling thread and returns when it is over. An empty result means the job
// never started, with the cause in *start; a job that ran and failed still returns a report.
std::optional<JobReport> EncoderApp::EncodeNow(StartResult* start) {
  EncodeSettings settings;
  const StartResult result = PrepareJob(&settings);
  if (start != nullptr) *start = result;
  if (result != StartResult::Ready) return std::nullopt;
  EncodeJob job(std::move(settings), targets_, engine_, ui_);
  return job.Run();
}

// Keeps the history free of duplicates with the latest first: choosing B in [A, B, C] gives [B, A,
// C]. An empty directory clears the current choice but is not put in the history. dir must not
// refer to an entry of outputHistory_, since the erase would shift or destroy it before the insert
// reads it.
void EncoderApp::SetOutputDirectory(const std::string& dir) {
  outputDir_ = dir;
  if (dir.empty()) return;
  std::erase(outputHistory_, dir);
  outputHistory_.insert(outputHistory_.begin(), dir);
}

void EncoderApp::Browse() {
  if (const auto folder = ui_.AskFolder("Output Directory")) SetOutputDirectory(WithTrailingSeparator(*folder));
}

bool EncoderApp::OfferTarget(const std::string& path) { return targets_.Offer(path, engine_); }

void EncoderApp::KeycodeEnter() {
  // Clears the placeholder so that typing starts in an empty box; KeycodeLeave puts it back if
  // nothing was entered.
  if (keycodeBox_ == msg::kNoKeycode) keycodeBox_.clear();
}

bool EncoderApp::KeycodeLeave() {
  bool accepted = true;
  // Length is counted in bytes, not characters. "ab" brings the message, is discarded and returns
  // false, while an empty box is accepted and means no keycode.
  if (!keycodeBox_.empty() && (keycodeBox_.size() < 3 || keycodeBox_.size() > 255)) {
    ui_.ShowMessage(msg::kKeycodeLength, MessageIcon::Information);
    keycodeBox_.clear();
    accepted = false;
  }
  if (keycodeBox_.empty()) keycodeBox_ = std::string(msg::kNoKeycode);
  return accepted;
}

std::string EncoderApp::Keycode() const { return keycodeBox_ == msg::kNoKeycode ? std::string() : keycodeBox_; }

void EncoderApp::Add() {
  for (const std::string& path : ui_.AskOpenFiles(msg::kAudioFilter)) OfferTarget(path);
}

void EncoderApp::Delete() { targets_.DeleteSelected(); }

void EncoderApp::DeleteAll() {
  if (targets_.Empty()) return;
  if (ui_.AskYesNo(msg::kDeleteAll)) targets_.Clear();
}

void EncoderApp::SelectAll() { targets_.SelectAll(); }

void EncoderApp::Play() {
  const int mark = targets_.SelectionMark();
  // A negative mark means there is no row to play, and the upper check keeps the index inside the
  // list.
  if (mark < 0 || static_cast<size_t>(mark) >= targets_.Size()) return;
  const std::string path = targets_.Rows()[static_cast<size_t>(mark)].FullPath();
  if (PlatExists(path)) ui_.OpenWithAssociatedProgram(path);
}

void EncoderApp::Help(const std::string& helpFilePath) {
  if (PlatExists(helpFilePath)) ui_.OpenWithAssociatedProgram(helpFilePath);
}

void EncoderApp::LoopSettings() {
  const std::vector<size_t> selected = targets_.SelectedRows();
  if (selected.empty()) {
    ui_.ShowMessage(msg::kChooseItems, MessageIcon::Information);
    return;
  }
  // The dialog opens with the first selected row's values, but the confirmed choice goes to the
  // whole selection.
  LoopDialog initial = OpenLoopDialog(targets_.Rows()[selected.front()], engine_);
  initial.keepAfterLoopEnd = keepAfterLoopEnd_ != 0;
  const std::optional<LoopDialog> confirmed = ui_.EditLoopDialog(initial);
  if (!confirmed) return;
  const LoopChoice choice = ConfirmLoopDialog(*confirmed, ui_);
  for (size_t i : selected) {
    TargetRow& row = targets_.Rows()[i];
    // The text is worked out anew for each row because it depends on that row's own sample count.
    row.loop = LoopTextFor(choice, row.SampleCount());
  }
}

void EncoderApp::AutoLoopSettings() {
  const std::vector<size_t> selected = targets_.SelectedRows();
  if (selected.empty()) {
    ui_.ShowMessage(msg::kChooseItems, MessageIcon::Information);
    return;
  }
  for (size_t i : selected) {
    TargetRow& row = targets_.Rows()[i];
    // Overwrites the row's loop whatever the scan finds, unlike the command line's automatic loop,
    // which leaves the old text when there is no result.
    row.loop = AutoLoopText(engine_.ScanLoop(row.FullPath()));
  }
}

void EncoderApp::OnListKey(ListKey key) {
  switch (key) {
    case ListKey::Insert: Add(); break;
    case ListKey::Delete: Delete(); break;
    case ListKey::A: SelectAll(); break;
    case ListKey::L: LoopSettings(); break;
    case ListKey::P: Play(); break;
  }
}

ProjectData EncoderApp::CurrentProject() const {
  ProjectData project;
  project.outputDir = outputDir_;
  // Saves the box text as shown, placeholder included, so LoadProject can put it straight back
  // into the box.
  project.keycodeText = keycodeBox_;
  for (int i = 0; i < kPatternLength; ++i) project.digits[static_cast<size_t>(i)] = pattern_.Text(i);
  for (const TargetRow& row : targets_.Rows()) {
    // Paths and loops are parallel lists: entry k of both belongs to the same row, which
    // LoadProject relies on.
    project.paths.push_back(row.FullPath());
    project.loops.push_back(row.loop);
  }
  return project;
}

static std::string WithProjectExtension(std::string path) {
  // The comparison ignores case, so "song.PVE" stays as it is, while "song.v1" becomes
  // "song.v1.pve".
  if (!EndsWithNoCase(path, ".PVE")) path += ".pve";
  return path;
}

bool EncoderApp::SaveProject() {
  if (targets_.Empty()) {
    ui_.ShowMessage(msg::kNoItemToSave, MessageIcon::Information);
    return false;
  }
  const auto chosen = ui_.AskSaveFile("", msg::kProjectFilter);
  if (!chosen || chosen->empty()) return false;
  const std::string path = WithProjectExtension(*chosen);
  if (int error = 0; !WriteProjectFile(path, CurrentProject(), &error)) {
    ui_.ShowMessage(std::string(msg::kFileCreateFailed) + Quoted(path) + "\n" + qel::PlatFailureLine(path, error),
                    MessageIcon::Error);
    return false;
  }
  return true;
}

bool EncoderApp::LoadProject(std::optional<std::string> path) {
  // Only a path chosen in the dialog gets the project extension; one passed in, as from Drop, is
  // used unchanged.
  if (!path) {
    path = ui_.AskOpenFile(msg::kProjectFilter);
    if (!path || path->empty()) return false;
    *path = WithProjectExtension(*path);
  }
  if (!targets_.Empty()) {
    if (!ui_.AskYesNo(msg::kDeleteAll)) return false;
    targets_.Clear();
  }
  // Read into a local first, so a failed read leaves the output directory, keycode and pattern as
  // they were. The target list has already been emptied by then.
  ProjectData project;
  if (int error = 0; !ReadProjectFile(*path, project, &error)) {
    ui_.ShowMessage(std::string(msg::kFileOpenFailed) + Quoted(*path) + "\n" + qel::PlatFailureLine(*path, error),
                    MessageIcon::Error);
    return false;
  }
  pattern_.ChooseUserSetting();
  outputDir_ = project.outputDir;
  keycodeBox_ = project.keycodeText;
  for (int i = 0; i < kPatternLength; ++i) pattern_.SetText(i, project.digits[static_cast<size_t>(i)]);
  // Each loop text goes to the row of the file it was saved with, so a file that can no
  // longer be added does not shift the others' loops onto the wrong rows.
  for (size_t k = 0; k < project.paths.size(); ++k) {
    if (!OfferTarget(project.paths[k])) continue;
    // Relies on ReadProjectFile delivering at least as many loops as paths, as the index is not
    // checked.
    const std::string& loop = project.loops[k];
    targets_.Rows().front().loop = loop.empty() ? std::string(kLoopNone) : loop;
  }
  return true;
}

bool EncoderApp::SavePattern() {
  auto chosen = ui_.AskSaveFile("", msg::kPatternFilter);
  if (!chosen || chosen->empty()) return false;
  std::string path = *chosen;
  // Unlike a project name, a pattern name keeps any extension it already has; ".bap" is added only
  // when there is none.
  if (ExtensionPart(path).empty()) path += ".bap";
  std::array<std::string, kPatternLength> digits;
  for (int i = 0; i < kPatternLength; ++i) digits[static_cast<size_t>(i)] = pattern_.Text(i);
  return WritePatternFile(path, digits);
}

bool EncoderApp::LoadPattern(const std::string& path) {
  std::array<std::string, kPatternLength> digits;
  // The digits go into a local array, so the current pattern is untouched when the file cannot be
  // read.
  if (!ReadPatternFile(path, digits)) {
    ui_.ShowMessage(path + std::string(msg::kNotFoundSuffix), MessageIcon::Exclamation);
    return false;
  }
  for (int i = 0; i < kPatternLength; ++i) pattern_.SetText(i, digits[static_cast<size_t>(i)]);
  pattern_.ChooseUserSetting();
  return true;
}

void EncoderApp::Drop(const std::vector<std::string>& items) {
  // Folders, projects, patterns and encoded files get special treatment only when dropped alone.
  // Among several items they just pass through the loop below, which skips folders and offers the
  // rest as targets.
  if (items.size() == 1) {
    const std::string& item = items.front();
    const std::string ext = ToUpper(ExtensionPart(item));
    if (PlatIsFolder(item)) {
      SetOutputDirectory(WithTrailingSeparator(item));
    } else if (ext == ".PVE") {
      LoadProject(item);
    } else if (ext == ".BAP") {
      pattern_.ChooseUserSetting();
      LoadPattern(item);
    } else if (ext == ".VOK" || ext == ".VEM") {
      const std::string suggested = DirectoryPart(item) + StemPart(item) + ".aif";
      if (const auto out = ui_.AskSaveFile(suggested, msg::kAiffFilter); out && !out->empty()) {
        DecodeStream(item, *out);
      }
    }
  }
  for (const std::string& item : items) {
    if (PlatIsFolder(item)) continue;
    // Has to come before the offer, which may fill the list. The first file dropped on an empty
    // list thus sets the output directory: with a/x.wav and b/y.wav it is the folder a, unless
    // x.wav is refused and the list is still empty for y.wav.
    if (targets_.Empty()) SetOutputDirectory(AbsoluteDirectoryOf(item));
    OfferTarget(item);
  }
}

int64_t EncoderApp::DecodeStream(const std::string& input, const std::string& output) {
  // The input is passed along so that the check can weigh the output against it; a refusal returns
  // -1 before the engine is called.
  if (const qel::PlatOutRefusal refusal = qel::PlatOutFileCheck(output.c_str(), {input});
      refusal != qel::PlatOutRefusal::kNone) {
    ui_.ShowMessage(qel::PlatOutRefusalText(output, refusal), MessageIcon::Error);
    return -1;
  }
  // Must be alive before Decode is called, to catch the messages the engine sends on this thread.
  // The error box below goes to ui_ directly and so is not swallowed by the log.
  ReasonLog reasons;
  const int64_t result = engine_.Decode(input, output, Keycode(), [](int) {});
  // The engine's reason would otherwise reach only the standard error of a window program.
  if (result < 0) {
    std::string text = Subst(msg::kDecodeFailed, input);
    if (!reasons.Text().empty()) text += "\r\n" + reasons.Text();
    ui_.ShowMessage(text, MessageIcon::Error);
  }
  return result;
}

}  // namespace qel::encoder

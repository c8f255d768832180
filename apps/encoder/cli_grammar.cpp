/*
 * Sorts a command line into a ToolLine in one walk over the arguments, then finishes it as a
 * decode, a compatible or a strict line. Which of the three applies is known only at the end, so
 * the walk fills both forms at once: files paired with their loops for a decode or strict line,
 * and raw tokens in order for a compatible one. The form that does not apply is then cleared or
 * left unfilled. Usage errors are gathered in the result, so one call can report several of them.
 */
#include "apps/encoder/cli_grammar.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "apps/encoder/target_list.h"
#include "apps/encoder/text_util.h"

namespace qel::encoder {

namespace {

// A text shorter than the head compares unequal, since substr stops at the end of the text; an
// empty head matches everything.
bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Refuses an empty text and any sign or space, so callers can hand what passes to ToInt once they
// have limited its length.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The strict options; `value`: it takes one (after "=" or as the next argument).
struct StrictOption {
  std::string_view name;
  bool value;
};
constexpr std::array<StrictOption, 11> kStrict = {{{"--output", true},
                                                   {"--output-dir", true},
                                                   {"--loop", true},
                                                   {"--vem", false},
                                                   {"--bap", true},
                                                   {"--quiet", false},
                                                   {"--verbose", false},
                                                   {"--json", false},
                                                   {"--settings", true},
                                                   {"--dc", false},
                                                   {"--keep-after-loop-end", false}}};

// The name must end the token or be followed by "=", so "--output-dir=x" passes over --output ("-"
// follows the name there) and reaches --output-dir. A flag written with a value, such as
// "--vem=1", matches nothing and ends up as an unknown option. *name is set only on a match.
const StrictOption* FindStrict(std::string_view token, std::string_view* name) {
  for (const StrictOption& o : kStrict) {
    if (token == o.name ||
        (o.value && StartsWith(token, o.name) && token.size() > o.name.size() && token[o.name.size()] == '=')) {
      *name = o.name;
      return &o;
    }
  }
  return nullptr;
}

// The compatible options in the order ParseCommandLine tries them; `value`: it takes one.
struct CompatOption {
  std::string_view name;
  bool value;
};
// The first prefix that fits wins, so -lpauto has to stay above -lpa, which would otherwise take
// it. The array size must equal the number of entries: a spare one would have an empty name and
// match every token.
constexpr std::array<CompatOption, 8> kCompat = {{{"-lps", true},
                                                  {"-lpe", true},
                                                  {"-lpauto", false},
                                                  {"-lpa", false},
                                                  {"-key", true},
                                                  {"-vem", false},
                                                  {"-bap", true},
                                                  {"-odir", true}}};

const CompatOption* FindCompat(std::string_view token) {
  for (const CompatOption& o : kCompat) {
    if (StartsWith(token, o.name)) return &o;
  }
  return nullptr;
}

// What a compatible option token was read as, when that differs from what it looks like:
// a flag with more letters ("-vemx" is -vem), or a value option whose name runs on into
// an "=" ("-keycode=x" is -key with the keycode "code=x"). "" when it reads as it looks.
std::string PrefixReading(std::string_view token, const CompatOption& o) {
  // The token must already have matched o by FindCompat; substr relies on it being at least as
  // long as the name.
  const std::string_view rest = token.substr(o.name.size());
  if (!o.value) {
    if (rest.empty()) return std::string();
    return std::string(token) + " is read as " + std::string(o.name) + " (options match by their first letters)";
  }
  // "-key=abc" and "-keyabc" read as they look and give no text; only an "=" further along, as in
  // "-keycode=x", suggests that a longer option name was meant.
  if (rest.empty() || rest.front() == '=' || rest.find('=') == std::string_view::npos) return std::string();
  return std::string(token) + " is read as " + std::string(o.name) + " with the value \"" + std::string(rest) +
         "\" (options match by their first letters; write " + std::string(o.name) + "=VALUE)";
}

// The loop of --loop: "auto", "all", "none" or START-END with START below END.
bool StrictLoop(const std::string& value, std::string* loop) {
  if (value == "auto") {
    *loop = kStrictLoopAuto;
    return true;
  }
  if (value == "all") {
    *loop = std::string(kLoopAll);
    return true;
  }
  if (value == "none") {
    *loop = std::string(kLoopNone);
    return true;
  }
  const size_t dash = value.find('-');
  if (dash == std::string::npos) return false;
  const std::string start = value.substr(0, dash);
  const std::string end = value.substr(dash + 1);
  // Ten digits are enough for 4294967295, the highest end accepted, and keep both numbers well
  // inside int64_t. An empty side fails AllDigits, so "-5" and "5-" are refused, and so is
  // "1-2-3", whose end would be "2-3".
  if (!AllDigits(start) || !AllDigits(end) || start.size() > 10 || end.size() > 10) return false;
  const int64_t s = ToInt(start);
  const int64_t e = ToInt(end);
  // An empty range such as "5-5" is refused. On every refusal *loop keeps its old value; on
  // success it is written anew from the numbers, so "007-10" becomes "7-10".
  if (s >= e || e > 0xFFFFFFFFll) return false;
  *loop = std::to_string(s) + "-" + std::to_string(e);
  return true;
}

}  // namespace

ToolLine ReadToolLine(const std::vector<std::string>& args, int maxJobs) {
  ToolLine line;
  std::string strictSeen;  // the first strict option, for the mixing error
  std::string compatSeen;  // the first compatible-only option
  std::string loop(kLoopNone);
  std::vector<std::string> files;  // in order, with the loop each gets
  std::vector<std::string> loops;
  std::vector<std::string> unknown;
  bool filesOnly = false;
  // Looks for --decode ahead of the main walk because it changes how -key is read, even when -key
  // comes first on the line. After "--" the word is a file name.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--decode") line.decode = true;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The value of an option: after "=" or the next argument.
    const auto valueOf = [&](std::string_view name, std::string* value) {
      // Callers have matched either the bare name or the name followed by "=", so a longer token
      // has its value one character past the name. "--loop=" thus gives an empty value, not a
      // missing one.
      if (a.size() > name.size()) {
        *value = a.substr(name.size() + 1);
        return true;
      }
      if (i + 1 == args.size()) {
        line.errors.push_back(std::string(name) +
                              (name == "--key" || name == "-key" ? " needs a keycode" : " needs a value"));
        return false;
      }
      *value = args[++i];
      return true;
    };
    // A lone "-" and an empty argument count as files. The loop is copied now, so in "--loop=all
    // a.wav --loop=none b.wav" each file keeps the loop in force where it stands.
    if (filesOnly || a == "-" || a.empty() || a.front() != '-') {
      files.push_back(a);
      loops.push_back(loop);
      line.compatTokens.push_back(a);
      continue;
    }
    if (a == "--") {
      filesOnly = true;
      line.strict = true;
      if (strictSeen.empty()) strictSeen = a;
      continue;
    }
    if (a == "--decode") {
      line.decode = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      line.help = true;
      continue;
    }
    if (a == "--progress") {
      line.progress = true;
      continue;
    }
    // A decode has always taken -key as well.
    const bool dashKey = line.decode && (a == "-key" || StartsWith(a, "-key="));
    // Without --decode, -key falls through to the compatible options below. keyGiven tells an
    // empty key from no key at all.
    if (a == "--key" || StartsWith(a, "--key=") || dashKey) {
      std::string value;
      if (valueOf(dashKey ? "-key" : "--key", &value)) {
        line.key = value;
        line.keyGiven = true;
      }
      continue;
    }
    // A digit must follow -j directly: "-j4x" is taken here and refused as a bad number, while
    // "-jx" goes on to become an unknown option.
    if (a == "-j" || a == "--jobs" || StartsWith(a, "--jobs=") ||
        (StartsWith(a, "-j") && a.size() > 2 && AllDigits(a.substr(2, 1)))) {
      std::string name = StartsWith(a, "--jobs") ? "--jobs" : "-j";
      std::string value;
      if (a == "-j" || a == "--jobs") {
        if (i + 1 == args.size()) {
          line.errors.push_back(a + " needs a number of jobs");
          continue;
        }
        value = args[++i];
      } else {
        value = name == "-j" ? a.substr(2) : a.substr(7);
      }
      // Zero stands for any unreadable value and fails the range check below; the three-digit
      // limit keeps the cast to int in range.
      const int n = AllDigits(value) && value.size() <= 3 ? static_cast<int>(ToInt(value)) : 0;
      if (n < 1 || n > maxJobs) {
        line.errors.push_back(name + ": \"" + value + "\" is not a number of jobs (1 to " + std::to_string(maxJobs) +
                              ")");
      } else {
        line.jobs = n;
      }
      continue;
    }
    std::string_view name;
    if (const StrictOption* o = FindStrict(a, &name)) {
      line.strict = true;
      if (strictSeen.empty()) strictSeen = a;
      std::string value;
      if (o->value && !valueOf(name, &value)) continue;
      if (name == "--output") {
        line.output = value;
      } else if (name == "--output-dir") {
        line.outputDir = value;
      } else if (name == "--loop") {
        // A refused loop leaves the previous one in force for the files that follow; the error is
        // recorded all the same.
        if (!StrictLoop(value, &loop)) {
          line.errors.push_back("--loop: \"" + value + "\" is not auto, all, none or START-END (START below END)");
        }
      } else if (name == "--bap") {
        line.bap = value;
      } else if (name == "--settings") {
        line.settings = value;
      } else if (name == "--vem") {
        line.vem = true;
      } else if (name == "--quiet") {
        line.quiet = true;
      } else if (name == "--verbose") {
        line.verbose = true;
      } else if (name == "--json") {
        line.json = true;
      } else if (name == "--dc") {
        line.dc = true;
      } else if (name == "--keep-after-loop-end") {
        line.keepAfterLoopEnd = true;
      }
      continue;
    }
    line.compatTokens.push_back(a);
    // a[1] exists here, because an empty argument and a lone "-" were taken as files above.
    if (a[1] != '-' && FindCompat(a) != nullptr) {
      if (compatSeen.empty()) compatSeen = a;
    } else {
      unknown.push_back(a);
    }
  }
  // A decode returns before the mixing check, so strict options may stand beside it, but a
  // compatible option is an error.
  if (line.decode) {
    for (size_t i = 0; i < files.size(); ++i) line.inputs.push_back({files[i], loops[i]});
    line.compatTokens.clear();
    if (!compatSeen.empty()) line.errors.push_back(compatSeen + " is not an option of --decode");
    for (const std::string& u : unknown) line.errors.push_back("unknown option " + u);
    if (line.inputs.empty()) line.errors.push_back("--decode needs an input file");
    if (!line.output.empty() && !line.outputDir.empty()) line.errors.push_back("--output and --output-dir: give one");
    return line;
  }
  if (!line.strict) {
    // The compatible grammar, exactly as it reads; a word where it reads otherwise.
    bool odirSeen = false;
    size_t fileCount = 0;
    bool autoLoop = false;
    for (size_t i = 0; i < line.compatTokens.size(); ++i) {
      const std::string& t = line.compatTokens[i];
      if (t.empty() || t.front() != '-' || t == "-") {
        ++fileCount;
        continue;
      }
      const CompatOption* o = FindCompat(t);
      if (o == nullptr) continue;
      if (std::string reading = PrefixReading(t, *o); !reading.empty()) line.warnings.push_back(reading);
      if (o->name == "-lpauto") autoLoop = true;
      // Assigned anew at each -odir, so the last one on the line decides whether the warning is
      // given.
      if (o->name == "-odir") odirSeen = i + 1 < line.compatTokens.size();
    }
    if (odirSeen) {
      line.warnings.push_back(
          "-odir counts only as the last argument: the output folder is the current folder (--output-dir DIR counts "
          "anywhere)");
    }
    if (autoLoop && fileCount > 1) {
      line.warnings.push_back(
          "-lpauto takes the loop of the last file named only; the others keep the loop text "
          "(--loop=auto loops each file by its own markers)");
    }
    // Unknown options are not reported on this path: they stay in compatTokens, and inputs stays
    // empty.
    return line;
  }
  if (!compatSeen.empty()) {
    line.errors.push_back(strictSeen + " and " + compatSeen +
                          " cannot be mixed: the long options take their exact names, the single-dash ones are the "
                          "compatible grammar's");
  }
  for (const std::string& u : unknown) line.errors.push_back("unknown option " + u);
  line.compatTokens.clear();
  for (size_t i = 0; i < files.size(); ++i) line.inputs.push_back({files[i], loops[i]});
  // No input at all is also an error when --output is given.
  if (!line.output.empty() && line.inputs.size() != 1) {
    line.errors.push_back("--output names the output of one input; " + std::to_string(line.inputs.size()) +
                          " are given (use --output-dir DIR)");
  }
  if (!line.output.empty() && !line.outputDir.empty()) line.errors.push_back("--output and --output-dir: give one");
  return line;
}

}  // namespace qel::encoder

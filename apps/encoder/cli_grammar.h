// The command line of the vokencoder tool. Two grammars: the compatible one (single-dash
// options matched by prefix, handled by EncoderApp::ParseCommandLine) and the strict one
// (long options by their exact names, files in command-line order, each file with the loop
// of the last --loop before it). A line is strict once it holds a strict option; options
// of both (--decode, --key, -jN/--jobs, --progress, --help) select neither.
#pragma once

#include <string>
#include <vector>

namespace qel::encoder {

inline constexpr const char* kStrictLoopAuto = "auto";

struct ToolInput {
  std::string path;
  std::string loop;  // "---", "ALL", "start-end" or kStrictLoopAuto
};

struct ToolLine {
  // Options of both grammars.
  bool decode = false;
  bool help = false;
  bool progress = false;
  bool keyGiven = false;
  std::string key;
  int jobs = 0;  // 0: not given
  // The strict grammar (strict is true once one of its options is on the line).
  bool strict = false;
  std::vector<ToolInput> inputs;
  std::string output;     // --output FILE
  std::string outputDir;  // --output-dir DIR
  std::string bap;        // --bap FILE
  std::string settings;   // --settings FILE
  bool vem = false;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  bool dc = false;
  bool keepAfterLoopEnd = false;
  // The compatible grammar: the tokens for EncoderApp::ParseCommandLine, in order.
  std::vector<std::string> compatTokens;
  // Usage errors (nothing runs) and warnings of the compatible grammar.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

ToolLine ReadToolLine(const std::vector<std::string>& args, int maxJobs);

}  // namespace qel::encoder

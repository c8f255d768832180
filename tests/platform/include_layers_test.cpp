// Includes point down the layers: every product folder has a layer, and a file includes
// headers of its own folder and of lower layers only, never of a higher layer or of another
// folder on its own layer. Tests, benchmarks and fuzz targets may include anything, and
// nothing of the product includes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first, in the order of the layer table in docs/architecture.md; folders on one
// layer do not include each other. The engine (playback) mixes through the renderer (sound)
// and plays VUN files, so it sits above them.
const std::map<std::string, int>& Layers() {
  static const std::map<std::string, int> layers = {
      {"platform", 0}, {"runtime", 1}, {"audiofile", 2}, {"codec/vok", 3}, {"codec/vem", 4}, {"loop", 5},
      {"sound", 6},    {"vun", 6},     {"kob", 6},       {"playback", 7},  {"sdk", 7},       {"apps", 8},
  };
  return layers;
}
// The examples use the libraries as an outside program does.
const char* const kFree[] = {"tests", "bench", "fuzz", "examples"};

// An include that breaks the layers but waits for its file to move.
struct Known {
  std::string file;
  std::string header;
};

// Breaks the tree still holds, each to be mended by a move (none today); the test fails when
// one is mended and still listed, so the list only shrinks.
const std::vector<Known> kKnown;

bool IsSource(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".cpp" || ext == ".h" || ext == ".c" || ext == ".hpp";
}

// The layer folder of a path relative to the root ("codec/vok", "apps", ...): "" in the
// free folders, "?" in a folder without a layer.
std::string FolderOf(const std::string& rel) {
  const std::string top = rel.substr(0, rel.find('/'));
  for (const char* free : kFree) {
    if (top == free) return "";
  }
  std::string best = "?";
  for (const auto& [folder, layer] : Layers()) {
    if (rel.compare(0, folder.size() + 1, folder + "/") == 0 && (best == "?" || folder.size() > best.size())) {
      best = folder;
    }
  }
  return best;
}

// The header named by an #include line (comments removed), with its delimiter, or empty.
std::pair<char, std::string> IncludeOf(const std::string& code) {
  size_t i = code.find_first_not_of(" \t");
  if (i == std::string::npos || code[i] != '#') return {};
  i = code.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || code.compare(i, 7, "include") != 0) return {};
  i = code.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || (code[i] != '"' && code[i] != '<')) return {};
  const char close = code[i] == '"' ? '"' : '>';
  const size_t end = code.find(close, i + 1);
  if (end == std::string::npos) return {};
  return {code[i], code.substr(i + 1, end - i - 1)};
}

// The line without its comments; block comments are followed across lines.
std::string WithoutComments(const std::string& line, bool& inBlock) {
  std::string code;
  for (size_t i = 0; i < line.size(); ++i) {
    if (inBlock) {
      if (line.compare(i, 2, "*/") == 0) {
        inBlock = false;
        ++i;
      }
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    if (line.compare(i, 2, "/*") == 0) {
      inBlock = true;
      ++i;
      continue;
    }
    code += line[i];
  }
  return code;
}

struct Result {
  std::vector<std::string> findings;
  size_t filesRead = 0;
};

// Every source under `root` (build folders and hidden ones aside), each include resolved as
// the compiler would: a quoted name beside the including file first, then from the root.
Result CheckTree(const fs::path& root, const std::vector<Known>& known) {
  Result result;
  std::set<std::pair<std::string, std::string>> expected;
  for (const Known& k : known) expected.insert({k.file, k.header});
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> unlayered;
  std::vector<fs::path> files;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name.empty() || name[0] == '.' || fs::exists(top.path() / "CMakeCache.txt")) continue;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string rel = fs::relative(file, root).generic_string();
    const std::string folder = FolderOf(rel);
    if (folder.empty()) continue;
    if (folder == "?") {
      unlayered.insert(rel.substr(0, rel.rfind('/')));
      continue;
    }
    ++result.filesRead;
    const int layer = Layers().at(folder);
    std::ifstream in(file);
    std::string line;
    bool inBlock = false;
    for (int number = 1; std::getline(in, line); ++number) {
      const auto [delimiter, name] = IncludeOf(WithoutComments(line, inBlock));
      if (name.empty()) continue;
      fs::path target;
      if (delimiter == '"' && fs::is_regular_file(file.parent_path() / name)) {
        target = file.parent_path() / name;
      } else if (fs::is_regular_file(root / name)) {
        target = root / name;
      } else {
        continue;  // a system or generated header
      }
      const std::string header =
          fs::relative(fs::weakly_canonical(target), fs::weakly_canonical(root)).generic_string();
      if (header.compare(0, 3, "../") == 0) continue;
      const std::string theirs = FolderOf(header);
      if (theirs == folder || theirs == "?") continue;
      const std::string where = rel + ":" + std::to_string(number) + ": " + folder + " (layer " +
                                std::to_string(layer) + ") includes " + header;
      if (theirs.empty()) {
        result.findings.push_back(where + ", which is not product code");
        continue;
      }
      const int other = Layers().at(theirs);
      if (other < layer) continue;
      if (expected.count({rel, header}) != 0) {
        seen.insert({rel, header});
        continue;
      }
      result.findings.push_back(
          where + " of " + theirs +
          (other == layer ? ", a folder on the same layer" : " (layer " + std::to_string(other) + ")"));
    }
  }
  for (const std::string& dir : unlayered) {
    result.findings.push_back(dir + ": sources in a folder without a layer");
  }
  for (const auto& k : expected) {
    if (seen.count(k) == 0) {
      result.findings.push_back(k.first + " no longer includes " + k.second + ": take it off the list of known breaks");
    }
  }
  return result;
}

TEST(IncludeLayers, NoFolderIncludesAHigherLayer) {
  const Result result = CheckTree(QEL_SOURCE_DIR, kKnown);
  EXPECT_GT(result.filesRead, 100u) << "the product folders were not found under " << QEL_SOURCE_DIR;
  std::ostringstream list;
  for (const std::string& finding : result.findings) list << finding << "\n";
  EXPECT_TRUE(result.findings.empty()) << result.findings.size() << " include(s) against the layers:\n" << list.str();
}

// The checker itself, on a small tree of its own: what it must report and what it must pass.
TEST(IncludeLayers, CheckerReportsEveryBreakInAFixtureTree) {
  const fs::path root = fs::path(::testing::TempDir()) / ("include_layers_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const std::vector<std::pair<std::string, std::string>> tree = {
      {"platform/file.h", "#pragma once\n"},
      {"platform/lock.h", "#include \"runtime/qelerr.h\"\n"},                               // up
      {"platform/wait.cpp", "  #  include <playback/vokt.h>\n"},                            // up, through <> and spaces
      {"platform/test_hook.cpp", "#include \"tests/support/rig.h\"\n"},                     // test code
      {"runtime/qelerr.h", "#include \"platform/file.h\"\n#include \"qelerr_local.h\"\n"},  // down; beside
      {"runtime/qelerr_local.h", "\n"},
      {"runtime/quiet.cpp",
       "// #include \"playback/vokt.h\"\n/* old:\n#include \"playback/vokt.h\"\n*/\nconst char* s = \"#include "
       "\\\"playback/vokt.h\\\"\";\n#include \"missing/generated.h\"\n#include <vector>\n"},  // none
      {"runtime/byno.cpp", "#include \"../playback/vokt.h\"\n"},                              // up, by a relative path
      {"codec/vok/vokenc.cpp", "#include \"codec/vem/vemdqd.h\"\n"},                          // up within codec
      {"codec/vem/vemdqd.h", "#include \"codec/vok/vokb.h\"\n#include \"audiofile/brok.h\"\n"},  // down
      {"codec/vok/vokb.h", "\n"},
      {"audiofile/brok.h", "\n"},
      {"sound/zebro.cpp", "#include \"vun/vunfmt.h\"\n"},  // a peer
      {"vun/vunfmt.h", "#include \"codec/vok/vokb.h\"\n"},
      {"playback/vokt.h", "#include \"sound/zebro.h\"\n#include \"vun/vunfmt.h\"\n"},  // down
      {"sound/zebro.h", "\n"},
      {"kob/kob.cpp", "#include \"apps/player/core.h\"\n"},  // up to the programs
      {"apps/player/core.h", "#include \"apps/qtcommon/desktop.h\"\n#include \"playback/vokt.h\"\n"},
      {"apps/qtcommon/desktop.h", "#include \"apps/encoder/job.h\"\n"},  // the programs are one layer
      {"apps/encoder/job.h", "\n"},
      {"tests/support/rig.h", "#include \"apps/player/core.h\"\n"},  // free
      {"fuzz/fuzz_kob.cpp", "#include \"kob/kob.cpp\"\n"},
      {"loop/rondo.cpp", "#include \"playback/vokt.h\"\n"},  // known
      {"newlib/thing.cpp", "\n"},                            // no layer
      {"build-x/CMakeCache.txt", ""},                        // a build folder: passed over
      {"build-x/gen/moc.cpp", "#include \"apps/player/core.h\"\n"},
  };
  for (const auto& [path, text] : tree) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  const std::vector<Known> known = {{"loop/rondo.cpp", "playback/vokt.h"}, {"vun/vunfmt.h", "runtime/qelerr.h"}};
  const Result result = CheckTree(root, known);
  std::vector<std::string> want = {
      "codec/vok/vokenc.cpp:1: codec/vok (layer 3) includes codec/vem/vemdqd.h of codec/vem (layer 4)",
      "kob/kob.cpp:1: kob (layer 6) includes apps/player/core.h of apps (layer 8)",
      "platform/lock.h:1: platform (layer 0) includes runtime/qelerr.h of runtime (layer 1)",
      "platform/test_hook.cpp:1: platform (layer 0) includes tests/support/rig.h, which is not product code",
      "platform/wait.cpp:1: platform (layer 0) includes playback/vokt.h of playback (layer 7)",
      "runtime/byno.cpp:1: runtime (layer 1) includes playback/vokt.h of playback (layer 7)",
      "sound/zebro.cpp:1: sound (layer 6) includes vun/vunfmt.h of vun, a folder on the same layer",
      "newlib: sources in a folder without a layer",
      "vun/vunfmt.h no longer includes runtime/qelerr.h: take it off the list of known breaks",
  };
  std::vector<std::string> got = result.findings;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(result.filesRead, 21u);  // every layered file, none of the build folder's
  fs::remove_all(root);
}

}  // namespace

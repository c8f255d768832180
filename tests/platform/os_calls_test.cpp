// Every call into the operating system lives in platform/: the product folders are
// searched for system calls, C file streams, C++ file streams and filesystem operations,
// and each hit is named by file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Product folders: every library and program, but not platform/ itself (nor tests,
// fuzz targets, benchmarks and scripts, which may use the system directly).
const char* const kProductFolders[] = {"codec",   "audiofile", "loop",     "vun",   "kob",
                                       "runtime", "apps",      "playback", "sound", "sdk"};

// What each kind of call is named; a hit is one of these names followed by "(" and not
// reached through a member access or a qualifier other than std:: or the global ::.
struct CallKind {
  const char* what;
  std::set<std::string> names;
};

const std::vector<CallKind>& CallKinds() {
  static const std::vector<CallKind> kinds = {
      {"file system call", {"open",     "openat",    "creat",           "close",
                            "read",     "write",     "pread",           "pwrite",
                            "lseek",    "ftruncate", "fsync",           "fdatasync",
                            "stat",     "lstat",     "fstat",           "chmod",
                            "fchmod",   "chown",     "umask",           "mkstemp",
                            "mkdtemp",  "mkfifo",    "readlink",        "realpath",
                            "access",   "mkdir",     "rmdir",           "rename",
                            "unlink",   "remove",    "opendir",         "readdir",
                            "closedir", "getcwd",    "chdir",           "dup",
                            "dup2",     "pipe",      "flock",           "fcntl",
                            "ioctl",    "mmap",      "sync_file_range", "copy_file_range"}},
      {"C file stream",
       {"fopen", "freopen", "fdopen", "fread", "fwrite", "fclose", "fseek", "ftell", "fgetpos", "fsetpos", "rewind",
        "tmpfile", "tmpnam", "fileno"}},
      {"process or environment call",
       {"getenv",    "setenv",    "unsetenv", "putenv",        "system",       "popen",     "pclose",
        "fork",      "execv",     "execvp",   "execl",         "execlp",       "kill",      "signal",
        "sigaction", "raise",     "isatty",   "getpid",        "getuid",       "geteuid",   "sleep",
        "usleep",    "nanosleep", "time",     "clock_gettime", "gettimeofday", "localtime", "gmtime"}},
  };
  return kinds;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The kind of OS use in one line of code (comments and literals removed), or null.
const char* OsUseIn(const std::string& code) {
  const size_t first = code.find_first_not_of(" \t");
  if (first != std::string::npos && code[first] == '#') {
    static const char* const kHeaders[] = {"<fstream>", "<filesystem>", "<unistd.h>", "<fcntl.h>", "<dirent.h>",
                                           "<signal.h>", "<csignal>", "<sys/"};
    if (code.find("include", first) == std::string::npos) return nullptr;
    for (const char* header : kHeaders) {
      if (code.find(header) != std::string::npos) return "system header";
    }
    return nullptr;
  }
  if (code.find("std::filesystem::") != std::string::npos) return "filesystem operation";
  for (const char* stream : {"std::ifstream", "std::ofstream", "std::fstream"}) {
    const size_t at = code.find(stream);
    if (at != std::string::npos && !IsWordChar(code[at + std::strlen(stream)])) return "C++ file stream";
  }
  for (size_t i = 0; i < code.size();) {
    if (!IsWordChar(code[i]) || std::isdigit(static_cast<unsigned char>(code[i])) != 0) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < code.size() && IsWordChar(code[i])) ++i;
    const std::string word = code.substr(start, i - start);
    size_t next = i;
    while (next < code.size() && code[next] == ' ') ++next;
    if (next >= code.size() || code[next] != '(') continue;
    bool reachable = true;  // not a member, not another namespace's function
    if (start >= 1 && code[start - 1] == '.') reachable = false;
    if (start >= 2 && code.compare(start - 2, 2, "->") == 0) reachable = false;
    if (start >= 2 && code.compare(start - 2, 2, "::") == 0) {
      const bool global = start == 2 || !IsWordChar(code[start - 3]);
      const bool standard = start >= 5 && code.compare(start - 5, 5, "std::") == 0 && (start == 5 || !IsWordChar(code[start - 6]));
      reachable = global || standard;
    }
    if (!reachable) continue;
    for (const CallKind& kind : CallKinds()) {
      if (kind.names.count(word) != 0) return kind.what;
    }
  }
  return nullptr;
}

// The line without its comment and string and character literals, so texts such as
// "Can not open file (%s)." and comments that explain a call are not hits. Block
// comments are followed across lines through `inBlock`.
std::string CodeOf(const std::string& line, bool& inBlock) {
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
    const char c = line[i];
    if ((c == '"' || c == '\'') && !(c == '"' && i > 0 && line[i - 1] == 'R')) {
      // #include <...> never reaches here; a quoted include is a project header.
      code += c;
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (line[i] == '\\') ++i;
      }
      code += c;
      continue;
    }
    code += c;
  }
  return code;
}

TEST(OsCalls, OnlyPlatformCallsTheSystem) {
  const fs::path root = QEL_SOURCE_DIR;
  std::vector<std::string> hits;
  size_t filesRead = 0;
  for (const char* folder : kProductFolders) {
    if (!fs::is_directory(root / folder)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".c" || ext == ".hpp")) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      ++filesRead;
      std::ifstream in(file);
      std::string line;
      bool inBlock = false;
      for (int number = 1; std::getline(in, line); ++number) {
        if (const char* what = OsUseIn(CodeOf(line, inBlock))) {
          const size_t indent = line.find_first_not_of(" \t");
          hits.push_back(fs::relative(file, root).string() + ":" + std::to_string(number) + ": " + what + ": " +
                         line.substr(indent == std::string::npos ? 0 : indent));
        }
      }
    }
  }
  EXPECT_GT(filesRead, 50u) << "the product folders were not found under " << root;
  std::ostringstream list;
  for (const std::string& hit : hits) list << hit << "\n";
  EXPECT_TRUE(hits.empty()) << hits.size() << " OS call(s) outside platform/:\n" << list.str();
}

// The search itself: what it must find and what it must pass over.
TEST(OsCalls, SearchFindsCallsButNotMembersTextsOrComments) {
  auto hit = [](const std::string& line) {
    bool inBlock = false;
    return OsUseIn(CodeOf(line, inBlock)) != nullptr;
  };
  for (const char* line : {"FILE* f = std::fopen(path, \"rb\");", "  if (::stat(p, &s) == 0)", "fd = open(path, O_RDONLY);",
                           "const char* home = std::getenv(\"HOME\");", "std::ifstream in(path);", "#include <fstream>",
                           "#include <sys/stat.h>", "#include <unistd.h>", "std::filesystem::exists(p, ec)",
                           "x = remove (name);", "std::signal(SIGINT, Stop);"}) {
    EXPECT_TRUE(hit(line)) << line;
  }
  for (const char* line : {"in.read(buffer, n);", "file->close();", "Message(\"Can not open file (%s).\\n\", p);",
                           "// open() blocks on a FIFO", "qel::PlatFileOpenRead(path)", "bool Stopped(const Hooks& h)",
                           "#include \"platform/file.h\"", "VOKENC_Stat(h)", "/* rename(a, b) */ int x;",
                           "reader.Open(path)", "list.remove(x);"}) {
    EXPECT_FALSE(hit(line)) << line;
  }
}

}  // namespace

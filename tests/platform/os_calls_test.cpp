// Every call into the operating system lives in platform/: the product folders are
// searched for system calls (POSIX and Win32), C file streams, C++ file streams,
// filesystem operations and system headers, and each hit is named by file and line.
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
      // The Win32 calls the platform layer makes (files, outputs, folders, threads,
      // events, locks, clocks and timers, sound, the console, the single instance), and
      // their narrow and wide forms. CloseHandle is left out: the archive reader has a
      // function of that name of its own.
      {"Win32 call",
       {"CreateFile",
        "CreateFileA",
        "CreateFileW",
        "ReadFile",
        "WriteFile",
        "SetFilePointerEx",
        "GetFileSizeEx",
        "FlushFileBuffers",
        "MoveFileEx",
        "MoveFileExA",
        "MoveFileExW",
        "ReplaceFileW",
        "DeleteFileW",
        "CreateDirectoryW",
        "RemoveDirectoryW",
        "GetFileAttributesW",
        "FindFirstFileW",
        "GetFullPathNameW",
        "GetTempPathW",
        "GetModuleFileNameW",
        "SHGetKnownFolderPath",
        "CreateThread",
        "_beginthreadex",
        "SetThreadPriority",
        "WaitForSingleObject",
        "WaitForMultipleObjects",
        "CreateEventW",
        "SetEvent",
        "ResetEvent",
        "InitializeCriticalSection",
        "EnterCriticalSection",
        "LeaveCriticalSection",
        "DeleteCriticalSection",
        "QueryPerformanceCounter",
        "Sleep",
        "SleepEx",
        "timeSetEvent",
        "timeKillEvent",
        "timeBeginPeriod",
        "DirectSoundCreate8",
        "DirectSoundCreate",
        "DirectSoundEnumerateW",
        "CreateMutexW",
        "OpenMutexW",
        "SetConsoleCtrlHandler",
        "GetStdHandle",
        "SetConsoleMode",
        "ReadConsoleInputW",
        "CreateProcessW",
        "VirtualAlloc",
        "VirtualFree",
        "GetLastError",
        "MultiByteToWideChar",
        "WideCharToMultiByte",
        "_wfopen",
        "_wopen"}},
  };
  return kinds;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// What a search looks for: every OS use (the product folders), or only what is Windows'
// own: its calls and headers and a choice by _WIN32 (the tests outside tests/support/).
enum class Scope { kAll, kWindows };

// The kind of OS use in one line of code (comments and literals removed), or null.
const char* OsUseIn(const std::string& code, Scope scope = Scope::kAll) {
  const size_t first = code.find_first_not_of(" \t");
  if (first != std::string::npos && code[first] == '#') {
    static const char* const kHeaders[] = {"<fstream>", "<filesystem>", "<unistd.h>", "<fcntl.h>", "<dirent.h>",
                                           "<signal.h>", "<csignal>", "<sys/"};
    static const char* const kWindowsHeaders[] = {"<windows.h>", "<winbase.h>", "<mmsystem.h>", "<dsound.h>",
                                                  "<io.h>",      "<direct.h>",  "<process.h>",  "<shlobj.h>",
                                                  "<conio.h>",   "<tlhelp32.h>"};
    if (scope == Scope::kWindows && code.find("_WIN32") != std::string::npos) return "Windows-or-POSIX choice";
    if (code.find("include", first) == std::string::npos) return nullptr;
    if (scope == Scope::kAll) {
      for (const char* header : kHeaders) {
        if (code.find(header) != std::string::npos) return "system header";
      }
    }
    // Windows' own headers are named in any case (<Windows.h>).
    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* header : kWindowsHeaders) {
      if (lower.find(header) != std::string::npos) return "Windows header";
    }
    return nullptr;
  }
  if (scope == Scope::kAll && code.find("std::filesystem::") != std::string::npos) return "filesystem operation";
  for (const char* stream : {"std::ifstream", "std::ofstream", "std::fstream"}) {
    const size_t at = code.find(stream);
    if (scope == Scope::kAll && at != std::string::npos && !IsWordChar(code[at + std::strlen(stream)])) {
      return "C++ file stream";
    }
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
    // The tests' own helpers take the plainest of these names.
    static const std::set<std::string> kTestHelperNames = {"ReadFile", "WriteFile", "Sleep"};
    if (scope == Scope::kWindows && kTestHelperNames.count(word) != 0) continue;
    for (const CallKind& kind : CallKinds()) {
      if (scope == Scope::kWindows && std::strcmp(kind.what, "Win32 call") != 0) continue;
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

// Every hit of the search in the sources under the given folders (but not under `skip`),
// as "file:line: kind: code"; `filesRead` counts the files.
std::vector<std::string> Search(const std::vector<std::string>& folders, const std::string& skip, Scope scope,
                                size_t* filesRead) {
  const fs::path root = QEL_SOURCE_DIR;
  std::vector<std::string> hits;
  for (const std::string& folder : folders) {
    if (!fs::is_directory(root / folder)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      if (!skip.empty() && rel.rfind(skip, 0) == 0) continue;
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".c" || ext == ".hpp")) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      ++*filesRead;
      std::ifstream in(file);
      std::string line;
      bool inBlock = false;
      for (int number = 1; std::getline(in, line); ++number) {
        if (const char* what = OsUseIn(CodeOf(line, inBlock), scope)) {
          const size_t indent = line.find_first_not_of(" \t");
          hits.push_back(fs::relative(file, root).generic_string() + ":" + std::to_string(number) + ": " + what + ": " +
                         line.substr(indent == std::string::npos ? 0 : indent));
        }
      }
    }
  }
  return hits;
}

std::string Lines(const std::vector<std::string>& hits) {
  std::ostringstream list;
  for (const std::string& hit : hits) list << hit << "\n";
  return list.str();
}

TEST(OsCalls, OnlyPlatformCallsTheSystem) {
  size_t filesRead = 0;
  const std::vector<std::string> hits = Search(
      std::vector<std::string>(std::begin(kProductFolders), std::end(kProductFolders)), "", Scope::kAll, &filesRead);
  EXPECT_GT(filesRead, 50u) << "the product folders were not found under " << QEL_SOURCE_DIR;
  EXPECT_TRUE(hits.empty()) << hits.size() << " OS call(s) outside platform/:\n" << Lines(hits);
}

// The tests, fuzz targets and benchmarks may call the system, but what is Windows' own (its
// calls and headers, and the choice between Windows and POSIX) lives in tests/support/,
// beside the POSIX form of the same helper.
TEST(OsCalls, WindowsOnlyInTheTestsSupport) {
  size_t filesRead = 0;
  const std::vector<std::string> hits = Search({"tests", "fuzz", "bench"}, "tests/support/", Scope::kWindows,
                                               &filesRead);
  EXPECT_GT(filesRead, 50u) << "the test folders were not found under " << QEL_SOURCE_DIR;
  EXPECT_TRUE(hits.empty()) << hits.size() << " Windows use(s) outside tests/support/:\n" << Lines(hits);
}

// The search itself: what it must find and what it must pass over.
TEST(OsCalls, SearchFindsCallsButNotMembersTextsOrComments) {
  auto hit = [](const std::string& line) {
    bool inBlock = false;
    return OsUseIn(CodeOf(line, inBlock)) != nullptr;
  };
  for (const char* line : {"FILE* f = std::fopen(path, \"rb\");",
                           "  if (::stat(p, &s) == 0)",
                           "fd = open(path, O_RDONLY);",
                           "const char* home = std::getenv(\"HOME\");",
                           "std::ifstream in(path);",
                           "#include <fstream>",
                           "#include <sys/stat.h>",
                           "#include <unistd.h>",
                           "std::filesystem::exists(p, ec)",
                           "x = remove (name);",
                           "std::signal(SIGINT, Stop);",
                           "#include <windows.h>",
                           "#include <Windows.h>",
                           "#include <mmsystem.h>",
                           "HANDLE h = CreateFileW(name, access,",
                           "if (!::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING))",
                           "Sleep(10);",
                           "timeSetEvent(16, 1, &Tick, 0, TIME_PERIODIC);",
                           "DirectSoundCreate8(nullptr, &ds, nullptr);",
                           "CreateMutexW(nullptr, FALSE, L\"name\");",
                           "SetConsoleCtrlHandler(&Stop, TRUE);",
                           "WaitForSingleObject(event, INFINITE);",
                           "CreateThread(nullptr, 0, &Main, p, 0, &id);"}) {
    EXPECT_TRUE(hit(line)) << line;
  }
  for (const char* line :
       {"in.read(buffer, n);", "file->close();", "Message(\"Can not open file (%s).\\n\", p);",
        "// open() blocks on a FIFO", "qel::PlatFileOpenRead(path)", "bool Stopped(const Hooks& h)",
        "#include \"platform/file.h\"", "VOKENC_Stat(h)", "/* rename(a, b) */ int x;", "reader.Open(path)",
        "list.remove(x);", "QELERR_Report(\"E02100911 : The error occurred within the CreateThread function.\");",
        "// WaitForSingleObject(h, 10)", "engine->Sleep(2);", "VokfSleep(1);", "#include \"platform/thread.h\""}) {
    EXPECT_FALSE(hit(line)) << line;
  }
  // In the tests only Windows' own is looked for: a POSIX call there is no hit.
  struct Row {
    const char* line;
    bool hit;
  };
  const Row windowsRows[] = {
      {"#ifdef _WIN32", true},
      {"#if defined(_WIN32) && X", true},
      {"#include <windows.h>", true},
      {"#include <DSound.h>", true},
      {"h = ::CreateFileW(n, a, 0,", true},
      {"Sleep(10);", false},
      {"fd = ::open(path, O_RDONLY);", false},
      {"#include <unistd.h>", false},
      {"std::ifstream in(p);", false},
      {"#if QEL_TEST_POSIX", false},
      {"// #ifdef _WIN32", false},
      {"std::filesystem::remove(p);", false},
  };
  for (const Row& row : windowsRows) {
    bool inBlock = false;
    EXPECT_EQ(OsUseIn(CodeOf(row.line, inBlock), Scope::kWindows) != nullptr, row.hit) << row.line;
  }
}

}  // namespace

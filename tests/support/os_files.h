// What the platform tests need of the system beyond platform/: a second handle on a file
// (sharing as a Windows reader chooses), the read-only mark, and the test program started
// again as a child in a role of its own, which a stop request can reach. A test of
// behaviour that only one kind of system has carries the reason in its name.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

// 1 where the tests of POSIX-only behaviour are built (FIFOs, signals, fork, file modes,
// users); such a test is left out of a Windows build at compile time, its reason beside.
#if defined(_WIN32)
#define QEL_TEST_POSIX 0
#else
#define QEL_TEST_POSIX 1
#endif

#if defined(_WIN32)
#define QEL_TEST_WINDOWS_ONLY(name) name
#define QEL_TEST_POSIX_ONLY(name) DISABLED_##name##_PosixOnly
#else
#define QEL_TEST_WINDOWS_ONLY(name) DISABLED_##name##_WindowsOnly
#define QEL_TEST_POSIX_ONLY(name) name
#endif

namespace qeltest {

#if defined(_WIN32)
inline std::wstring Wide(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}
#endif

// A new empty folder in the system's temporary folder, removed with its contents at the
// end; its name with a trailing '/'.
class Scratch {
 public:
  Scratch() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path path = base / ("qel_scratch_" + std::to_string(seed()));
      std::error_code error;
      if (std::filesystem::create_directory(path, error)) path_ = path.generic_string();
    }
  }
  ~Scratch() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Dir() const { return path_ + "/"; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// `relative` below the root of the current drive: "/x" elsewhere, "C:/x" on Windows.
inline std::string Rooted(const std::string& relative) {
#if defined(_WIN32)
  wchar_t folder[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, folder);
  return std::string(1, static_cast<char>(folder[0])) + ":/" + relative;
#else
  return "/" + relative;
#endif
}

// Another reader of a file. `letsReplace`: it shares deletion, as a careful Windows reader
// does; without it a replace of the file must wait until it closes. Elsewhere an open file
// never stops a replace.
class HeldOpen {
 public:
  HeldOpen(const std::string& path, bool letsReplace) {
#if defined(_WIN32)
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (letsReplace ? FILE_SHARE_DELETE : 0);
    handle_ = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
#else
    (void)letsReplace;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  }
  ~HeldOpen() { Close(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const {
#if defined(_WIN32)
    return handle_ != INVALID_HANDLE_VALUE;
#else
    return fd_ >= 0;
#endif
  }
  void Close() {
#if defined(_WIN32)
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }

 private:
#if defined(_WIN32)
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// A device that reads as empty: never a file to read or to replace.
inline const char* NullDevice() {
#if defined(_WIN32)
  return "NUL";
#else
  return "/dev/null";
#endif
}

// A pipe that nobody writes to, at a name the file calls can be given: a FIFO in `folder`
// elsewhere, a named pipe on Windows (whose names live apart from the files). The name is
// empty when none could be made.
class Pipe {
 public:
  explicit Pipe(const std::string& folder) {
#if defined(_WIN32)
    name_ = "\\\\.\\pipe\\qel-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount());
    server_ = ::CreateNamedPipeW(Wide(name_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    if (server_ == INVALID_HANDLE_VALUE) name_.clear();
#else
    name_ = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + "pipe";
    if (::mkfifo(name_.c_str(), 0600) != 0) name_.clear();
#endif
    (void)folder;
  }
  ~Pipe() {
#if defined(_WIN32)
    if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
#else
    if (!name_.empty()) ::unlink(name_.c_str());
#endif
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
#if defined(_WIN32)
  HANDLE server_ = INVALID_HANDLE_VALUE;
#endif
};

// The read-only mark: the attribute on Windows, no write bits elsewhere.
inline bool SetReadOnly(const std::string& path, bool readOnly) {
#if defined(_WIN32)
  const std::wstring wide = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD want = readOnly ? attributes | FILE_ATTRIBUTE_READONLY
                              : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return ::SetFileAttributesW(wide.c_str(), want) != 0;
#else
  return ::chmod(path.c_str(), readOnly ? 0444 : 0644) == 0;
#endif
}

inline bool IsReadOnly(const std::string& path) {
#if defined(_WIN32)
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
#endif
}

// False where files keep no access list of their own (Wine maps them onto the Unix mode and
// drops the rest), so an owner-only list cannot be seen there.
inline bool FilesKeepAccessLists() {
#if defined(_WIN32)
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
#else
  return true;
#endif
}

// True when only this process's user may open the file: one access entry for that user and
// none taken from the folder on Windows, no group or other bits elsewhere.
inline bool OnlyOwnerMayOpen(const std::string& path) {
#if defined(_WIN32)
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = Wide(path);
  if (::GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool owner = false;
  void* ace = nullptr;
  HANDLE token = nullptr;
  if (dacl != nullptr && dacl->AceCount == 1 && ::GetAce(dacl, 0, &ace) &&
      static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
      ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    unsigned char user[256] = {};
    DWORD size = sizeof user;
    if (::GetTokenInformation(token, TokenUser, user, size, &size)) {
      owner = ::EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid,
                         &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart) != 0;
    }
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return owner;
#else
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
#endif
}

// True when the file is hidden from a plain listing (the attribute on Windows, a leading
// dot elsewhere).
inline bool IsHidden(const std::string& path) {
#if defined(_WIN32)
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
#else
  const size_t slash = path.find_last_of('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0;
#endif
}

// Keys typed into this program's own console, which becomes its standard input meanwhile
// (a console of its own when it had none). ok() is false elsewhere, and where no console
// takes input (Wine without a terminal).
class TypedKeys {
 public:
  TypedKeys() {
#if defined(_WIN32)
    saved_ = ::GetStdHandle(STD_INPUT_HANDLE);
    for (int attempt = 0; attempt < 2 && input_ == INVALID_HANDLE_VALUE; ++attempt) {
      if (attempt == 1) {
        ::FreeConsole();
        ::AllocConsole();
      }
      input_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      DWORD mode = 0;
      if (input_ != INVALID_HANDLE_VALUE && !::GetConsoleMode(input_, &mode)) {
        ::CloseHandle(input_);
        input_ = INVALID_HANDLE_VALUE;
      }
    }
    if (input_ != INVALID_HANDLE_VALUE) {
      ::SetStdHandle(STD_INPUT_HANDLE, input_);
      ::FlushConsoleInputBuffer(input_);
    }
#endif
  }
  ~TypedKeys() {
#if defined(_WIN32)
    if (input_ != INVALID_HANDLE_VALUE) {
      ::SetStdHandle(STD_INPUT_HANDLE, saved_);
      ::CloseHandle(input_);
    }
#endif
  }
  TypedKeys(const TypedKeys&) = delete;
  TypedKeys& operator=(const TypedKeys&) = delete;
  bool ok() const {
#if defined(_WIN32)
    return input_ != INVALID_HANDLE_VALUE;
#else
    return false;
#endif
  }
  // One press and release of a key: a character, or (character 0) a key without one.
  bool Type(wchar_t character, unsigned short virtualKey = 0) {
#if defined(_WIN32)
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
      records[i].EventType = KEY_EVENT;
      records[i].Event.KeyEvent.bKeyDown = i == 0;
      records[i].Event.KeyEvent.wRepeatCount = 1;
      records[i].Event.KeyEvent.wVirtualKeyCode = virtualKey;
      records[i].Event.KeyEvent.uChar.UnicodeChar = character;
    }
    DWORD written = 0;
    return ::WriteConsoleInputW(input_, records, 2, &written) && written == 2;
#else
    (void)character;
    (void)virtualKey;
    return false;
#endif
  }
  // Ctrl-C typed at this console: a stop request to every program on it.
  bool TypeInterrupt() {
#if defined(_WIN32)
    return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
#else
    return false;
#endif
  }
  // The console's input mode now (0 elsewhere).
  unsigned long Mode() const {
#if defined(_WIN32)
    DWORD mode = 0;
    ::GetConsoleMode(input_, &mode);
    return mode;
#else
    return 0;
#endif
  }

 private:
#if defined(_WIN32)
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE saved_ = INVALID_HANDLE_VALUE;
#endif
};

// The virtual-key codes of the cursor keys (Windows' own numbers).
inline constexpr unsigned short kKeyUp = 0x26;
inline constexpr unsigned short kKeyLeft = 0x25;

// The roles a test program plays as its own child: the variable names the role, its value
// the role's argument. A file of tests registers a role with a static ChildRole; the role
// runs before any test and ends the process with its status.
inline constexpr const char* kChildRoleVariable = "QEL_TEST_CHILD_ROLE";
inline constexpr const char* kChildArgumentVariable = "QEL_TEST_CHILD_ARGUMENT";

struct ChildRole {
  ChildRole(const char* role, int (*run)(const std::string& argument)) {
    const char* wanted = std::getenv(kChildRoleVariable);
    if (wanted == nullptr || std::string(wanted) != role) return;
    const char* argument = std::getenv(kChildArgumentVariable);
    std::exit(run(argument != nullptr ? argument : ""));
  }
};

// The test program started again in `role`, on Windows in this program's console (one of
// its own when it had none that takes stop requests), which is how a Ctrl-C reaches it.
class Child {
 public:
  Child(const std::string& role, const std::string& argument) {
#if defined(_WIN32)
    if (::GetConsoleWindow() == nullptr) {
      ::FreeConsole();
      ::AllocConsole();
    }
    wchar_t self[MAX_PATH * 4] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    ::SetEnvironmentVariableW(Wide(kChildRoleVariable).c_str(), Wide(role).c_str());
    ::SetEnvironmentVariableW(Wide(kChildArgumentVariable).c_str(), Wide(argument).c_str());
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Wine now and then refuses a start under load; a few more tries.
    for (int attempt = 0; attempt < 5 && process_ == nullptr; ++attempt) {
      if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        process_ = info.hProcess;
        ::CloseHandle(info.hThread);
      } else {
        startError_ = static_cast<int>(::GetLastError());
        ::Sleep(20);
      }
    }
    ::SetEnvironmentVariableW(Wide(kChildRoleVariable).c_str(), nullptr);
    ::SetEnvironmentVariableW(Wide(kChildArgumentVariable).c_str(), nullptr);
#else
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv(kChildRoleVariable, role.c_str(), 1);
      ::setenv(kChildArgumentVariable, argument.c_str(), 1);
      ::execl(self, self, static_cast<char*>(nullptr));
      ::_exit(127);
    }
#endif
  }
  ~Child() {
    if (started() && status_ == kRunning) {
#if defined(_WIN32)
      ::TerminateProcess(process_, 1);
#else
      ::kill(pid_, SIGKILL);
#endif
      Wait();
    }
#if defined(_WIN32)
    if (process_ != nullptr) ::CloseHandle(process_);
#endif
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The system's error code of the last failed start (0: none).
  int startError() const { return startError_; }
  bool started() const {
#if defined(_WIN32)
    return process_ != nullptr;
#else
    return pid_ > 0;
#endif
  }

  // A stop request as a user sends it: Ctrl-C (SIGINT elsewhere). On Windows it goes to
  // the whole console; this program lets it pass meanwhile.
  bool SendStop() {
#if defined(_WIN32)
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    ::Sleep(100);  // delivered on a thread of each process
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    return sent;
#else
    return ::kill(pid_, SIGINT) == 0;
#endif
  }
  // The status of a program that ended itself on that request: 128 + SIGINT's number.
  static constexpr int kStopStatus = 128 + 2;
  // True for the status of a program that the request ended without its say: killed by the
  // signal, or ended by the console's default handler (Windows gives STATUS_CONTROL_C_EXIT,
  // Wine 0). A child role must then exit with other codes of its own.
  static bool EndedByStop(int status) {
#if defined(_WIN32)
    return status == kStopped || status == 0;
#else
    return status == kStopped;
#endif
  }

  // The exit status; kStopped when the stop request ended it without the program's say
  // (a signal elsewhere, the console's exit code on Windows); kRunning past `limit`.
  static constexpr int kRunning = -1000;
  static constexpr int kStopped = -1001;
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!started() || status_ != kRunning) return status_;
#if defined(_WIN32)
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return kRunning;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    status_ = code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT) ? kStopped : static_cast<int>(code);
#else
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) break;
      if (done < 0 || std::chrono::steady_clock::now() >= deadline) return kRunning;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : kStopped;
#endif
    return status_;
  }

 private:
#if defined(_WIN32)
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
  int status_ = kRunning;
  int startError_ = 0;
};

}  // namespace qeltest

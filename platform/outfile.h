// The one way to write an output file. The data goes to a new, uniquely named hidden file
// beside the target ("." + part of the target's name + random part + ".tmp"; no tool reads
// such a name); only a complete file replaces the target, in one rename. Until then the
// target stays exactly as it was, whatever happens to the writer: an abandoned output, a
// failed commit, SIGINT/SIGTERM/SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console) when the program has no handler of its own, and a normal exit all remove the
// temporary file. On Windows the temporary file is hidden, and a target that another
// process holds open is retried for a short while; held longer, the commit fails with
// EBUSY (PlatErrorText: "The file is open in another program").
//
// Outputs live in a small fixed table (kPlatOutFileMax at once), so a signal handler can
// walk them without allocating. Any thread may open outputs; one output belongs to one
// thread at a time.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct PlatOutFile;

// The file device's 80 write handles at once, and the program's own outputs beside them.
inline constexpr int kPlatOutFileMax = 128;

// Flags of PlatOutFileBegin.
// Created 0600, never wider than the owner's bits (on Windows an access list for the user
// alone).
inline constexpr unsigned kPlatOutOwnerOnly = 1u;

// Why an output name must not be written; found before any work starts.
enum class PlatOutRefusal {
  kNone,
  // Something that is neither a regular file nor a symbolic link to one is at the name (a
  // device, a FIFO, a socket, a folder, a link to one of those, a dangling link): it is
  // never replaced.
  kNotRegular,
  // The name is one of the inputs (the same file by any name or link): the output would
  // replace what is still to be read.
  kIsInput,
};

// What stands in the way of writing `target`; a name that does not exist yet is fine.
PlatOutRefusal PlatOutFileCheck(const char* target, const std::vector<std::string>& inputs = {});
// The message for a refusal, naming the output as given: "OUT is not a regular file" or
// "OUT is one of the input files"; empty for kNone.
std::string PlatOutRefusalText(const std::string& target, PlatOutRefusal why);

// Creates the temporary file beside `target` (never following a symbolic link, never
// reusing a name). Null when it cannot be created (the folder is missing or not writable,
// the table is full, or the name is not a regular file's: PlatOutFileCheck), with errno
// saying why; the target is untouched.
PlatOutFile* PlatOutFileBegin(const char* target, unsigned flags = 0);
// The temporary file's descriptor, for the positioned calls of platform/file.h.
int PlatOutFileFd(const PlatOutFile* out);
// Name of the temporary file (for messages and tests).
const char* PlatOutFileTempPath(const PlatOutFile* out);
// Appends through a small buffer, after what earlier appends wrote. False once a write has
// failed (errno: the first failure's reason); a commit then fails too.
bool PlatOutFileAppend(PlatOutFile* out, const void* data, int64_t bytes);
// errno of the output's first failure (a write, or EIO after PlatOutFileSetFailed); 0 while
// none failed.
int PlatOutFileError(const PlatOutFile* out);
// Marks the output as failed (a write the caller made went wrong): the commit will refuse.
void PlatOutFileSetFailed(PlatOutFile* out);
// Writes what is buffered and syncs the file, leaving the target as it is: the slow part
// of a commit, for a caller that must commit in turn with others to do beforehand. A
// commit after it syncs again only when Append wrote since (writes made through the
// descriptor are not seen). False (errno says why) when anything failed; the commit then
// fails too.
bool PlatOutFileSync(PlatOutFile* out);
// Writes what is buffered, syncs the file, gives it the permission bits of the file it
// replaces (of the file a symbolic-link target points to; the link itself is replaced),
// renames it over the target and syncs the folder. The output is released either way;
// false when anything failed (a name that is no longer a regular file's included; errno
// says why), and then the target is as it was and the temporary file gone.
bool PlatOutFileCommit(PlatOutFile* out);
// Removes the temporary file and releases the output. Null is ignored.
void PlatOutFileAbandon(PlatOutFile* out);

// The same as an owner: abandons in the destructor unless committed.
class OutFile {
 public:
  OutFile() = default;
  OutFile(const char* target, unsigned flags = 0) : out_(PlatOutFileBegin(target, flags)) {
    if (out_ == nullptr) error_ = errno;
  }
  ~OutFile() { PlatOutFileAbandon(out_); }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Abandons what is open and begins a new output.
  bool Begin(const char* target, unsigned flags = 0) {
    PlatOutFileAbandon(out_);
    out_ = PlatOutFileBegin(target, flags);
    error_ = out_ == nullptr ? errno : 0;
    return out_ != nullptr;
  }
  bool ok() const { return out_ != nullptr; }
  int fd() const { return out_ != nullptr ? PlatOutFileFd(out_) : -1; }
  const char* tempPath() const { return out_ != nullptr ? PlatOutFileTempPath(out_) : ""; }
  bool Append(const void* data, int64_t bytes) {
    if (out_ == nullptr) return false;
    if (PlatOutFileAppend(out_, data, bytes)) return true;
    error_ = PlatOutFileError(out_);
    return false;
  }
  void SetFailed() {
    if (out_ != nullptr) PlatOutFileSetFailed(out_);
  }
  bool Sync() {
    if (out_ == nullptr) return false;
    if (PlatOutFileSync(out_)) return true;
    error_ = errno;
    return false;
  }
  bool Commit() {
    PlatOutFile* out = out_;
    out_ = nullptr;
    if (out == nullptr) return false;
    if (PlatOutFileCommit(out)) return true;
    error_ = errno;
    return false;
  }
  void Abandon() {
    PlatOutFileAbandon(out_);
    out_ = nullptr;
  }
  // errno of the last failed Begin, Append or Commit (0: none).
  int error() const { return error_; }

 private:
  PlatOutFile* out_ = nullptr;
  int error_ = 0;
};

}  // namespace qel

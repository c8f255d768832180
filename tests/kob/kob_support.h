// Shared fixture pieces of the KOB tests: a scratch folder, files with fixed times, and a
// driver that runs one linker job to its end while recording what it prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kob/kobl.h"
#include "support/test_system.h"

namespace kobtest {

namespace fs = std::filesystem;

// Owns one scratch folder: it is made on construction and removed with all its contents on
// destruction, so paths taken from it are only good while the object lives.
class ScratchDir {
 public:
  ScratchDir() { path_ = qeltest::MakeScratchFolder("kobtest."); }
  ~ScratchDir() {
    // With an error code a failed removal is ignored instead of throwing a filesystem error out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).generic_string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The i * 7 term alone repeats every 256 bytes; i >> 8 shifts each block by one so that blocks
// differ. With seed 1 the bytes start 1, 8, 15, and byte 256 is 2, not 1 again.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// 2021-03-04 05:06:07 local time; the archive keeps 05:06:06.
inline std::time_t FixedLocalTime() {
  std::tm t{};
  t.tm_year = 121;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_hour = 5;
  t.tm_min = 6;
  t.tm_sec = 7;
  // -1 lets mktime work out whether daylight saving applies on that date.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed before the time is set, since a later flush would stamp the file with the current time.
  out.close();
  qeltest::SetFileTime(path, FixedLocalTime());
}

// A file that cannot be opened gives an empty vector, just like an empty file.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  const auto bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// One job over a work area of the application's size.
class JobRun {
 public:
  explicit JobRun(const std::string& archiveName)
      : work_(KOBL_WORK_SIZE / sizeof(std::max_align_t) + 1) {
    KOBL_Init();
    testing::internal::CaptureStdout();
    job_ = KOBL_Create(archiveName.c_str(), work_.data(), KOBL_WORK_SIZE);
    output_ += testing::internal::GetCapturedStdout();
  }
  ~JobRun() {
    if (job_ != nullptr) {
      KOBL_Close(job_);
      KOBL_Destroy(job_);
    }
    KOBL_Finish();
  }
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  // The path must fit in KOBL_MAX_PATH characters: the buffer is resized to one more, and the zero
  // fill supplies the terminator.
  void Add(uint32_t slot, const std::string& path) {
    slots_.push_back(slot);
    paths_.emplace_back(path.begin(), path.end());
    paths_.back().resize(KOBL_MAX_PATH + 1, '\0');
  }

  // Hands the list over the way the application does and starts the job.
  void Start(int namingMode = KOBL_NAMING_ONLY_FILENAME) {
    entries_.clear();
    for (size_t i = 0; i < slots_.size(); ++i) entries_.push_back(KoblFileEntry{slots_[i], 0, paths_[i].data()});
    KOBL_SetSkips(entries_.data(), static_cast<uint32_t>(entries_.size()), namingMode);
    // The last slot added is taken as the highest, so add slots in ascending order: 0, 2, 5 gives
    // 6 slots.
    KOBL_SetNumSlots(job_, slots_.empty() ? 0 : slots_.back() + 1);
    KOBL_SetFileList(job_, entries_.data(), static_cast<uint32_t>(entries_.size()));
    KOBL_Start(job_);
  }

  // Steps until the job ends or fails; gives the final state.
  int Finish(int maxSteps = 1000000) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < maxSteps; ++i) {
      // Checked before each step, so a finished job is not stepped again. When maxSteps runs out
      // the returned state is neither end nor error.
      const int state = KOBL_GetStat(job_);
      if (state == KOBL_STAT_END || state == KOBL_STAT_ERROR) break;
      KOBL_ExecServer();
      ++steps_;
    }
    output_ += testing::internal::GetCapturedStdout();
    return KOBL_GetStat(job_);
  }

  void Step() {
    testing::internal::CaptureStdout();
    KOBL_ExecServer();
    ++steps_;
    output_ += testing::internal::GetCapturedStdout();
  }

  // Needs a live job. Clearing job_ keeps the destructor from closing it a second time.
  void CloseAndDestroy() {
    testing::internal::CaptureStdout();
    KOBL_Close(job_);
    KOBL_Destroy(job_);
    output_ += testing::internal::GetCapturedStdout();
    job_ = nullptr;
  }

  KoblHandle* job() const { return job_; }
  const std::string& output() const { return output_; }
  int steps() const { return steps_; }
  std::string path(size_t i) const { return std::string(paths_[i].data()); }

 private:
  // max_align_t elements align the area for any ordinary type; the extra element covers the
  // remainder of the division.
  std::vector<std::max_align_t> work_;
  KoblHandle* job_ = nullptr;
  std::vector<uint32_t> slots_;
  std::vector<std::vector<char>> paths_;
  std::vector<KoblFileEntry> entries_;
  std::string output_;
  int steps_ = 0;
};

}  // namespace kobtest

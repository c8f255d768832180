// Shared by the file-device tests: a temporary folder as the root, every message recorded
// (the process-wide callback and the device table's), and polling helpers that give up
// after a deadline instead of hanging.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/byno.h"
#include "runtime/nufo.h"
#include "runtime/qelerr.h"
#include "runtime/qota.h"

namespace filestest {

// Bytes that differ at every offset of a file and from file to file.
inline std::string Pattern(int64_t size, uint32_t seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QELERR_SetCallback(&FilesTest::RecordErr, this);
    BYNO_Init();
    nuFoInit();
    nuFoAddDev("MFS", QOTA_GetDevIf, nullptr);
    nuFoAddDev("XBOX360", BYNO_GetDevIf, nullptr);
    nuFoSetDefDev("XBOX360");
    nuFoEntryErrFunc(&FilesTest::RecordNufo, this);
    // '/' separators, as the device gives names back in its messages.
    dir_ = std::filesystem::path(::testing::TempDir()).generic_string() + "qel_files_" +
           std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::create_directories(dir_);
    BYNO_SetRootPath(dir_.c_str());
  }
  void TearDown() override {
    BYNO_SetRootPath(nullptr);
    BYNO_SetGamePath(nullptr);
    BYNO_Finish();
    nuFoFinish();
    nuFoEntryErrFunc(nullptr, nullptr);
    QELERR_SetCallback(nullptr, nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    return texts_;
  }
  void ClearMessages() {
    std::lock_guard<std::mutex> guard(mutex_);
    texts_.clear();
  }

  // Repeats `step` until `done` holds; false after five seconds.
  template <typename Step, typename Done>
  static bool PollUntil(Step step, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      step();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  std::string dir_;

 private:
  static void RecordErr(void* obj, const char* text) { static_cast<FilesTest*>(obj)->Add(text); }
  static void RecordNufo(void* obj, const char* text, void*) { static_cast<FilesTest*>(obj)->Add(text); }
  void Add(const char* text) {
    std::lock_guard<std::mutex> guard(mutex_);
    texts_.emplace_back(text);
  }
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace filestest

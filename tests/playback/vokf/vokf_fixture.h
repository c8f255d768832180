// Shared by the archive reader tests: the engine's file path started by hand (engine lock,
// DQ buffers, device table with the memory and disk devices, stream readers, the archive
// reader), archives made by the linker, every message recorded, and polling that drives
// the file-system server itself and gives up after a deadline instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kob/kob_support.h"
#include "playback/qel_vokf.h"
#include "playback/vokstmf.h"
#include "playback/vokt_core.h"
#include "runtime/byno.h"
#include "runtime/dqrbf.h"
#include "runtime/hob.h"
#include "runtime/nufo.h"
#include "runtime/qelerr.h"
#include "runtime/qota.h"
#include "support/message_log.h"

namespace vokftest {

struct InsideFile {
  uint32_t slot;
  size_t size;
};

// The inside file's bytes as a read delivers them: its own, then zeros to a whole sector.
inline std::vector<uint8_t> Padded(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(bytes);
  out.resize((bytes.size() + VOKF_SECTOR - 1) / VOKF_SECTOR * VOKF_SECTOR, 0);
  return out;
}

class VokfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HOB_Init();
    qel::VoktCoreStart();
    DQRBF_Init();
    BYNO_Init();
    nuFoInit();
    nuFoAddDev("MFS", QOTA_GetDevIf, nullptr);
    nuFoAddDev("XBOX360", BYNO_GetDevIf, nullptr);
    nuFoSetDefDev("XBOX360");
    nuFoEntryErrFunc(&VokfTest::ForwardNufo, nullptr);
    BYNO_SetRootPath(scratch_.path().string().c_str());
    vokstmf_Init();
    VOKF_Init();
  }
  void TearDown() override {
    VOKF_Finish();
    vokstmf_Finish();
    for (const auto& block : blocks_) QOTA_UnregisterBlock(block.data());
    BYNO_SetRootPath(nullptr);
    BYNO_Finish();
    nuFoFinish();
    nuFoEntryErrFunc(nullptr, nullptr);
    DQRBF_Finish();
    qel::VoktCoreEnd();
    HOB_Finish();
  }

  // Links the files (each with its own pattern) into `name`; their contents by slot.
  std::vector<std::vector<uint8_t>> Link(const std::string& name, const std::vector<InsideFile>& files,
                                         uint32_t alignment = 2048) {
    std::vector<std::vector<uint8_t>> contents(files.empty() ? 0 : files.back().slot + 1);
    kobtest::JobRun run(scratch_ / name);
    for (const auto& f : files) {
      contents[f.slot] = kobtest::Pattern(f.size, static_cast<uint8_t>(f.slot * 13 + 1));
      const std::string path = scratch_ / ("in" + std::to_string(f.slot) + ".bin");
      kobtest::WriteFile(path, contents[f.slot]);
      run.Add(f.slot, path);
    }
    KOBL_SetAlignment(run.job(), alignment);
    run.Start();
    EXPECT_EQ(run.Finish(), KOBL_STAT_END) << run.output();
    run.CloseAndDestroy();
    return contents;
  }

  std::vector<uint8_t> ArchiveBytes(const std::string& name) { return kobtest::ReadFile(scratch_ / name); }

  // The bytes as a memory file: its device name for a load. The block stays registered
  // (and alive) until the test ends.
  std::string AsMemoryFile(std::vector<uint8_t> bytes) {
    blocks_.push_back(std::move(bytes));
    char name[QOTA_NAME_SIZE] = {};
    EXPECT_EQ(QOTA_RegisterBlock(blocks_.back().data(), static_cast<uint32_t>(blocks_.back().size()), name), 1);
    return std::string("MFS:") + name;
  }

  static void Serve() { vokt_exec_fssvr(nullptr); }

  // Repeats `step` until `done` holds; false after ten seconds.
  template <typename Step, typename Done>
  static bool PollUntil(Step step, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      step();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
  }

  // Drives a load to its end; the final state, or 0 when it never ended.
  int32_t FinishLoad(int32_t ptid) {
    int32_t state = 0;
    const bool ended = PollUntil(
        [&] {
          Serve();
          state = VOKF_GetPtStat(ptid);
        },
        [&] { return state != VOKF_PT_LOADING; });
    return ended ? state : 0;
  }

  int32_t Load(int32_t ptid, const std::string& name, std::vector<uint8_t>& ptinfo) {
    const int32_t started = VOKF_LoadPartitionNw(ptid, name.c_str(), nullptr, ptinfo.data());
    return started == 0 ? FinishLoad(ptid) : started;
  }

  // Waits for the handle's read to leave state 2; its state.
  int32_t WaitRead(VokfHandle* h) {
    int32_t state = VOKF_STAT_READING;
    PollUntil([&] { state = VOKF_GetStat(h); }, [&] { return state != VOKF_STAT_READING; });
    return state;
  }

  std::vector<std::string> Messages() { return log_.texts(); }
  void ClearMessages() { log_.clear(); }

  kobtest::ScratchDir scratch_;

 private:
  // The device table's messages join the process-wide ones in the one log.
  static void ForwardNufo(void*, const char* text, void*) { QELERR_Report(text); }

  qeltest::MessageLog log_;
  std::vector<std::vector<uint8_t>> blocks_;
};

}  // namespace vokftest

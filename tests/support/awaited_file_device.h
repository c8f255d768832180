// The file device with every open and every read finished before its request returns, for
// the programs that drive the engine in the deterministic framework (tests, the fuzz
// target, the sweep). Their ticks run as fast as the processor allows while the file
// device's worker takes its own time: without this a busy machine could make the engine
// play silence while a read is still on its way, and a comparison would fail by chance.
// The waits are bounded by real time, not by a count of tries, which a loaded machine can
// run through in no time.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/byno.h"
#include "runtime/nufo.h"

namespace qeltest {

struct AwaitedFileDevice {
  static constexpr const char* kName = "AWAITEDFILE";

  // Called when a request has not finished within a minute (the device hangs); the wait
  // then gives up. By default it says so and aborts.
  using TimeoutFunc = void (*)();
  static TimeoutFunc& OnTimeout() {
    static TimeoutFunc func = [] {
      std::fprintf(stderr, "the file device did not finish a request within a minute\n");
      std::abort();
    };
    return func;
  }

  // Drives the device until `done` holds.
  template <typename Done>
  static void Await(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        OnTimeout()();
        return;
      }
      std::this_thread::yield();
    }
  }

  static const NufoDevIf* Get() {
    static NufoDevIf table = [] {
      NufoDevIf t = *BYNO_GetDevIf();
      t.open = [](const char* path, void* dirInfo, int32_t mode) {
        const NufoDevIf* file = BYNO_GetDevIf();
        void* h = file->open(path, dirInfo, mode);
        if (h != nullptr) {
          Await([&] {
            file->command(nullptr, NUFO_CMD_ADVANCE);
            return file->command(h, NUFO_CMD_IS_OPEN) == 1 || file->getStat(h) == NUFO_STAT_ERROR;
          });
        }
        return h;
      };
      t.reqRead = [](void* h, int32_t sectors, void* buf) {
        const NufoDevIf* file = BYNO_GetDevIf();
        const int32_t accepted = file->reqRead(h, sectors, buf);
        if (accepted > 0) {
          Await([&] {
            file->execServer();
            return file->getStat(h) != NUFO_STAT_TRANSFERRING;
          });
        }
        return accepted;
      };
      return t;
    }();
    return &table;
  }

  // Adds the device to the device table (once per process).
  static void Register() {
    static const bool added = [] {
      nuFoAddDev(kName, &AwaitedFileDevice::Get, nullptr);
      return true;
    }();
    (void)added;
  }

  // After each file setup (which makes the plain file device the default).
  static void MakeDefault() {
    Register();
    nuFoSetDefDev(kName);
  }
};

}  // namespace qeltest

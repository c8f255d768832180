// Tiny devices for the device table's tests: every call is written to one log as text
// ("2 open a.vok 0"), so a test sees which device got a call and with what path.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/nufo.h"

namespace nufotest {

inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

struct FakeHandle {
  int device;
};

// One slot per device number, so an Id must stay within 0 to 15. Repeated opens of one device
// return the same address.
inline FakeHandle* Handles() {
  static FakeHandle handles[16];
  return handles;
}

struct ErrorRoute {
  NufoErrFunc func = nullptr;
  void* obj = nullptr;
};

inline ErrorRoute* ErrorRoutes() {
  static ErrorRoute routes[16];
  return routes;
}

inline void Note(int device, const std::string& what) { Log().push_back(std::to_string(device) + " " + what); }
inline int DeviceOf(void* h) { return static_cast<FakeHandle*>(h)->device; }

constexpr int kKeepsNameDevice = 6;  // answers command 100 with 1
constexpr int32_t kSizeHigh = 1;
// The top bit is set on purpose: joined as unsigned words, 1 and 0x80000000 give 0x180000000,
// while adding a sign-extended low word would give 0x80000000.
constexpr int32_t kSizeLow = static_cast<int32_t>(0x80000000u);

// The open slot's arguments don't say which device is called, so each Id gets its own
// instantiation.
template <int Id>
void* Open(const char* path, void*, int32_t mode) {
  Note(Id, std::string("open ") + path + " " + std::to_string(mode));
  // The call is logged before this refusal, so a failed open still leaves a line.
  if (std::strcmp(path, "missing") == 0) return nullptr;
  FakeHandle* h = &Handles()[Id];
  h->device = Id;
  // The message goes out during the open and carries the handle, which lets a test check what the
  // receiver does with it.
  if (std::strcmp(path, "report") == 0 && ErrorRoutes()[Id].func != nullptr) {
    ErrorRoutes()[Id].func(ErrorRoutes()[Id].obj, "device message", h);
  }
  return h;
}

template <int Id>
void SetErrFunc(NufoErrFunc func, void* obj) {
  ErrorRoutes()[Id] = {func, obj};
}

template <int Id>
int32_t GetFileSize(const char* name) {
  Note(Id, std::string("size ") + name);
  return 5000;
}

template <int Id>
void ExecServer() {
  Note(Id, "server");
}

template <int Id>
int32_t Command(void* h, int32_t command) {
  // A null handle addresses the device itself rather than an open file.
  if (h == nullptr) {
    if (command == NUFO_CMD_KEEP_DEVNAME) return Id == kKeepsNameDevice ? 1 : -1;
    if (command == NUFO_CMD_ADVANCE) Note(Id, "cmd500");
    return -1;
  }
  switch (command) {
    case NUFO_CMD_SIZE_HI: return kSizeHigh;
    case NUFO_CMD_SIZE_LO: return kSizeLow;
    case NUFO_CMD_IS_OPEN: return 7;
    default: return -1;
  }
}

// No Id is needed here, since the handle from Open carries its device number.
inline int32_t Close(void* h) {
  Note(DeviceOf(h), "close");
  return 0;
}
inline int32_t Seek(void* h, int32_t offset, int32_t origin) {
  Note(DeviceOf(h), "seek " + std::to_string(offset) + " " + std::to_string(origin));
  return 11;
}
inline int32_t Tell(void*) { return 12; }
inline int32_t ReqRead(void* h, int32_t sectors, void*) {
  Note(DeviceOf(h), "read " + std::to_string(sectors));
  return sectors;
}
inline int32_t GetStat(void*) { return NUFO_STAT_TRANSFERRING; }

// A device with every operation NUFO forwards.
template <int Id>
const NufoDevIf* FullDevice() {
  static const NufoDevIf dev = [] {
    NufoDevIf d{};
    d.execServer = ExecServer<Id>;
    d.setErrFunc = SetErrFunc<Id>;
    d.getFileSize = GetFileSize<Id>;
    d.open = Open<Id>;
    d.close = Close;
    d.seek = Seek;
    d.tell = Tell;
    d.reqRead = ReqRead;
    d.getStat = GetStat;
    d.command = Command<Id>;
    return d;
  }();
  return &dev;
}

// A device that can only open.
template <int Id>
const NufoDevIf* OpenOnlyDevice() {
  static const NufoDevIf dev = [] {
    // Value-initialising leaves each slot not assigned below null.
    NufoDevIf d{};
    d.open = Open<Id>;
    return d;
  }();
  return &dev;
}

// A device with no operations at all.
inline const NufoDevIf* EmptyDevice() {
  static const NufoDevIf dev{};
  return &dev;
}

}  // namespace nufotest

namespace nufotest {

// A device safe to call from two threads: it only counts.
struct Counts {
  std::atomic<int> opens{0}, reads{0}, closes{0}, servers{0}, advances{0};
};

inline Counts& CountsOf() {
  static Counts counts;
  return counts;
}

inline const NufoDevIf* CountingDevice() {
  static const NufoDevIf dev = [] {
    NufoDevIf d{};
    d.execServer = [] { CountsOf().servers.fetch_add(1); };
    d.open = [](const char*, void*, int32_t) -> void* {
      CountsOf().opens.fetch_add(1);
      // Only the address matters: it is non-null and shared by all opens.
      static int handle;
      return &handle;
    };
    d.close = [](void*) -> int32_t {
      CountsOf().closes.fetch_add(1);
      return 0;
    };
    d.reqRead = [](void*, int32_t sectors, void*) -> int32_t {
      CountsOf().reads.fetch_add(1);
      return sectors;
    };
    d.getStat = [](void*) -> int32_t { return NUFO_STAT_COMPLETE; };
    d.command = [](void* h, int32_t command) -> int32_t {
      if (h == nullptr && command == NUFO_CMD_ADVANCE) CountsOf().advances.fetch_add(1);
      return -1;
    };
    return d;
  }();
  return &dev;
}

}  // namespace nufotest

/*
 * Sends file calls to one of several registered devices, each a table of function pointers.
 * Opening splits the name at its first colon, looks up the prefix, falls back to the default
 * device, and stores the device table and the device's own handle in a pooled record. Later calls
 * check that record and forward to the device, reporting a text through the error callback when
 * the handle or the function is missing. One mutex guards the tables and is released before a
 * device or the callback runs. Devices must be added before a name can reach them, and they stay
 * registered after nuFoFinish.
 */
#include "runtime/nufo.h"

#include <cstring>
#include <mutex>

#include "runtime/nufo_name.h"
#include "runtime/qelpool.h"
#include "runtime/qelstart.h"

// Checks by size alone that no slot was added or dropped; reordering slots would not be caught.
static_assert(sizeof(NufoDevIf) == NUFO_DEVIF_SLOTS * sizeof(void (*)(void)), "the device table has 26 slots");

// A record of the handle pool. Reserved (inUse) while its device opens; a handle once the
// device handle is set.
struct NufoFile {
  bool inUse;
  const NufoDevIf* dev;
  void* devHandle;
};

namespace {

namespace msg {
constexpr const char* kAddDevName = "nuFoAddDev #1:illegal device name";
constexpr const char* kAddDevFunc = "nuFoAddDev #2:illegal I/F func name";
constexpr const char* kAddDevFull = "nuFoAddDev #3:can not add device";
constexpr const char* kSetDefName = "nuFoSetDefDev #1:illegal device name";
constexpr const char* kSetDefUnknown = "nuFoSetDefDev #2:unknown device name";
constexpr const char* kOpenName = "nuFoOpen #1:illegal file name";
constexpr const char* kOpenHandle = "nuFoOpen #3:can not allocate handle";
constexpr const char* kOpenDevice = "nuFoOpen #4:device not found";
constexpr const char* kOpenVtbl = "nuFoOpen #5:vtbl error";
constexpr const char* kOpenFailed = "nuFoOpen #6:can not open file";
constexpr const char* kCloseHandle = "nuFoClose #1:handle error";
constexpr const char* kCloseVtbl = "nuFoClose #2:vtbl error";
constexpr const char* kSeekHandle = "nuFoSeek #1:handle error";
constexpr const char* kSeekVtbl = "nuFoSeek #2:vtbl error";
constexpr const char* kTellHandle = "nuFoTell #1:handle error";
constexpr const char* kTellVtbl = "nuFoTell #2:vtbl error";
constexpr const char* kReqRdHandle = "nuFoReqRd #1:handle error";
constexpr const char* kReqRdVtbl = "nuFoReqRd #2:vtbl error";
constexpr const char* kStatHandle = "nuFoGetStat #1:handle error";
constexpr const char* kStatVtbl = "nuFoGetStat #2:vtbl error";
constexpr const char* kOpenedHandle = "nuFoIsFileOpened #1:illegal file handle";
constexpr const char* kSizeName = "nuFoGetFileSize #1:illegal file name";
constexpr const char* kSizeDevice = "nuFoGetFileSize #3:device not found";
constexpr const char* kSizeVtbl = "nuFoGetFileSize #4:vtbl error";
constexpr const char* kSize64Handle = "nuFoGetFileSizeByHndl64 #1:illegal file handle";
}  // namespace msg

constexpr int64_t kSizeUnknown = 0x7FFFFFFF;  // a device without commands cannot tell

struct Device {
  const NufoDevIf* dev;
  char name[NUFO_DEVNAME_SIZE];  // the significant part, upper case
};

// Guards the tables below; never held while a device or the error callback runs, so it
// sits below every device lock.
std::mutex g_mutex;
qel::StartCount g_starts{g_mutex};
Device g_devices[NUFO_DEV_NUM];
int g_deviceCount = 0;  // devices are never removed
char g_defaultDev[NUFO_DEVNAME_SIZE] = {};
NufoErrFunc g_errFunc = nullptr;
void* g_errObj = nullptr;
NufoFile g_files[NUFO_HANDLE_NUM];

// Copies the callback and its object out together and calls it with the mutex free. The mutex is
// not recursive, so a callback that calls back into these functions would otherwise deadlock.
void Report(const char* text) {
  NufoErrFunc func;
  void* obj;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    func = g_errFunc;
    obj = g_errObj;
  }
  if (func != nullptr) func(obj, text, nullptr);
}

// Devices report through this; their texts reach NUFO's callback as (object, text, 0).
void ForwardDeviceError(void*, const char* text, void*) { Report(text); }

// Written out rather than using toupper, whose result depends on the C locale; other characters
// pass unchanged.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Under g_mutex. An equal stored name, else the first that begins with the key; -1 when
// none (an empty key names no device).
int FindDevice(const char* key) {
  const std::size_t length = std::strlen(key);
  if (length == 0) return -1;
  // Exact matches get a full pass first. With "ABC" stored before "AB", the key "AB" finds "AB",
  // while "A" finds "ABC", the earlier entry. Keys must already be upper case, as NufoDeviceKey
  // makes them.
  for (int i = 0; i < g_deviceCount; ++i) {
    if (std::strcmp(g_devices[i].name, key) == 0) return i;
  }
  for (int i = 0; i < g_deviceCount; ++i) {
    if (std::strncmp(g_devices[i].name, key, length) == 0) return i;
  }
  return -1;
}

// The device a file name goes to and the path it is handed.
struct Route {
  const NufoDevIf* dev = nullptr;
  char devName[NUFO_DEVNAME_SIZE] = {};  // set when the name's own device prefix was found
  char path[NUFO_DEVNAME_LEN + 1 + NUFO_NAME_MAX + 1] = {};
};

// Adds the terminator that a string_view lacks. The path must be no longer than NUFO_NAME_MAX,
// which NufoSplitName has checked for both callers.
void CopyPath(std::string_view path, Route* route) {
  std::memcpy(route->path, path.data(), path.size());
  route->path[path.size()] = '\0';
}

// False when neither the named nor the default device exists.
bool ChooseDevice(const char* name, const qel::NufoNameParts& parts, Route* route) {
  {
    // The lookup and the copying of the name share one hold; the device's command is called
    // further down, after it ends.
    std::lock_guard<std::mutex> guard(g_mutex);
    const int named = parts.hasDevice ? FindDevice(parts.device) : -1;
    if (named >= 0) {
      route->dev = g_devices[named].dev;
      std::memcpy(route->devName, g_devices[named].name, sizeof route->devName);
      CopyPath(parts.path, route);
    } else {
      // An unregistered prefix is part of the file name ("take:2.vok").
      const int fallback = FindDevice(g_defaultDev);
      // Also the outcome when no default is set, since an empty key finds nothing.
      if (fallback < 0) return false;
      route->dev = g_devices[fallback].dev;
      // With no registered device "TAKE", the name "take:2.vok" goes to the default device whole,
      // colon included.
      CopyPath(parts.hasDevice ? std::string_view(name) : parts.path, route);
    }
  }
  // devName is empty for a file sent to the default device, so such a path gets no prefix.
  if (route->devName[0] != '\0' && route->dev->command != nullptr &&
      route->dev->command(nullptr, NUFO_CMD_KEEP_DEVNAME) == 1) {
    // "DEV:path"; the buffer holds the longest device name, the colon and the longest path.
    const std::size_t nameLength = std::strlen(route->devName);
    // The regions overlap, hence memmove, and the added 1 carries the terminator along. For device
    // "AB", the path "x.vok" moves up by 3 and the result is "AB:x.vok", with the stored name even
    // if a shortened one was typed.
    std::memmove(route->path + nameLength + 1, route->path, std::strlen(route->path) + 1);
    std::memcpy(route->path, route->devName, nameLength);
    route->path[nameLength] = ':';
  }
  return true;
}

// Claims the record before the device is called, so another open running meanwhile cannot pick the
// same one. With no device handle yet, CheckFile still turns it down.
NufoFile* AllocateFile() {
  std::lock_guard<std::mutex> guard(g_mutex);
  for (NufoFile& file : g_files) {
    if (!file.inUse) {
      file = {true, nullptr, nullptr};
      return &file;
    }
  }
  return nullptr;
}

void FreeFile(NufoFile* file) {
  std::lock_guard<std::mutex> guard(g_mutex);
  *file = {false, nullptr, nullptr};
}

// A checked handle: the device and its handle, read under the lock.
struct Open {
  const NufoDevIf* dev = nullptr;
  void* devHandle = nullptr;
};

// Succeeds for a record that is claimed and has its device handle set. The copy in open lets the
// caller run the device function after the mutex is released.
bool CheckFile(const NufoFile* file, Open* open) {
  std::lock_guard<std::mutex> guard(g_mutex);
  const NufoFile* record =
      qel::PoolRecord(file, g_files, [](const NufoFile& f) { return f.inUse && f.devHandle != nullptr; });
  if (record == nullptr) return false;
  *open = {record->dev, record->devHandle};
  return true;
}

// The devices in table order, copied so that none is called under the lock.
int Devices(const NufoDevIf* (&out)[NUFO_DEV_NUM]) {
  std::lock_guard<std::mutex> guard(g_mutex);
  for (int i = 0; i < g_deviceCount; ++i) out[i] = g_devices[i].dev;
  return g_deviceCount;
}

}  // namespace

namespace qel {

// Cuts the name to NUFO_DEVNAME_LEN characters, so names that differ beyond the cut mean the same
// device. out needs room for that many plus the terminator.
std::size_t NufoDeviceKey(std::string_view name, char* out) {
  const std::size_t length = name.size() < NUFO_DEVNAME_LEN ? name.size() : NUFO_DEVNAME_LEN;
  for (std::size_t i = 0; i < length; ++i) out[i] = AsciiUpper(name[i]);
  out[length] = '\0';
  return length;
}

bool NufoSplitName(const char* name, NufoNameParts* parts) {
  *parts = NufoNameParts{};
  if (name == nullptr) return false;
  // Reading stops one character past the limit, enough to tell a name that is too long from one
  // that just fits.
  const std::string_view text(name, strnlen(name, NUFO_NAME_MAX + 1));
  if (text.size() > NUFO_NAME_MAX) return false;
  const std::size_t colon = text.find(':');
  // No colon, or a drive letter: the whole text is the path.
  if (colon == std::string_view::npos || colon == 1) {
    parts->path = text;
    return true;
  }
  // "ab:x.vok" gives device "AB" and path "x.vok". A leading colon gives an empty device, which
  // matches none, so ChooseDevice uses the default with the whole name. path is a view into the
  // caller's text, which must outlive parts.
  parts->hasDevice = true;
  NufoDeviceKey(text.substr(0, colon), parts->device);
  parts->path = text.substr(colon + 1);
  return true;
}

}  // namespace qel

void nuFoInit(void) { g_starts.Start(); }

void nuFoFinish(void) {
  // The last end frees the records without calling a device's close, so files should be closed
  // first. The device table, the default name and the error callback are left as they are.
  g_starts.Finish([] {
    for (NufoFile& file : g_files) file = {false, nullptr, nullptr};
  });
}

void nuFoAddDev(const char* name, NufoDevIfFunc func, void* /*arg*/) {
  if (name == nullptr || name[0] == '\0') {
    Report(msg::kAddDevName);
    return;
  }
  if (func == nullptr) {
    Report(msg::kAddDevFunc);
    return;
  }
  // Called without the mutex. The returned table is kept by pointer and must stay valid from then
  // on.
  const NufoDevIf* dev = func();
  if (dev == nullptr) {
    Report(msg::kAddDevFunc);
    return;
  }
  char key[NUFO_DEVNAME_SIZE];
  qel::NufoDeviceKey(name, key);
  bool full = false;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    for (int i = 0; i < g_deviceCount; ++i) {
      // A repeated name is accepted silently: the new table is dropped and its setErrFunc is not
      // called.
      if (std::strcmp(g_devices[i].name, key) == 0) return;  // the first table stays
    }
    // Noted here and reported after the block, because Report takes the same mutex.
    full = g_deviceCount == NUFO_DEV_NUM;
    if (!full) {
      Device& entry = g_devices[g_deviceCount++];
      entry.dev = dev;
      std::memcpy(entry.name, key, sizeof key);
    }
  }
  if (full) {
    Report(msg::kAddDevFull);
    return;
  }
  // From here on the device's own error texts reach whichever callback is current at the time of
  // the error.
  if (dev->setErrFunc != nullptr) dev->setErrFunc(&ForwardDeviceError, nullptr);
}

void nuFoSetDefDev(const char* name) {
  if (name == nullptr) {
    Report(msg::kSetDefName);
    return;
  }
  char key[NUFO_DEVNAME_SIZE];
  qel::NufoDeviceKey(name, key);
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    // An empty name removes the default; names without a registered prefix then find no device.
    if (key[0] == '\0') {
      g_defaultDev[0] = '\0';
      return;
    }
    const int found = FindDevice(key);
    if (found >= 0) {
      // Stores the name found, not the key typed. If "A" selected "ABC", a device added later as
      // "A" does not take over the default.
      std::memcpy(g_defaultDev, g_devices[found].name, sizeof g_defaultDev);
      return;
    }
  }
  Report(msg::kSetDefUnknown);
}

int32_t nuFoGetDefDev(char* buffer) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // Copies the full array whatever the length of the name, so buffer must hold NUFO_DEVNAME_SIZE
  // bytes. A null buffer asks for the length alone.
  if (buffer != nullptr) std::memcpy(buffer, g_defaultDev, sizeof g_defaultDev);
  return static_cast<int32_t>(std::strlen(g_defaultDev));
}

void nuFoEntryErrFunc(NufoErrFunc func, void* obj) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_errFunc = func;
  g_errObj = func != nullptr ? obj : nullptr;
}

NufoFile* nuFoOpen(const char* name, void* dirInfo, int32_t mode) {
  qel::NufoNameParts parts;
  // A name such as "ab:" splits well but has an empty path, and is refused here as well.
  if (!qel::NufoSplitName(name, &parts) || parts.path.empty()) {
    Report(msg::kOpenName);
    return nullptr;
  }
  // Comes before the device's open, so a full pool cannot leave behind a device handle with no
  // record to hold it.
  NufoFile* file = AllocateFile();
  if (file == nullptr) {
    Report(msg::kOpenHandle);
    return nullptr;
  }
  Route route;
  // Each failure sets a text instead of returning, so that one place below gives the record back.
  const char* fault = nullptr;
  void* devHandle = nullptr;
  if (!ChooseDevice(name, parts, &route)) {
    fault = msg::kOpenDevice;
  } else if (route.dev->open == nullptr) {
    fault = msg::kOpenVtbl;
  } else if ((devHandle = route.dev->open(route.path, dirInfo, mode)) == nullptr) {
    fault = msg::kOpenFailed;
  }
  if (fault != nullptr) {
    // Freed before the report, so a callback that opens another file finds this record available.
    FreeFile(file);
    Report(fault);
    return nullptr;
  }
  // Setting the device handle turns the reserved record into a handle that CheckFile accepts,
  // hence under the mutex.
  std::lock_guard<std::mutex> guard(g_mutex);
  file->dev = route.dev;
  file->devHandle = devHandle;
  return file;
}

int32_t nuFoClose(NufoFile* file) {
  Open open;
  if (!CheckFile(file, &open)) {
    Report(msg::kCloseHandle);
    return -1;
  }
  int32_t result = -1;
  if (open.dev->close != nullptr) {
    result = open.dev->close(open.devHandle);
  } else {
    Report(msg::kCloseVtbl);  // nothing can ever close it: free the handle all the same
  }
  // Frees the record whatever the device's close returned, and after it, so that an open on
  // another thread cannot reuse the record while the close is still running.
  FreeFile(file);
  return result;
}

int32_t nuFoSeek(NufoFile* file, int32_t offset, int32_t origin) {
  Open open;
  if (!CheckFile(file, &open)) {
    Report(msg::kSeekHandle);
    return -1;
  }
  if (open.dev->seek == nullptr) {
    Report(msg::kSeekVtbl);
    return -1;
  }
  return open.dev->seek(open.devHandle, offset, origin);
}

int32_t nuFoTell(NufoFile* file) {
  Open open;
  if (!CheckFile(file, &open)) {
    Report(msg::kTellHandle);
    return -1;
  }
  if (open.dev->tell == nullptr) {
    Report(msg::kTellVtbl);
    return -1;
  }
  return open.dev->tell(open.devHandle);
}

int32_t nuFoReqRd(NufoFile* file, int32_t sectors, void* buf) {
  Open open;
  if (!CheckFile(file, &open)) {
    Report(msg::kReqRdHandle);
    return 0;
  }
  if (open.dev->reqRead == nullptr) {
    Report(msg::kReqRdVtbl);
    // Failures here give 0, unlike the -1 of seek, tell and close.
    return 0;
  }
  return open.dev->reqRead(open.devHandle, sectors, buf);
}

int32_t nuFoGetStat(NufoFile* file) {
  Open open;
  if (!CheckFile(file, &open)) {
    Report(msg::kStatHandle);
    return NUFO_STAT_ERROR;
  }
  if (open.dev->getStat == nullptr) {
    Report(msg::kStatVtbl);
    return NUFO_STAT_ERROR;
  }
  return open.dev->getStat(open.devHandle);
}

int32_t nuFoIsFileOpened(NufoFile* file) {
  Open open;
  if (!CheckFile(file, &open)) {
    Report(msg::kOpenedHandle);
    return 0;
  }
  // Without a command function the device cannot be asked, so a handle that passed the check
  // counts as open.
  if (open.dev->command == nullptr) return 1;
  return open.dev->command(open.devHandle, NUFO_CMD_IS_OPEN);
}

int32_t nuFoGetFileSize(const char* name) {
  qel::NufoNameParts parts;
  if (!qel::NufoSplitName(name, &parts) || parts.path.empty()) {
    Report(msg::kSizeName);
    return -1;
  }
  Route route;
  // Uses the same routing as nuFoOpen, so both reach the same device for a name, but claims no
  // record and works even with the pool full.
  if (!ChooseDevice(name, parts, &route)) {
    Report(msg::kSizeDevice);
    return -1;
  }
  if (route.dev->getFileSize == nullptr) {
    Report(msg::kSizeVtbl);
    return -1;
  }
  return route.dev->getFileSize(route.path);
}

int64_t nuFoGetFileSizeByHndl64(NufoFile* file) {
  Open open;
  if (!CheckFile(file, &open)) {
    Report(msg::kSize64Handle);
    return -1;
  }
  if (open.dev->command == nullptr) return kSizeUnknown;
  // Both words are unsigned halves of one 64-bit size.
  const auto high = static_cast<uint32_t>(open.dev->command(open.devHandle, NUFO_CMD_SIZE_HI));
  const auto low = static_cast<uint32_t>(open.dev->command(open.devHandle, NUFO_CMD_SIZE_LO));
  // The halves were made unsigned first: a low word of 0x80000000 would otherwise be sign-extended
  // over the high word. High 1 and low 0 give 4294967296.
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void nuFoExecServer(void) {
  const NufoDevIf* devices[NUFO_DEV_NUM];
  // The loop runs over a snapshot; a device added by another thread meanwhile waits for the next
  // call.
  const int count = Devices(devices);
  for (int i = 0; i < count; ++i) {
    if (devices[i]->execServer != nullptr) devices[i]->execServer();
  }
}

void nuFoExecCmdAll(void) {
  const NufoDevIf* devices[NUFO_DEV_NUM];
  const int count = Devices(devices);
  for (int i = 0; i < count; ++i) {
    // Sent with a null handle, so it addresses the device itself and not one of its open files.
    if (devices[i]->command != nullptr) devices[i]->command(nullptr, NUFO_CMD_ADVANCE);
  }
}

#include "runtime/hob.h"

#include <atomic>
#include <mutex>

#include "runtime/qelerr.h"
#include "runtime/qellock.h"
#include "runtime/qelstart.h"

namespace {

constexpr const char* kUnknownName = "Unknown";

constexpr qel::CountedLockTexts kLockTexts = {
    "E2006022405", "E2006022406",
    " : The function has been executed before initialization (or after finalization).",
    "E2005102100 : Failed to create critical section."};

// Slots are written under their type's lock; a pass reads each slot just before calling
// it, so a change to a later slot made by a running server counts in the same pass.
struct Slot {
  HobSvrFunc func = nullptr;
  void* obj = nullptr;
  const char* name = nullptr;
};

// Copied as a whole by Hooks(), so a function is not paired with the object of a different
// installation.
struct HookState {
  HobLockFunc lockFunc = nullptr;
  void* lockObj = nullptr;
  HobLockFunc unlockFunc = nullptr;
  void* unlockObj = nullptr;
  HobTasFunc tasFunc = nullptr;
};

constexpr int kLockKindGlobal = 1;

std::mutex g_startMutex;  // start count and the hook record
qel::StartCount g_starts{g_startMutex};
// One rank for all eight: a thread runs one server type at a time.
constexpr qel::PlatLockRank kTypeRank = qel::kPlatLockServerType;
qel::CountedLock g_typeLocks[HOB_SVTYPE_NUM] = {
    qel::CountedLock{kLockTexts, kTypeRank}, qel::CountedLock{kLockTexts, kTypeRank},
    qel::CountedLock{kLockTexts, kTypeRank}, qel::CountedLock{kLockTexts, kTypeRank},
    qel::CountedLock{kLockTexts, kTypeRank}, qel::CountedLock{kLockTexts, kTypeRank},
    qel::CountedLock{kLockTexts, kTypeRank}, qel::CountedLock{kLockTexts, kTypeRank}};
Slot g_slots[HOB_SVTYPE_NUM][HOB_SVR_NUM];  // kept across the start count
HookState g_hooks;  // under g_startMutex
// Touched only inside the hooked global lock: after the lock hook has returned, before the
// unlock hook is called.
int g_lockDepth = 0;
int g_lockKind = 0;  // the kind of the outermost hold
std::atomic<int32_t> g_execMode{HOB_EXECMODE_AUTO};
std::atomic<bool> g_frameworkThreads{false};

bool ValidType(int32_t svtype) { return svtype >= 0 && svtype < HOB_SVTYPE_NUM; }
bool ValidId(int32_t id) { return id >= 0 && id < HOB_SVR_NUM; }

// Returns a copy so that the hooks run with g_startMutex released; a hook that calls a HOB_Set
// function would otherwise deadlock on it.
HookState Hooks() {
  std::lock_guard<std::mutex> guard(g_startMutex);
  return g_hooks;
}

// Table changes take the type's lock first and the global lock inside it: the global lock
// ranks with the file devices (the memory-file device takes it inside a server pass),
// below the type locks.
class TableChange {
 public:
  // The member is built before the body runs, which gives the order type lock, then global lock.
  explicit TableChange(int32_t svtype) : type_(g_typeLocks[svtype]) { hob_lock(); }
  // The body runs before type_ is destroyed, so the global lock is released first, the reverse of
  // taking.
  ~TableChange() { hob_unlock(); }
  TableChange(const TableChange&) = delete;
  TableChange& operator=(const TableChange&) = delete;

 private:
  qel::CountedLock::Guard type_;
};

// Call with a TableChange alive for svtype. The name is kept as a pointer, so its text must last
// as long as the registration.
void Store(int32_t svtype, int32_t id, HobSvrFunc func, void* obj, const char* name) {
  g_slots[svtype][id] = {func, obj, name != nullptr ? name : kUnknownName};
}

}  // namespace

void HOB_Init(void) {
  g_starts.Start([] {
    g_hooks = HookState{};
    g_lockDepth = 0;
    g_lockKind = 0;
    g_execMode.store(HOB_EXECMODE_AUTO);
  });
  // Outside the first-start callback: the locks are started on each HOB_Init and ended on each
  // counted HOB_Finish.
  for (auto& lock : g_typeLocks) lock.Start();
}

void HOB_Finish(void) {
  const bool counted = g_starts.Finish([] {
    g_hooks = HookState{};
    g_execMode.store(HOB_EXECMODE_AUTO);
  });
  // A finish the start count refuses leaves the locks alone; ending them would upset their own
  // counts.
  if (!counted) return;
  for (auto& lock : g_typeLocks) lock.End();
}

int32_t HOB_SetCbSvr(int32_t svtype, HobSvrFunc func, void* obj, const char* name) {
  if (!ValidType(svtype)) {
    QELERR_ReportCopy("1071205:HOB_SetCbSvrId:illegal svtype");
    return -1;
  }
  // Held over both the search and the store, so two threads cannot be given the same slot.
  TableChange change(svtype);
  for (int32_t id = 0; id < HOB_SVR_NUM; ++id) {
    if (g_slots[svtype][id].func == nullptr) {
      Store(svtype, id, func, obj, name);
      return id;
    }
  }
  QELERR_ReportCopy("1051001:HOB_SetCbSvr:too many server function");
  return -1;
}

void HOB_SetCbSvrId(int32_t svtype, int32_t id, HobSvrFunc func, void* obj, const char* name) {
  if (!ValidId(id)) {
    QELERR_ReportCopy("1071201:HOB_SetCbSvrId:illegal id");
    return;
  }
  if (!ValidType(svtype)) {
    QELERR_ReportCopy("1071202:HOB_SetCbSvrId:illegal svtype");
    return;
  }
  TableChange change(svtype);
  if (g_slots[svtype][id].func != nullptr) QELERR_ReportCopy("2100801:HOB_SetCbSvrId:over write callback function.");
  Store(svtype, id, func, obj, name);
}

void HOB_DelCbSvr(int32_t svtype, int32_t id) {
  if (!ValidId(id)) {
    QELERR_ReportCopy("1051002:HOB_DelCbSvr:illegal id");
    return;
  }
  if (!ValidType(svtype)) {
    QELERR_ReportCopy("1071206:HOB_SetCbSvrId:illegal svtype");
    return;
  }
  // Waits for a pass running on another thread, so after the return that thread is no longer
  // inside this server and its object can be released.
  TableChange change(svtype);
  g_slots[svtype][id] = Slot{};
}

const char* HOB_GetSvrName(int32_t svtype, int32_t id) {
  if (!ValidType(svtype) || !ValidId(id)) return nullptr;
  qel::CountedLock::Guard hold(g_typeLocks[svtype]);
  const Slot& slot = g_slots[svtype][id];
  return slot.func != nullptr ? slot.name : nullptr;
}

int32_t HOB_ExecSvr(int32_t svtype) {
  if (!ValidType(svtype)) {
    QELERR_ReportCopy("E2005102101 : hob_enterCriticalSection : Invalid parameter. :Sint32 svtype");
    return 0;
  }
  qel::CountedLock::Guard pass(g_typeLocks[svtype]);
  int32_t total = 0;
  for (int32_t id = 0; id < HOB_SVR_NUM; ++id) {
    // Works on a copy, so a server that deletes its own slot does not disturb the call in
    // progress.
    const Slot slot = g_slots[svtype][id];
    // Results are ORed as bits: servers returning 1, 0 and 4 make the pass return 5.
    if (slot.func != nullptr) total |= slot.func(slot.obj);
  }
  return total;
}

int32_t HOB_ExecSvr0(void) { return HOB_ExecSvr(0); }
int32_t HOB_ExecSvr1(void) { return HOB_ExecSvr(1); }
int32_t HOB_ExecSvr2(void) { return HOB_ExecSvr(2); }
int32_t HOB_ExecSvr3(void) { return HOB_ExecSvr(3); }
int32_t HOB_ExecSvr4(void) { return HOB_ExecSvr(4); }
int32_t HOB_ExecSvr5(void) { return HOB_ExecSvr(5); }
int32_t HOB_ExecSvr6(void) { return HOB_ExecSvr(6); }
int32_t HOB_ExecSvr7(void) { return HOB_ExecSvr(7); }

void HOB_SetExecMode(int32_t mode) { g_execMode.store(mode); }

void HOB_SetFrameworkThreads(int32_t running) { g_frameworkThreads.store(running != 0); }

int32_t HOB_ExecAll(void) {
  int32_t mode = g_execMode.load();
  // Resolved afresh at each call, so a change by HOB_SetFrameworkThreads takes effect on the next
  // one.
  if (mode == HOB_EXECMODE_AUTO) mode = g_frameworkThreads.load() ? HOB_EXECMODE_MAIN : HOB_EXECMODE_ALL;
  switch (mode) {
    case HOB_EXECMODE_ALL:
      for (int32_t svtype = 0; svtype < HOB_SVTYPE_NUM; ++svtype) HOB_ExecSvr(svtype);
      break;
    case HOB_EXECMODE_MAIN:
      HOB_ExecSvr(5);
      break;
    case HOB_EXECMODE_IDLE:
      HOB_ExecSvr(6);
      HOB_ExecSvr(7);
      break;
    // HOB_SetExecMode stores its value unchecked; a mode with no case here runs nothing.
    default:
      break;
  }
  return 0;
}

void HOB_SetLockFunc(HobLockFunc func, void* obj) {
  std::lock_guard<std::mutex> guard(g_startMutex);
  g_hooks.lockFunc = func;
  g_hooks.lockObj = obj;
}

void HOB_SetUnlockFunc(HobLockFunc func, void* obj) {
  std::lock_guard<std::mutex> guard(g_startMutex);
  g_hooks.unlockFunc = func;
  g_hooks.unlockObj = obj;
}

void hob_lock(void) {
  const HookState hooks = Hooks();
  if (hooks.lockFunc == nullptr) return;
  hooks.lockFunc(hooks.lockObj);
  // The outermost hold records the kind; a nested one just raises the depth.
  if (g_lockDepth++ == 0) g_lockKind = kLockKindGlobal;
}

void hob_unlock(void) {
  const HookState hooks = Hooks();
  if (hooks.unlockFunc == nullptr) return;
  // Two locks and two unlocks take the depth 2, 1, 0, and the kind is cleared at 0. The test for a
  // positive depth keeps the count from going negative when an unlock hook is installed without a
  // lock hook.
  if (g_lockDepth > 0 && --g_lockDepth == 0) {
    if (g_lockKind != kLockKindGlobal) {
      QELERR_ReportFmt("2103102:HOB:hob_unlock:lock type miss match.(type org=%d, type now=%d)", g_lockKind,
                       kLockKindGlobal);
    }
    g_lockKind = 0;
  }
  // Comes last, because the depth and kind above are plain integers that the hooked lock protects.
  hooks.unlockFunc(hooks.unlockObj);
}

int32_t HOB_SetTasFunc(HobTasFunc func) {
  std::lock_guard<std::mutex> guard(g_startMutex);
  // The first hook stays until the start count's first start or last end clears the record.
  if (g_hooks.tasFunc != nullptr) return 0;
  g_hooks.tasFunc = func;
  return 1;
}

int32_t HOB_TestAndSet(int32_t* flag) {
  const HobTasFunc tas = Hooks().tasFunc;
  // An installed hook replaces the whole operation, the global lock included.
  if (tas != nullptr) return tas(flag);
  // Without a hook the global lock may be a no-op, so the exchange itself is atomic: two
  // threads can never both take the flag.
  hob_lock();
  // A flag of 0 becomes 1 and the caller gets 1; the next caller reads back 1 and gets 0. The flag
  // must have the alignment that std::atomic_ref requires.
  const int32_t old = std::atomic_ref<int32_t>(*flag).exchange(1);
  hob_unlock();
  return old != 1 ? 1 : 0;
}

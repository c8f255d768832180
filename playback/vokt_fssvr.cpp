// The engine's file-system server: the device table and the readers, under the engine lock.
#include <atomic>

#include "playback/qel_vokf.h"
#include "playback/vokstmf.h"
#include "playback/vokt_core.h"
#include "runtime/hob.h"
#include "runtime/nufo.h"

namespace {

// Taken inside the engine lock, so it only ever refuses a call nested in a pass of this
// very thread (a wait inside a callback); other threads simply wait for the lock.
int32_t g_inside = 0;

}  // namespace

extern "C" int32_t vokt_exec_fssvr(void*) {
  qel::VoktGuard guard;
  if (HOB_TestAndSet(&g_inside) == 0) return 0;
  nuFoExecServer();
  vokstmf_ExecServer();
  VOKF_ExecServer();
  vokstmf_ExecServer();
  nuFoExecServer();
  nuFoExecCmdAll();
  std::atomic_ref<int32_t>(g_inside).store(0);
  return 0;
}

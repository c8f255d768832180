#include "runtime/nufo.h"

static_assert(sizeof(NufoDevIf) == NUFO_DEVIF_SLOTS * sizeof(void (*)(void)), "26 slots");

// Placeholder bodies; the device table follows.
void nuFoInit(void) {}
void nuFoFinish(void) {}
void nuFoAddDev(const char*, NufoDevIfFunc, void*) {}
void nuFoSetDefDev(const char*) {}
int32_t nuFoGetDefDev(char* buffer) {
  if (buffer != nullptr) buffer[0] = '\0';
  return 0;
}
void nuFoEntryErrFunc(NufoErrFunc, void*) {}
NufoFile* nuFoOpen(const char*, void*, int32_t) { return nullptr; }
int32_t nuFoClose(NufoFile*) { return -1; }
int32_t nuFoSeek(NufoFile*, int32_t, int32_t) { return -1; }
int32_t nuFoTell(NufoFile*) { return -1; }
int32_t nuFoReqRd(NufoFile*, int32_t, void*) { return 0; }
int32_t nuFoGetStat(NufoFile*) { return NUFO_STAT_ERROR; }
int32_t nuFoIsFileOpened(NufoFile*) { return 0; }
int32_t nuFoGetFileSize(const char*) { return -1; }
int64_t nuFoGetFileSizeByHndl64(NufoFile*) { return -1; }
void nuFoExecServer(void) {}
void nuFoExecCmdAll(void) {}

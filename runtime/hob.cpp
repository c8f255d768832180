#include "runtime/hob.h"

// Placeholder bodies; the manager follows.
void HOB_Init(void) {}
void HOB_Finish(void) {}
int32_t HOB_SetCbSvr(int32_t, HobSvrFunc, void*, const char*) { return -1; }
void HOB_SetCbSvrId(int32_t, int32_t, HobSvrFunc, void*, const char*) {}
void HOB_DelCbSvr(int32_t, int32_t) {}
const char* HOB_GetSvrName(int32_t, int32_t) { return nullptr; }
int32_t HOB_ExecSvr(int32_t) { return 0; }
int32_t HOB_ExecSvr0(void) { return HOB_ExecSvr(0); }
int32_t HOB_ExecSvr1(void) { return HOB_ExecSvr(1); }
int32_t HOB_ExecSvr2(void) { return HOB_ExecSvr(2); }
int32_t HOB_ExecSvr3(void) { return HOB_ExecSvr(3); }
int32_t HOB_ExecSvr4(void) { return HOB_ExecSvr(4); }
int32_t HOB_ExecSvr5(void) { return HOB_ExecSvr(5); }
int32_t HOB_ExecSvr6(void) { return HOB_ExecSvr(6); }
int32_t HOB_ExecSvr7(void) { return HOB_ExecSvr(7); }
void HOB_SetExecMode(int32_t) {}
void HOB_SetFrameworkThreads(int32_t) {}
int32_t HOB_ExecAll(void) { return 0; }
void HOB_SetLockFunc(HobLockFunc, void*) {}
void HOB_SetUnlockFunc(HobLockFunc, void*) {}
void hob_lock(void) {}
void hob_unlock(void) {}
int32_t HOB_SetTasFunc(HobTasFunc) { return 0; }
int32_t HOB_TestAndSet(int32_t*) { return 0; }

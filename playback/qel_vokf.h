// VOKF: the KOB archive partition reader. Loading a partition reads the archive's header
// sector by sector (as the caller polls) into a compact table in the caller's memory: the
// inside files' lengths in sectors. An inside file is then named by partition ID and file
// ID; the reader tells its sector range, opens it and reads its sectors into a caller
// buffer. Every read goes through the stream reader and the device table, so the work is
// done in the engine's file-system server; callers poll.
//
// Inside files are taken to be consecutive and aligned to 2048 bytes (the linker's
// default). A header whose stored offsets disagree with that placement is refused at load,
// and every range is cut at the archive file's end, so no read leaves the archive.
//
// Threads: every operation takes the engine lock (after the server type's lock, before
// the device, DQ and stream reader locks). Needs the engine core, the stream reader,
// DQRBF and the device table started.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

extern "C" {

#define VOKF_PTID_NUM 256   // partition IDs 0..255
#define VOKF_HANDLE_NUM 16  // reader handles
#define VOKF_SECTOR 2048    // bytes per sector
#define VOKF_NAME_SIZE 256  // archive file name, terminator included
#define VOKF_MAX_READ 512   // largest read of the stream reader, in sectors
#define VOKF_MAX_FILES 65535

// Bytes of partition information for n inside files, in the compact form this reader
// builds (lengths kept in sectors).
#define VOKF_CALC_PTINFO_SIZE(n) ((((n) / 2) + 71) * 4)
// Bytes of the full form that keeps 32-bit byte lengths (never loaded by this reader).
#define VOKF_CALC_PTINFO_FMGL_SIZE(n) ((n)*4 + 288)

// Partition information (VokfPtInfo) in the caller's memory: raw bytes, little-endian
// fields at these byte offsets, no alignment asked of the memory.
#define VOKF_PTINFO_RESERVED 0  // u32, 0
#define VOKF_PTINFO_SIZE 4      // u32, bytes of this record (VOKF_CALC_PTINFO_SIZE(N))
#define VOKF_PTINFO_NFILE 8     // u32, number of inside files N
#define VOKF_PTINFO_NFILE16 12  // u16, N again
#define VOKF_PTINFO_KIND 14     // u8, 0: lengths in sectors
#define VOKF_PTINFO_FNAME 15    // archive file name, VOKF_NAME_SIZE bytes, terminated
#define VOKF_PTINFO_DIRINFO \
  272                            // u32 slot, 0: a pointer may not fit, so the reader
                                 // keeps the directory information by partition ID
#define VOKF_PTINFO_ARCSCT 276   // u32, first sector of the archive inside its file
#define VOKF_PTINFO_TOPSCT 280   // u16, first sector of inside file 0
#define VOKF_PTINFO_LENGTHS 282  // N x u16, each inside file's length in sectors
#define VOKF_PTINFO_CLEAR 284    // bytes cleared when a load starts

// The record's own type, for callers that like a name for the memory.
typedef struct VokfPtInfo VokfPtInfo;

// Partition load states (VOKF_GetPtStat).
enum {
  VOKF_PT_IDLE = 1,
  VOKF_PT_LOADING = 2,
  VOKF_PT_LOADED = 3,
  VOKF_PT_ERROR = 4,
};

// Reader handle states (VOKF_GetStat).
enum {
  VOKF_STAT_STOP = 1,
  VOKF_STAT_READING = 2,
  VOKF_STAT_READEND = 3,
  VOKF_STAT_ERROR = 4,
};

typedef struct VokfHandle VokfHandle;

// Setup thread, after the engine core has started. Counted start and end. The first start
// clears the handles, the partition table and the load state; the last end closes every
// handle.
QEL_API void VOKF_Init(void);
QEL_API void VOKF_Finish(void);

// Any thread (engine lock), as are all the operations below but the server.
// Starts loading partition `ptid` (0..255) from the archive `fname` into `ptinfo`, which
// must hold VOKF_CALC_PTINFO_SIZE(65535) bytes unless the caller knows N. 0 when the load
// has begun (poll VOKF_GetPtStat); -1 while another load runs or when the archive cannot
// be opened; -3 for a bad ID or null memory. One load at a time per process.
QEL_API int32_t VOKF_LoadPartitionNw(int32_t ptid, const char* fname, void* dirInfo, void* ptinfo);
// Advances the load by at most one header sector; the load state (VOKF_PT_*), or -3 when
// `ptid` is not the partition being (or last) loaded.
QEL_API int32_t VOKF_GetPtStat(int32_t ptid);

// Sector range of inside file `flid` of loaded partition `ptid`: the archive's name
// (VOKF_NAME_SIZE bytes), its directory information, the first sector inside the archive
// file and the length in sectors, both cut at the archive's end. 0, or -3 with name "",
// directory 0, first sector -1 and length -1. Any output may be null.
QEL_API int32_t VOKF_GetFnameRange(int32_t ptid, int32_t flid, char* fname, void** dirInfo, int32_t* firstSector,
                                   int32_t* numSectors);

// A reader handle over inside file `flid` of loaded partition `ptid`, or null.
QEL_API VokfHandle* VOKF_Open(int32_t ptid, int32_t flid);
// Starts reading `nsct` sectors from the handle's position into `buf` (nsct x 2048 bytes).
// The number of sectors being read; 0 while a read runs or at the file's end (state 3);
// -1 after a failure, -2 when no DQ buffer is left, -3 for a bad argument.
QEL_API int32_t VOKF_ReadNw32(VokfHandle* vokf, int32_t nsct, void* buf);
// Ends a running read and returns the position in sectors (sectors delivered by completed
// reads); -3 for a bad handle. The request in flight, which writes into the caller's
// buffer, is waited for outside the engine lock; a caller inside the lock does not wait,
// and the request comes home into the buffer later.
QEL_API int32_t VOKF_Stop(VokfHandle* vokf);
// Runs the file-system server once, then gives the handle's state (VOKF_STAT_*), or -3.
QEL_API int32_t VOKF_GetStat(VokfHandle* vokf);
// Closes the handle at once, waiting for nothing but the file device's own close: an open
// still on its way is given up, and a request in flight into the caller's buffer is ended
// by the device's close (one 128 KiB block at most), so the buffer may go once this
// returns.
QEL_API void VOKF_Close(VokfHandle* vokf);
// As VOKF_Close for every handle (the load's own reader included).
QEL_API void VOKF_CloseAll(void);

// File-system server thread (inside vokt_exec_fssvr): advances every handle.
QEL_API void VOKF_ExecServer(void);

}  // extern "C"

// NUFO, the device table: named devices (each a table of file operations) and a pool of
// open-file handles that remember their device. A file name may start with a device name
// and a colon ("MFS:1F000000.800"); without one the default device gets the name.
//
// NUFO does no I/O: each call checks its handle and forwards to the device. Transfers are
// requests; the caller polls the status while the device's server completes them.
//
// Device names are significant to 11 characters: a longer name is cut to its first 11
// when it is registered and when it is looked up, so the long name keeps finding its
// device, and two names that agree in their first 11 characters name one device.
// Lookup takes a stored name equal to the wanted one, else the first (in registration
// order) that begins with it: "XBOX" finds "XBOX360".
//
// Name splitting: "DEV:path" names device DEV (upper-cased) with path "path"; a colon
// after exactly one character is a drive letter ("C:\x": no device, the whole text is the
// path); no colon: no device. A device part that names no registered device (":x",
// "take:2.vok") falls back to the default device with the whole text as its path, so a
// POSIX file name with a colon still opens. WATCHOUT: a device part that is the start of
// a registered name is that device ("mf:x" goes to "MFS" with path "x").
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NUFO_DEV_NUM 32       // device table entries
#define NUFO_DEVNAME_LEN 11   // significant characters of a device name
#define NUFO_DEVNAME_SIZE 12  // with the terminator (nuFoGetDefDev's buffer)
#define NUFO_HANDLE_NUM 80    // open files
#define NUFO_NAME_MAX 297     // longest file name text accepted

// Positions, lengths and request sizes at the device interface are sectors of 2048 bytes.
#define NUFO_SECTOR_SIZE 2048

// Open modes.
#define NUFO_MODE_READ 0
#define NUFO_MODE_WRITE 1

// Seek origins.
#define NUFO_SEEK_SET 0
#define NUFO_SEEK_CUR 1
#define NUFO_SEEK_END 2

// Device status.
#define NUFO_STAT_IDLE 0
#define NUFO_STAT_COMPLETE 1
#define NUFO_STAT_TRANSFERRING 2
#define NUFO_STAT_ERROR 3

// Command numbers (slot 24). Each device says which it answers; -1 means unknown.
#define NUFO_CMD_KEEP_DEVNAME 100   // no handle: 1 = hand the path over as "DEV:path"
#define NUFO_CMD_XFER_HI 200        // bytes moved by the last request, high word
#define NUFO_CMD_XFER_LO 201        //   low word
#define NUFO_CMD_NAMEDSIZE_HI 202   // data = file name: its size, high word
#define NUFO_CMD_NAMEDSIZE_LO 203   //   low word
#define NUFO_CMD_SIZE 300           // file size in bytes, low word
#define NUFO_CMD_SIZE_HI 301        // file size, high word
#define NUFO_CMD_SIZE_LO 302        // file size, low word
#define NUFO_CMD_ADVANCE 500        // no handle: advance the device's queued work
#define NUFO_CMD_STOP 501           // ask the handle to stop its transfer
#define NUFO_CMD_IS_OPEN 600        // nonzero when the handle's file is open
#define NUFO_CMD_UNKNOWN (-1)       // the answer to a command a device does not know

// Error callback: (object, text, handle). NUFO calls its own with handle 0; a device
// calls the one set through slot 1 with its handle (or 0). Runs on the thread of the
// failing call (the engine's file-system server: under the engine lock), with no lock of
// NUFO held; a device may hold its own lock, so the callback takes none of the engine's.
typedef void (*NufoErrFunc)(void* obj, const char* text, void* handle);

// A device's operation table: 26 slots in this order; any slot may be null when the
// device lacks the operation. Device handles are the device's own pointers.
typedef struct NufoDevIf {
  void (*execServer)(void);                                 // 0: advance pending transfers
  void (*setErrFunc)(NufoErrFunc func, void* obj);          // 1
  int32_t (*getFileSize)(const char* name);                 // 2: bytes (32-bit)
  void (*reserved3)(void);                                  // 3
  void* (*open)(const char* path, void* dirInfo, int32_t mode);  // 4: device handle or null
  int32_t (*close)(void* h);                                // 5
  int32_t (*seek)(void* h, int32_t offset, int32_t origin);  // 6: new position, sectors
  int32_t (*tell)(void* h);                                 // 7: position, sectors
  int32_t (*reqRead)(void* h, int32_t sectors, void* buf);  // 8: sectors accepted
  int32_t (*reqWrite)(void* h, int32_t sectors, const void* buf);  // 9: sectors accepted
  void (*stopTransfer)(void* h);                            // 10
  int32_t (*getStat)(void* h);                              // 11: NUFO_STAT_*
  int32_t (*getSectorLength)(void* h);                      // 12: bytes per sector
  void (*setSectorLength)(void* h, int32_t bytes);          // 13
  int32_t (*getTransferred)(void* h);                       // 14: bytes of the last request
  void (*reserved15)(void);                                 // 15
  int32_t (*fileExists)(const char* name);                  // 16: 1 for an existing file
  void (*reserved17)(void);                                 // 17
  void (*reserved18)(void);                                 // 18
  void (*reserved19)(void);                                 // 19
  void (*reserved20)(void);                                 // 20
  void (*reserved21)(void);                                 // 21
  void (*reserved22)(void);                                 // 22
  void (*reserved23)(void);                                 // 23
  int32_t (*command)(void* handleOrData, int32_t command);  // 24: NUFO_CMD_*; -1 unknown
  void (*reserved25)(void);                                 // 25
} NufoDevIf;

#define NUFO_DEVIF_SLOTS 26

// Returns a device's operation table (which must outlive the process's use of NUFO).
// Runs on the thread that adds the device, with no lock held.
typedef const NufoDevIf* (*NufoDevIfFunc)(void);

typedef struct NufoFile NufoFile;  // an open file: a record of NUFO's handle pool

// Any thread. Counted start and end; the last end forgets every handle in use, and each
// device lets go of its own files when it ends. Devices, the default device and the error
// callback stay for the life of the process.
QEL_API void nuFoInit(void);
QEL_API void nuFoFinish(void);

// Setup thread. Registers a device under its upper-cased name and gives it NUFO's error
// forwarder; a name already registered keeps its first table. arg is ignored.
QEL_API void nuFoAddDev(const char* name, NufoDevIfFunc func, void* arg);
// Setup thread. A registered name (or the start of one); "" clears the default.
QEL_API void nuFoSetDefDev(const char* name);
// Any thread. Copies the default device's name (NUFO_DEVNAME_SIZE bytes); its length.
QEL_API int32_t nuFoGetDefDev(char* buffer);
// Setup thread. A null func silences NUFO and clears obj.
QEL_API void nuFoEntryErrFunc(NufoErrFunc func, void* obj);

// Engine thread (under the engine lock). Handle or null.
QEL_API NufoFile* nuFoOpen(const char* name, void* dirInfo, int32_t mode);
// Engine thread. The device's result; -1 for a bad handle.
QEL_API int32_t nuFoClose(NufoFile* file);
// Engine thread. New position in sectors; -1 for a bad handle.
QEL_API int32_t nuFoSeek(NufoFile* file, int32_t offset, int32_t origin);
// Any thread. Position in sectors; -1 for a bad handle.
QEL_API int32_t nuFoTell(NufoFile* file);
// Any thread. Sectors accepted; 0 for a bad handle.
QEL_API int32_t nuFoReqRd(NufoFile* file, int32_t sectors, void* buf);
// Any thread. NUFO_STAT_*; NUFO_STAT_ERROR for a bad handle.
QEL_API int32_t nuFoGetStat(NufoFile* file);
// Any thread. The device's command 600; 1 when the device has no command slot; 0 for a
// bad handle.
QEL_API int32_t nuFoIsFileOpened(NufoFile* file);
// Any thread. Size in bytes of the named file; -1 when no device can tell.
QEL_API int32_t nuFoGetFileSize(const char* name);
// Any thread. (command 301) * 2^32 + (command 302); 0x7FFFFFFF when the device has no
// command slot; -1 for a bad handle.
QEL_API int64_t nuFoGetFileSizeByHndl64(NufoFile* file);

// File-system server thread. Slot 0 of every device, in table order.
QEL_API void nuFoExecServer(void);
// File-system server thread. Command 500 to every device, in table order.
QEL_API void nuFoExecCmdAll(void);

#ifdef __cplusplus
}
#endif

// QOTA: the memory-file device, registered in the device table as "MFS". A block of the
// program's memory reads as a file through the same device calls as a file on disk.
//
// A memory file's name is "ID.SIZE" in hexadecimal: the identifier the block got when the
// program registered it, one separator character, and the size in bytes to read (at most
// the block's). Only registered blocks open, and reads stay inside them, so a name can
// never read memory the program did not hand over. Identifiers are never reused: a name
// kept after its block was unregistered opens nothing.
//
// Reads complete inside the request call (a memory copy) but keep the request-and-poll
// shape of the device interface. Handle changes run inside the server manager's global
// lock.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"
#include "runtime/nufo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QOTA_HANDLE_MAX 80
#define QOTA_BLOCK_MAX 32
#define QOTA_NAME_MAX 17   // characters of a memory-file name
#define QOTA_NAME_SIZE 18  // with the terminator

// Any thread. The operation table for nuFoAddDev.
QEL_API const NufoDevIf* QOTA_GetDevIf(void);

// Any thread. Registers `sizeInBytes` bytes at `address` and writes the block's name
// (QOTA_NAME_SIZE bytes) into `name`, "MFS:" not included. 1, or 0 when an argument is
// null, the size is 0 or all QOTA_BLOCK_MAX blocks are registered.
QEL_API int32_t QOTA_RegisterBlock(const void* address, uint32_t sizeInBytes, char* name);
// Any thread. Forgets the block of that start address: names of it no longer open, and
// handles still open on it read nothing more (their requests fail). The caller frees the
// memory only after this returns and no read of it is running. 1, or 0 when the address
// is not registered.
QEL_API int32_t QOTA_UnregisterBlock(const void* address);

// Splits a memory-file name into identifier and size: hexadecimal digits, one separator
// of any kind, hexadecimal digits (as strtoul reads them). 0 for a null name or one over
// QOTA_NAME_MAX characters (which the open reports), else 1. Exposed for tests.
QEL_API int32_t QOTA_ParseName(const char* name, uint64_t* id, uint64_t* sizeInBytes);

#ifdef __cplusplus
}
#endif

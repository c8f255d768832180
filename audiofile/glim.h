// GLIM: buffered sequential file access for the wave library, through one replaceable,
// process-wide table of file operations. The default table reads ahead and writes behind
// in 1 MB pieces on a worker thread.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The file operations. `file` is whatever the table's open or create returned.
typedef struct GlimFileOps {
  void* (*openRead)(const char* path);    // null on failure
  void* (*createWrite)(const char* path);  // always replaces; null on failure
  int32_t (*close)(void* file);            // 0, or -1
  int32_t (*read)(void* file, void* buffer, int32_t bytes);          // bytes read, -1 error
  int32_t (*write)(void* file, const void* buffer, int32_t bytes);   // bytes written, -1
  int64_t (*seek)(void* file, int64_t offset, int32_t origin);       // new position, -1
  int64_t (*tell)(void* file);                                       // position, -1
  int64_t (*size)(void* file);                                       // bytes, -1
} GlimFileOps;

#define GLIM_SEEK_SET 0
#define GLIM_SEEK_CUR 1
#define GLIM_SEEK_END 2

// Codes handed to the GLIM error callback.
#define GLIM_ERR_ARGUMENT (-1)
#define GLIM_ERR_NO_TABLE (-2)
#define GLIM_ERR_NO_MEMORY (-21)
#define GLIM_ERR_OPEN (-22)
#define GLIM_ERR_FILE_QUERY (-10002)

// The error callback receives "GLIM", a code above and the value given at registration.
// Runs on the thread of the failing call, with no lock held.
typedef void (*GlimErrFunc)(const char* module, int32_t code, void* value);

typedef struct GlimFile GlimFile;

// Before any file is open. A null table restores the default one.
QEL_API void GLIM_SetFileOps(const GlimFileOps* ops);
QEL_API const GlimFileOps* GLIM_GetFileOps(void);
QEL_API const GlimFileOps* GLIM_GetDefaultFileOps(void);
// Before any file is open. A null func silences the callback.
QEL_API void GLIM_SetErrCallback(GlimErrFunc func, void* value);

// One thread per file: the owner of the file calls everything below.
QEL_API GlimFile* GLIM_OpenRead(const char* path);
QEL_API GlimFile* GLIM_CreateWrite(const char* path);
QEL_API int32_t GLIM_Close(GlimFile* file);
// Closes a file being written without keeping it: with the default table a file it would
// replace stays as it was (another table's file is simply closed). 0, or -1.
QEL_API int32_t GLIM_Discard(GlimFile* file);
QEL_API int32_t GLIM_Read(GlimFile* file, void* buffer, int32_t bytes);
QEL_API int32_t GLIM_Write(GlimFile* file, const void* buffer, int32_t bytes);
QEL_API int64_t GLIM_Seek(GlimFile* file, int64_t offset, int32_t origin);
QEL_API int64_t GLIM_Tell(GlimFile* file);
QEL_API int64_t GLIM_Size(GlimFile* file);

// Reports through the GLIM callback (for file tables outside this library).
QEL_API void GLIM_ReportError(int32_t code);

#ifdef __cplusplus
}
#endif

/* QELB: the buffer API. Whole streams and files held in memory, for tools that are not
 * built on the playback engine (level editors, asset pipelines):
 *   - decode a VOK or VEM stream to interleaved 16-bit PCM, with its loop points;
 *   - encode 16-bit PCM to a VOK stream, byte for byte what the encoder tool writes;
 *   - open a KOB archive (a file or bytes in memory), list its slots, copy a slot's bytes;
 *   - read a VUN file's track, phrase and song tables.
 *
 * Memory: the caller owns every output. Each output has a size query that gives the exact
 * size a call needs (QELB_ReadStreamInfo, QELB_GetEncodedSize, QELB_KobGetEntry); a call
 * given less room writes nothing and returns QELB_ERROR_BUFFER_SMALL. The library
 * allocates nothing.
 *
 * Results: every function that can fail returns a QelbResult; QELB_ResultText gives its
 * fixed English text.
 *
 * Start and end: QELB_Init before the first call, QELB_Finish after the last; both are
 * counted, so several users in one process may each start and end it. The buffer API
 * starts and ends (counted) the libraries it works through, so a program may also use
 * those libraries directly, before, during and after. Process-wide settings of the
 * stream decoder (VOKDQD_SetMonoOutput, VOKDQD_SetDefaultKeyString) apply here too.
 *
 * Threads: any thread may call any function, and calls on several threads may run at
 * once (each uses only its own arguments and its thread's work buffers, less than 100 KB
 * kept per thread). One QelbKob may be read from several threads at once; it is opened and
 * closed by one.
 *
 * Plain C (C99) and C++. */
#ifndef QELAUDIO_BUFFER_H
#define QELAUDIO_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QelbResult {
  QELB_OK = 0,
  QELB_ERROR_NOT_STARTED = 1,  /* no QELB_Init before the call */
  QELB_ERROR_ARGUMENT = 2,     /* a null pointer or a value outside its range */
  QELB_ERROR_BUFFER_SMALL = 3, /* the output is smaller than the size query says */
  QELB_ERROR_FORMAT = 4,       /* the bytes are not of the format the call reads */
  QELB_ERROR_TRUNCATED = 5,    /* the bytes end before what their header describes */
  QELB_ERROR_UNSUPPORTED = 6,  /* a header this system cannot decode (type, rate, channels, loop) */
  QELB_ERROR_KEY_NEEDED = 7,   /* a stream scrambled with a keycode, decoded without one */
  QELB_ERROR_KEYCODE = 8,      /* a keycode that is not 3 to 255 characters */
  QELB_ERROR_BUSY = 9,         /* every decoder or encoder of the process is in use */
  QELB_ERROR_OPEN = 10,        /* the file cannot be opened or read, or is not a regular file */
  QELB_ERROR_INDEX = 11,       /* a slot, track or phrase number past the table */
  QELB_ERROR_DECODE = 12,      /* the decoder stopped in the middle of the stream */
  QELB_ERROR_ENCODE = 13       /* the encoder stopped before the end of the stream */
} QelbResult;

/* The fixed English text of a result ("the output buffer is too small"); never null. An
 * unknown value gives "unknown result". */
QEL_API const char* QELB_ResultText(QelbResult result);

/* Counted start: the first one starts the libraries the buffer API works through. */
QEL_API void QELB_Init(void);
/* Counted end: the last one ends them again. An end without a start changes nothing. */
QEL_API void QELB_Finish(void);

/* ---- Decoding VOK and VEM streams ---- */

enum { QELB_KIND_VOK = 0, QELB_KIND_VEM = 1 };

/* The loop fields of a stream without a loop. */
#define QELB_NO_LOOP 0xFFFFFFFFu

typedef struct QelbStreamInfo {
  int32_t kind;          /* QELB_KIND_VOK or QELB_KIND_VEM */
  int32_t channels;      /* 1 or 2 (VEM: 1) */
  uint32_t sampleRate;   /* Hz */
  uint32_t frameCount;   /* sample frames the decode gives (samples per channel) */
  uint32_t loopStart;    /* first looped frame of the decoded PCM, or QELB_NO_LOOP */
  uint32_t loopEnd;      /* frame just past the loop (exclusive), or QELB_NO_LOOP; the player
                            plays each pass on to the end of the 32-frame block holding loopEnd - 1 */
  uint32_t insertFrames; /* silent frames the encoder put in front to align the loop (0 without) */
  int32_t scrambled;     /* 1 when the frames are scrambled */
  int32_t needsKey;      /* 1 when only the keycode it was encoded with unscrambles it */
} QelbStreamInfo;

/* Reads the header of the stream in stream[0..size) into info and checks that it can be
 * decoded. The size query of QELB_DecodeStream: it needs frameCount * channels samples.
 * QELB_ERROR_FORMAT for bytes that are not a VOK or VEM stream, QELB_ERROR_UNSUPPORTED
 * for one this system cannot decode, QELB_ERROR_TRUNCATED when the header itself is cut. */
QEL_API QelbResult QELB_ReadStreamInfo(const void* stream, size_t size, QelbStreamInfo* info);

/* Decodes the whole stream to interleaved native-order 16-bit PCM in pcm, which holds
 * pcmFrames frames (pcmFrames * channels samples). keycode: the text the stream was
 * scrambled with, or null / "" for none; ignored for a stream that is not scrambled.
 * info (may be null) receives what QELB_ReadStreamInfo gives. framesDecoded (may be null)
 * receives the frames written. A stream that ends before its header's total gives the
 * frames it holds and QELB_ERROR_TRUNCATED; one the decoder gives up on midway (damaged
 * frames) gives the frames before and QELB_ERROR_DECODE. The samples equal those of the
 * encoder tool's decode of the same stream. */
QEL_API QelbResult QELB_DecodeStream(const void* stream, size_t size, const char* keycode, int16_t* pcm,
                                     size_t pcmFrames, QelbStreamInfo* info, size_t* framesDecoded);

/* ---- Encoding VOK streams ---- */

enum {
  QELB_LOOP_NONE = 0,  /* no loop */
  QELB_LOOP_RANGE = 1, /* loopStart to loopEnd (exclusive) */
  QELB_LOOP_WHOLE = 2  /* the whole input */
};

typedef struct QelbEncodeOptions {
  int32_t loopMode;         /* QELB_LOOP_* */
  uint32_t loopStart;       /* QELB_LOOP_RANGE: first looped frame of the input */
  uint32_t loopEnd;         /* QELB_LOOP_RANGE: frame past the loop, above loopStart, at most the frame count */
  int32_t keepAfterLoopEnd; /* QELB_LOOP_RANGE: 1 keeps the frames after loopEnd, 0 cuts them (the tool's default) */
  const char* keycode;      /* scramble with this keycode (3 to 255 characters); null or "" for none */
} QelbEncodeOptions;

/* Fills options with the defaults: no loop, no keycode, frames after a loop end cut. */
QEL_API void QELB_DefaultEncodeOptions(QelbEncodeOptions* options);

/* The exact size in bytes of the VOK stream QELB_EncodeVok writes for frames frames of
 * the given channel count and these options (null: the defaults). Its size query. */
QEL_API QelbResult QELB_GetEncodedSize(uint32_t frames, int32_t channels, const QelbEncodeOptions* options,
                                       size_t* sizeInBytes);

/* Encodes frames frames of interleaved native-order 16-bit PCM (channels 1 or 2, rate 100
 * to 200000 Hz) into a VOK stream in out, which holds outBytes bytes. The bytes equal
 * those the encoder tool writes for a 16-bit WAV file of the same samples with the same
 * loop (--loop=START-END, --loop=all), keycode and keep-after-loop-end choice.
 * writtenBytes (may be null) receives the stream's size. */
QEL_API QelbResult QELB_EncodeVok(const int16_t* pcm, uint32_t frames, int32_t channels, uint32_t sampleRate,
                                  const QelbEncodeOptions* options, void* out, size_t outBytes, size_t* writtenBytes);

/* ---- KOB archives ---- */

/* An open archive. The caller owns the record (on its stack or in its own memory); its
 * fields are the library's, valid between a successful open and QELB_KobClose. */
typedef struct QelbKob {
  const uint8_t* memory; /* the archive's bytes (memory open), else null */
  uint64_t sizeInBytes;  /* of the whole archive */
  int32_t file;          /* the open file (file open), else -1 */
  uint32_t slotCount;
  uint32_t nameTableOffset; /* 0 when the archive has no readable name table */
  int32_t isOpen;
} QelbKob;

typedef struct QelbKobEntry {
  uint32_t offset;                                 /* first byte of the slot's data in the archive */
  uint32_t sizeInBytes;                            /* of the slot's data; 0 for an empty slot */
  char name[33];                                   /* the inside file's name from the name table, "" when it has none */
  uint16_t year, month, day, hour, minute, second; /* its last-write time (all 0 when unknown) */
} QelbKobEntry;

/* Opens the archive at path for reading (a regular file). The file stays open until
 * QELB_KobClose; slot data is read from it on each QELB_KobReadEntry. */
QEL_API QelbResult QELB_KobOpenFile(QelbKob* kob, const char* path);
/* Opens the archive held in bytes[0..size). The bytes are not copied: they stay the
 * caller's and must stay valid and unchanged until QELB_KobClose. */
QEL_API QelbResult QELB_KobOpenMemory(QelbKob* kob, const void* bytes, size_t size);
/* Closes the archive (its file, for a file open). A record not open is left as it is. */
QEL_API void QELB_KobClose(QelbKob* kob);
/* The archive's slot count (slots 0 to count - 1); 0 for a record not open. */
QEL_API uint32_t QELB_KobGetSlotCount(const QelbKob* kob);
/* Slot index's table entry and name record. Its sizeInBytes is the size query of
 * QELB_KobReadEntry. QELB_ERROR_TRUNCATED when the slot's data lies past the archive's end. */
QEL_API QelbResult QELB_KobGetEntry(const QelbKob* kob, uint32_t index, QelbKobEntry* entry);
/* Copies slot index's data into out (outBytes bytes of room). writtenBytes (may be null)
 * receives its size. */
QEL_API QelbResult QELB_KobReadEntry(const QelbKob* kob, uint32_t index, void* out, size_t outBytes,
                                     size_t* writtenBytes);

/* ---- VUN interleaved files ---- */

#define QELB_VUN_MAX_TRACKS 32
#define QELB_VUN_MAX_PHRASES 360
#define QELB_VUN_MAX_SONGS 4

typedef struct QelbVunTrack {
  int32_t channels;
  uint32_t sampleRate; /* Hz */
} QelbVunTrack;

typedef struct QelbVunPhrase {
  uint32_t offset;      /* first byte in the file */
  uint32_t sizeInBytes; /* a multiple of the alignment */
  uint32_t frames;      /* samples per channel */
  uint32_t sampleRate;  /* Hz */
} QelbVunPhrase;

typedef struct QelbVunSong {
  uint16_t beginPhrase, endPhrase, loopStart, loopEnd;
} QelbVunSong;

typedef struct QelbVunInfo {
  uint32_t alignment; /* bytes */
  uint32_t blockRate; /* interleave blocks per second */
  uint32_t trackCount;
  QelbVunTrack tracks[QELB_VUN_MAX_TRACKS];
  uint32_t phraseCount;
  QelbVunPhrase phrases[QELB_VUN_MAX_PHRASES];
  uint32_t songCount;
  QelbVunSong songs[QELB_VUN_MAX_SONGS];
} QelbVunInfo;

/* Reads the tables of the VUN file in bytes[0..size) (its 6144-byte header chunk is
 * enough) into info. QELB_ERROR_TRUNCATED below 6144 bytes, QELB_ERROR_FORMAT for a
 * header chunk that is not well formed. */
QEL_API QelbResult QELB_ReadVunInfo(const void* bytes, size_t size, QelbVunInfo* info);
/* The same for the VUN file at path (a regular file). */
QEL_API QelbResult QELB_ReadVunInfoFile(const char* path, QelbVunInfo* info);

#ifdef __cplusplus
}
#endif

#endif /* QELAUDIO_BUFFER_H */

// Rondo: loop analysis. Scans a sound file's raw bytes for sampler loops, cue points,
// labels and AIFF markers, keeps what it finds in a process-wide marker table, and turns
// the result into the loop proposals of the encoder (the "Auto Loop Settings" command,
// the loop settings dialog and the "-lpauto" option) and the minimum loop length check.
//
// Threads: the marker table is process-wide and rebuilt by every scan; scan and lookups
// run on one thread at a time (the encoder's window thread, the maker's engine).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RONDO_MARKER_COUNT 1024  // slots, indexed by marker identifier
#define RONDO_NAME_SIZE 64       // names keep at most 63 characters and a terminating NUL

typedef struct LoopMarker {
  char name[RONDO_NAME_SIZE];
  uint32_t start;  // sample frame
  uint32_t end;    // sample frame, exclusive
} LoopMarker;

// Scans the file at path (WAV or AIFF, damaged layouts tolerated) and rebuilds the marker
// table. loopStart and loopEnd get slot 0's start and end (either may be null). Returns
// the cue-point count plus the loop count, or 0 when the file cannot be opened.
int32_t ReadLoopMarkers(const char* path, uint32_t* loopStart, uint32_t* loopEnd);
// The same scan over a file image in memory.
int32_t RONDO_ReadLoopMarkersMem(const uint8_t* bytes, size_t size, uint32_t* loopStart, uint32_t* loopEnd);

// Marker lookup after a scan. index 0 or 1 gives the first or second marker: slots 0 and 1
// when the scan found a loop, else slots 1 and 2 (the first two cue points by position).
// Returns 0, or -1 (outputs untouched) for another index.
int32_t RONDO_GetMarker(int32_t index, uint32_t* start, uint32_t* end);
// Slot 0 to 1023 of the table, or null.
const LoopMarker* RONDO_GetSlot(int32_t slot);
// Counts of the last scan: cue points of the last "cue " chunk, loops found (sampler loops
// plus AIFF marker pairs), and the sample frames of an AIFF "COMM" chunk.
int32_t RONDO_GetCuePointCount(void);
int32_t RONDO_GetLoopCount(void);
uint32_t RONDO_GetCommFrames(void);

// What the loop proposals start from: one scan's result.
typedef struct RondoScan {
  uint32_t loopStart;         // S: slot 0's start
  uint32_t loopEnd;           // E: slot 0's end
  int32_t count;              // cue points plus loops
  uint32_t markerStarts[2];   // starts of the first two markers (RONDO_GetMarker)
} RondoScan;

// Runs ReadLoopMarkers on path and fills scan. Returns the count.
int32_t RONDO_ScanFile(const char* path, RondoScan* scan);

// "Auto Loop Settings": writes the loop text ("<start>-<end>" or "---") into text.
void RONDO_AutoLoopText(const RondoScan* scan, char* text, size_t textSize);
// Loop settings dialog, for a row with no loop yet: returns 1 and the values for the
// begin and end boxes (shown as unsigned decimals) when there is a proposal, else 0.
int32_t RONDO_DialogProposal(const RondoScan* scan, uint32_t* start, uint32_t* end);
// "-lpauto": returns 1 and writes "<start>-<end>" into text when a loop is to be written
// into the first row's "Loop" column, else 0 (text untouched).
int32_t RONDO_CommandLineLoopText(const RondoScan* scan, char* text, size_t textSize);

// Choices of the loop settings dialog.
enum { RONDO_LOOP_NONE = 0, RONDO_LOOP_ALL = 1, RONDO_LOOP_BY_SAMPLE = 2 };

// Shortest loop end that streaming playback can loop, from a row's "Type" text
// ("44KHz STEREO", "22KHz MONO", ...).
int32_t RONDO_MinLoopLength(const char* typeText);
// On confirming the dialog: returns 1 and writes the warning into text when the chosen
// loop ends below the minimum (for RONDO_LOOP_ALL the loop end is the file's total
// samples), else 0. The setting is taken either way.
int32_t RONDO_LoopLengthWarning(int32_t mode, uint32_t loopEnd, uint32_t totalSamples, const char* typeText,
                                char* text, size_t textSize);

#ifdef __cplusplus
}
#endif

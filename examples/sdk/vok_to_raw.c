/* vok_to_raw IN.vok OUT.raw [KEYCODE]: decodes a VOK stream (mono or stereo) into raw
 * interleaved 16-bit PCM in the machine's byte order, through the installed SDK's C API:
 * the header reader (VOKB), the stream decoder (VOKDQD), a memory buffer holding the whole
 * file as the decoder's input (DQMEM) and one ring buffer per output channel (DQRBF). */
#include <qelaudio/codec/vok/vokb.h>
#include <qelaudio/codec/vok/vokdqd.h>
#include <qelaudio/runtime/dq.h>
#include <qelaudio/runtime/dqmem.h>
#include <qelaudio/runtime/dqrbf.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kRing = 64 * 1024, kExtra = 128 };

static uint8_t g_rings[2][kRing + kExtra];

/* Reads the whole file; null when it cannot. */
static uint8_t* ReadAll(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  uint8_t* bytes = NULL;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    bytes = (uint8_t*)malloc((size_t)*size);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(f);
  return bytes;
}

/* Writes the frames both channel rings hold (never past `remaining`), interleaved; returns
 * the frames written, or -1 when the output fails. */
static long Drain(DqHandle* rings, int32_t channels, uint32_t remaining, FILE* out) {
  long written = 0;
  while ((uint32_t)written < remaining) {
    DqChunk a = {NULL, 0};
    DqChunk b = {NULL, 0};
    int32_t frames;
    int32_t want = (int32_t)(remaining - (uint32_t)written);
    int32_t i;
    if (want > kRing / 2) want = kRing / 2;
    DQ_TakeChunk(rings[0], DQ_LANE_DATA, want * 2, &a);
    if (a.data == NULL || a.len < 2) break;
    if (channels == 2) {
      /* As many frames as both rings hold in one piece; the rest of the first goes back. */
      DQ_TakeChunk(rings[1], DQ_LANE_DATA, a.len, &b);
      if (b.data == NULL || b.len < 2) {
        DQ_ReturnChunk(rings[0], DQ_LANE_DATA, &a);
        if (b.data != NULL) DQ_ReturnChunk(rings[1], DQ_LANE_DATA, &b);
        break;
      }
      if (b.len < a.len) {
        DqChunk tail;
        tail.data = a.data + b.len;
        tail.len = a.len - b.len;
        DQ_ReturnChunk(rings[0], DQ_LANE_DATA, &tail);
        a.len = b.len;
      }
    }
    frames = a.len / 2;
    for (i = 0; i < frames; ++i) {
      const int16_t* left = (const int16_t*)a.data;
      if (fwrite(&left[i], 2, 1, out) != 1) return -1;
      if (channels == 2 && fwrite(&((const int16_t*)b.data)[i], 2, 1, out) != 1) return -1;
    }
    DQ_PassChunk(rings[0], DQ_LANE_FREE, &a);
    if (channels == 2) DQ_PassChunk(rings[1], DQ_LANE_FREE, &b);
    written += frames;
  }
  return written;
}

int main(int argc, char** argv) {
  long size = 0;
  uint8_t* stream;
  VokbHandle facts;
  DqHandle input;
  DqHandle rings[2];
  VokDecHandle* decoder;
  FILE* out;
  uint32_t written = 0;
  int status = 0;
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: vok_to_raw IN.vok OUT.raw [KEYCODE]\n");
    return 2;
  }
  stream = ReadAll(argv[1], &size);
  if (stream == NULL) {
    fprintf(stderr, "vok_to_raw: cannot read %s\n", argv[1]);
    return 1;
  }
  VOKB_Reset(&facts);
  if (VOKB_DecodeHeader(&facts, stream, (int32_t)(size < VOKDQD_HEADER_WINDOW ? size : VOKDQD_HEADER_WINDOW)) <= 0 ||
      VOKB_CheckHeader(&facts, 2, size) != VOKB_HEADER_OK) {
    fprintf(stderr, "vok_to_raw: %s is no mono or stereo stream this decoder plays\n", argv[1]);
    free(stream);
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "vok_to_raw: cannot write %s\n", argv[2]);
    free(stream);
    return 1;
  }

  DQMEM_Init();
  DQRBF_Init();
  VOKDQD_Init();
  input = DQMEM_Create(stream, (int32_t)size);
  rings[0] = DQRBF_Create(g_rings[0], kRing, kExtra);
  rings[1] = DQRBF_Create(g_rings[1], kRing, kExtra);
  decoder = VOKDQD_Create(input, facts.channels, rings);
  if (decoder == NULL) {
    fprintf(stderr, "vok_to_raw: no decoder\n");
    status = 1;
  } else {
    if (argc == 4) VOKDQD_SetKeyString(decoder, argv[3]);
    VOKDQD_SetInputEnded(decoder, 1); /* the memory buffer holds the whole stream */
    VOKDQD_Start(decoder);
    for (;;) {
      const int32_t state = VOKDQD_GetStat(decoder);
      long got;
      VOKDQD_ExecHandle(decoder);
      got = Drain(rings, facts.channels, facts.totalSamples - written, out);
      if (got < 0) {
        status = 1;
        break;
      }
      written += (uint32_t)got;
      if (state == VOKDQD_STAT_END || state == VOKDQD_STAT_ERROR) break;
    }
    if (VOKDQD_GetStat(decoder) == VOKDQD_STAT_ERROR) status = 1;
    VOKDQD_Stop(decoder);
    VOKDQD_Destroy(decoder);
  }
  if (rings[0] != NULL) DQ_Destroy(rings[0]);
  if (rings[1] != NULL) DQ_Destroy(rings[1]);
  if (input != NULL) DQ_Destroy(input);
  VOKDQD_Finish();
  DQRBF_Finish();
  DQMEM_Finish();
  if (fclose(out) != 0) status = 1;
  free(stream);
  if (status == 0) printf("%u frames of %d channel(s) at %u Hz\n", written, (int)facts.channels, facts.sampleRate);
  return status;
}

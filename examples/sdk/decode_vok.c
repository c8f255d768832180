/* decode_vok: decodes a VOK (or VEM) file to a WAV file, or to raw 16-bit little-endian
 * samples, through the buffer API alone.
 *
 *   decode_vok IN.vok OUT.wav [KEYCODE]     a 16-bit PCM WAV file
 *   decode_vok IN.vok OUT.raw [KEYCODE]     raw s16le, channels interleaved
 *
 * The caller owns every buffer: the stream is read into memory, the size query says how
 * much PCM the decode gives, and the output is written from there. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sdk/qelaudio_buffer.h"

/* The whole file in a buffer of the program's own; null when it cannot be read. */
static unsigned char* ReadFile(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long length;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    bytes = (unsigned char*)malloc(length > 0 ? (size_t)length : 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, f) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)length;
  }
  fclose(f);
  return bytes;
}

static void PutLe16(FILE* f, unsigned v) {
  fputc((int)(v & 0xFF), f);
  fputc((int)((v >> 8) & 0xFF), f);
}

static void PutLe32(FILE* f, unsigned long v) {
  PutLe16(f, (unsigned)(v & 0xFFFF));
  PutLe16(f, (unsigned)((v >> 16) & 0xFFFF));
}

/* The canonical 44-byte header of a 16-bit PCM WAV file. */
static void PutWavHeader(FILE* f, const QelbStreamInfo* info, unsigned long dataBytes) {
  const unsigned blockAlign = (unsigned)info->channels * 2u;
  fwrite("RIFF", 1, 4, f);
  PutLe32(f, 36ul + dataBytes);
  fwrite("WAVEfmt ", 1, 8, f);
  PutLe32(f, 16);
  PutLe16(f, 1);
  PutLe16(f, (unsigned)info->channels);
  PutLe32(f, info->sampleRate);
  PutLe32(f, (unsigned long)info->sampleRate * blockAlign);
  PutLe16(f, blockAlign);
  PutLe16(f, 16);
  fwrite("data", 1, 4, f);
  PutLe32(f, dataBytes);
}

static int EndsWith(const char* text, const char* tail) {
  const size_t n = strlen(text);
  const size_t m = strlen(tail);
  return n >= m && strcmp(text + n - m, tail) == 0;
}

int main(int argc, char** argv) {
  size_t size = 0;
  size_t frames = 0;
  size_t i;
  unsigned char* stream;
  int16_t* pcm;
  QelbStreamInfo info;
  QelbResult result;
  FILE* out;
  int status = 0;
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: decode_vok IN.vok OUT.wav|OUT.raw [KEYCODE]\n");
    return 2;
  }
  stream = ReadFile(argv[1], &size);
  if (stream == NULL) {
    fprintf(stderr, "decode_vok: cannot read %s\n", argv[1]);
    return 1;
  }
  QELB_Init();
  /* The size query: the header says how many frames the decode gives. */
  result = QELB_ReadStreamInfo(stream, size, &info);
  if (result != QELB_OK) {
    fprintf(stderr, "decode_vok: %s: %s\n", argv[1], QELB_ResultText(result));
    QELB_Finish();
    free(stream);
    return 1;
  }
  pcm = (int16_t*)malloc((size_t)info.frameCount * (size_t)info.channels * sizeof(int16_t) + 1);
  if (pcm == NULL) {
    fprintf(stderr, "decode_vok: out of memory\n");
    QELB_Finish();
    free(stream);
    return 1;
  }
  result = QELB_DecodeStream(stream, size, argc == 4 ? argv[3] : NULL, pcm, info.frameCount, &info, &frames);
  QELB_Finish();
  free(stream);
  /* A cut stream still gives the frames it holds: write them, and say so. */
  if (result != QELB_OK && result != QELB_ERROR_TRUNCATED) {
    fprintf(stderr, "decode_vok: %s: %s\n", argv[1], QELB_ResultText(result));
    free(pcm);
    return 1;
  }
  if (result == QELB_ERROR_TRUNCATED) {
    fprintf(stderr, "decode_vok: %s: %s (%lu of %lu frames)\n", argv[1], QELB_ResultText(result), (unsigned long)frames,
            (unsigned long)info.frameCount);
    status = 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "decode_vok: cannot write %s\n", argv[2]);
    free(pcm);
    return 1;
  }
  if (EndsWith(argv[2], ".wav") || EndsWith(argv[2], ".WAV")) {
    PutWavHeader(out, &info, (unsigned long)(frames * (size_t)info.channels * 2u));
  }
  for (i = 0; i < frames * (size_t)info.channels; ++i) PutLe16(out, (unsigned)(uint16_t)pcm[i]);
  if (fclose(out) != 0) {
    fprintf(stderr, "decode_vok: cannot write %s\n", argv[2]);
    status = 1;
  }
  free(pcm);
  if (info.loopStart != QELB_NO_LOOP) {
    printf("%s: %lu frames, %lu Hz, %d channels, loop %lu-%lu\n", argv[1], (unsigned long)frames,
           (unsigned long)info.sampleRate, (int)info.channels, (unsigned long)info.loopStart,
           (unsigned long)info.loopEnd);
  } else {
    printf("%s: %lu frames, %lu Hz, %d channels, no loop\n", argv[1], (unsigned long)frames,
           (unsigned long)info.sampleRate, (int)info.channels);
  }
  return status;
}

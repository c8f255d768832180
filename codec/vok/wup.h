// WUP: turns a keycode text into the key triple that scrambles VOK and VEM frames.
#pragma once

#include <stdint.h>

#include "platform/qel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start state, multiplier and increment; all 0 means "not scrambled".
typedef struct VokKey {
  uint16_t start;
  uint16_t mul;
  uint16_t inc;
} VokKey;

// Deterministic: the same text always gives the same triple. A null text or a length of
// 0 or less gives 0, 0, 0.
QEL_API VokKey WUP_MakeKey(const char* text, int32_t length);

// The triple of the built-in key text (used for VEM streams whose flags say so).
QEL_API VokKey WUP_MakeDefaultKey(void);

// The built-in key text is a setting; its default is "qelvem". At most 255 characters
// are kept; a null text restores the default. Set it before encoding or decoding starts.
QEL_API void WUP_SetDefaultKeyText(const char* text);
QEL_API const char* WUP_GetDefaultKeyText(void);

// One step of the per-frame key state: (s * M + I) AND 0x7FFF in 16-bit arithmetic.
static inline uint16_t wup_next_state(uint16_t state, VokKey key) {
  return (uint16_t)((uint16_t)(state * key.mul + key.inc) & 0x7FFF);
}

#ifdef __cplusplus
}
#endif

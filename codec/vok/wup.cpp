/*
 * Derives each of the three key values by chaining the text's characters through one shared table,
 * the walks differing only in their start entry. The default key takes the same path from a
 * process-wide text buffer.
 */
#include "codec/vok/wup.h"

#include <cstring>

#include "codec/vok/wup_table.h"

namespace {

// Table entries where the three outputs start.
constexpr int kStartIndexS = 300;
constexpr int kStartIndexM = 555;
constexpr int kStartIndexI = 811;

constexpr const char* kDefaultKeyText = "qelvem";
char g_defaultKeyText[256] = "qelvem";

uint16_t RunGenerator(int startIndex, const char* text, int32_t length) {
  int32_t d = qel::kWupTable[startIndex];
  for (int32_t i = 0; i < length; ++i) {
    auto c = static_cast<int8_t>(text[i]);
    // The signed character plus 128 stays in 0..255, so 'A' (65) picks entry 193; both factors are
    // below 32768, so the product fits in 32 bits.
    int32_t e = qel::kWupTable[c + 128] * d;
    d = qel::kWupTable[((e % 1024) + 1024) % 1024];
  }
  return static_cast<uint16_t>(d);
}

}  // namespace

extern "C" {

VokKey WUP_MakeKey(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return VokKey{0, 0, 0};
  return VokKey{RunGenerator(kStartIndexS, text, length), RunGenerator(kStartIndexM, text, length),
                RunGenerator(kStartIndexI, text, length)};
}

VokKey WUP_MakeDefaultKey(void) {
  return WUP_MakeKey(g_defaultKeyText, static_cast<int32_t>(std::strlen(g_defaultKeyText)));
}

void WUP_SetDefaultKeyText(const char* text) {
  if (text == nullptr) text = kDefaultKeyText;
  std::strncpy(g_defaultKeyText, text, sizeof g_defaultKeyText - 1);
  // strncpy adds no terminator when the text has 255 or more characters.
  g_defaultKeyText[sizeof g_defaultKeyText - 1] = '\0';
}

const char* WUP_GetDefaultKeyText(void) { return g_defaultKeyText; }

}  // extern "C"

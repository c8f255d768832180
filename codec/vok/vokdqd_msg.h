// Internal to the VOK decoder: its message texts, each reported as code part + sentence.
#pragma once

#include "runtime/qelerr.h"

namespace qel::vokdqd {

struct Message {
  const char* code;
  const char* text;
};

inline constexpr Message kMsgAlignment{"E04102501 vokdqd_decode_prep: ", "The data alignment is illegal."};
inline constexpr Message kMsgUnknownFormat{"E03010901 VOKB_DecodeHeader: ", "Can not decode this file format."};
inline constexpr Message kMsgWavContinuous{"E07021901 vokdqd_decexec_start: ",
                                           "8 or 4bit WAV file can't playback continuously."};
inline constexpr Message kMsgVemWithoutDecoder{"E1060101 VOKB_DecodeHeaderVok: ", "can't play VEM data by this handle"};

inline void Report(const Message& m) { QELERR_ReportFmt("%s%s", m.code, m.text); }

}  // namespace qel::vokdqd

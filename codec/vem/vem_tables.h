// Numeric tables of the VEM codec (generated into vem_tables.cpp by
// scripts/gen_vem_tables.py) and the format's own allocation table.
#pragma once

#include <cstdint>

namespace qel::vem {

// One class of quantisation: levels, bits of one code (a group of three samples for
// grouped classes), bits of one sample before grouping, and the quantiser's A and B.
struct QuantClass {
  int32_t steps;
  int32_t codeBits;
  int32_t sampleBits;
  bool grouped;
  double a;
  double b;
};

// A scale factor transmission pattern: 123, 122, 133, 113, 111, 222, 333 or 444 (the
// digit of each part names the part whose scale factor it takes; 4 = the largest of
// parts 1 and 3), and the scfsi code that sends it.
struct ScfsiPattern {
  int32_t pattern;
  int32_t scfsi;
};

extern const double kAnalysisWindow[512];
extern const double kSynthesisWindow[512];
extern const double kScaleFactors[64];
extern const QuantClass kQuantClasses[17];
// Row: class of scf1 - scf2, column: class of scf2 - scf3 (0: <= -3, 1: -2..-1, 2: 0,
// 3: 1..2, 4: >= 3).
extern const ScfsiPattern kScfsiPatterns[5][5];

}  // namespace qel::vem

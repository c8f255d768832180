// Seam analysis: what is heard where a looped sound jumps from its loop end back to its
// loop start once it has gone through the VOK encoder and the playback engine.
//
// The encoder moves the loop start onto a block boundary by putting silence before the
// sound (the insert); the engine plays every pass to the end of the 32-sample block that
// holds the last looped sample (or to the stream's end, when that comes first), and then
// goes on from the decoder state it saved at the loop start on the first pass. So the
// heard loop can be longer than the asked one, and the samples joined at the seam are the
// decoded ones, not the file's. This module runs the same encode and decode, finds the
// heard loop and the heard seam, scores the seam, and proposes loop ends that are heard
// as asked and join better.
//
// Toolkit-free. Threads: one analysis at a time per process (the wave reader's file
// table, the loop scan's marker table and the encoder's pools are process-wide).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel::seam {

// What the analysis reads: WAV/AIFF (looped by its own loop points, or by asked ones) or
// a VOK stream (looped by its header).
enum class SourceKind { kUnknown, kWav, kAiff, kVok };
const char* SourceKindName(SourceKind kind);  // "wav", "aiff", "vok", "other"

// log10 by +, -, * and / alone, within a few units in the last place (x finite, above 0):
// the math libraries of other systems round log10 differently in the last bit (Windows'
// is part of its C library), and the seam's figures must print the same everywhere.
double Log10(double x);

struct SeamOptions {
  // The loop to hear, in the file's sample frames (end exclusive; start > end loops the
  // whole file, start == end is no loop; an end past the file is cut to it). Unset: a
  // WAV/AIFF file's own loop as the encoder proposes it (sampler loop, or its first two
  // markers); ignored for a VOK stream, whose header has the loop.
  std::optional<uint32_t> loopStart;
  std::optional<uint32_t> loopEnd;
  // The encoder's "keep after loop end" option: false (its default) cuts the samples
  // after the loop end before encoding.
  bool keepAfterLoopEnd = false;
  // Keycode of a scrambled VOK stream (also used when encoding); empty for none.
  std::string keycode;
  // Samples on each side of the seam that the match score and the level compare.
  uint32_t window = 256;
  // How far (samples) from the asked end the loop end suggestions look, and how many.
  uint32_t reach = 2048;
  uint32_t suggestionCount = 3;
  // Zero crossings reported on each side of the loop start and of the loop end.
  uint32_t crossingCount = 2;
};

// The loop as asked and as heard. Sample numbers are the file's (the insert not counted);
// for a VOK stream, the header's minus its insert.
struct HeardLoop {
  uint32_t askedStart = 0;
  uint32_t askedEnd = 0;       // exclusive
  uint32_t heardStart = 0;     // = askedStart: the insert moves the stream, not the sound
  uint32_t heardEnd = 0;       // exclusive: where every pass stops
  uint32_t insertSamples = 0;  // silence the encoder puts before the sound
  uint32_t streamStart = 0;    // loop start sample in the stream (insert counted)
  uint32_t streamEnd = 0;      // loop end sample in the stream
  uint32_t extraSamples = 0;   // heardEnd - askedEnd: played after the asked end each pass
  // The stream's end (insert counted): a pass also stops there, so a cut tail adds no
  // block padding to the pass.
  uint32_t streamTotal = 0;
  uint32_t AskedLength() const { return askedEnd - askedStart; }
  uint32_t HeardLength() const { return heardEnd - heardStart; }
  bool Differs() const { return heardEnd != askedEnd; }
};

// How well the two sides of a seam join (channels summed to one signal).
struct SeamFigures {
  // The step at the seam that a straight continuation of the last two heard samples does
  // not explain: first sample after the loop start - (2 * last - second last). Near 0
  // for a clean seam.
  double jump = 0.0;
  // |jump| against the RMS of the windows on both sides, in dB (-120 at or below).
  double jumpDb = -120.0;
  // Difference of the slopes (last step before the seam against the first step after it)
  // over the RMS of the steps in the windows; 0 is a smooth join.
  double slopeMismatch = 0.0;
  // Normalised cross-correlation of the heard windows with the sound's own: the window
  // before the heard end against the one before the loop start, and the window after the
  // loop start against the one after the end (the mean of those the sound has room for).
  // 1 is a perfect continuation, near 0 unrelated, -1 inverted.
  double match = 0.0;
  // Near-silent samples (|s| <= 8 on every channel) just before the seam and just after.
  uint32_t silentBefore = 0;
  uint32_t silentAfter = 0;
};

// A loop end that is heard exactly as given: the loop end falls on a block boundary of
// the stream, so the heard length is the asked one, a whole number of blocks.
struct EndSuggestion {
  uint32_t end = 0;    // file samples, exclusive
  int64_t offset = 0;  // end - askedEnd
  uint32_t heardLength = 0;
  SeamFigures figures;
};

struct SeamReport {
  bool ok = false;
  std::vector<std::string> messages;  // why not ok (or notes on a file still analysed)
  SourceKind kind = SourceKind::kUnknown;
  int32_t rate = 0;
  int32_t channels = 0;
  uint64_t frames = 0;  // the file's frames (a VOK stream: total minus insert)
  bool looped = false;  // false: no loop to analyse (ok stays true, no figures)
  HeardLoop loop;
  SeamFigures figures;  // of the heard seam
  // A few decoded samples (channels summed, clamped) before the heard end and after the
  // loop start, nearest to the seam last and first.
  std::vector<int32_t> beforeSeam;
  std::vector<int32_t> afterSeam;
  std::vector<EndSuggestion> suggestions;  // best first
  // Zero crossings of the decoded sound nearest the loop start and the loop end (a
  // crossing at n: samples n - 1 and n differ in sign or n is 0), nearest first.
  std::vector<uint32_t> crossingsNearStart;
  std::vector<uint32_t> crossingsNearEnd;
};

// Analyses the file at path (WAV, AIFF or VOK, told by its bytes). A WAV/AIFF file is
// encoded up to the loop end and the reach past it (twice when the tail is cut inside a
// block): some 0.6 s per encode of 10 minutes of stereo 48 kHz in a Release build, so a
// window runs it off its event thread. A VOK stream is decoded whole.
SeamReport AnalyseFile(const std::string& path, const SeamOptions& options = {});
// The same over bytes already in memory.
SeamReport AnalyseBytes(std::span<const uint8_t> bytes, const SeamOptions& options = {});

// The heard seam for listening: the decoded sound from `secondsBefore` before the heard
// loop end up to it, joined to the sound from the loop start on for `secondsAfter`
// (either cut where the sound ends), in the stream's channels (a mono file stays mono;
// the player folds it to both sides at 724/1024).
struct SeamAudio {
  bool ok = false;
  std::vector<std::string> messages;
  int32_t rate = 0;
  int32_t channels = 0;
  std::vector<int16_t> samples;  // interleaved frames
  uint64_t seamFrame = 0;        // first frame after the seam (the loop start)
  HeardLoop loop;
};
SeamAudio HeardSeamAudio(const std::string& path, const SeamOptions& options = {}, double secondsBefore = 2.0,
                         double secondsAfter = 2.0);
SeamAudio HeardSeamAudioBytes(std::span<const uint8_t> bytes, const SeamOptions& options = {},
                              double secondsBefore = 2.0, double secondsAfter = 2.0);

// The heard loop alone (no decode): for the encoder's report line and dialogs.
// channels 1 or 2; start/end the asked loop in file samples (end exclusive); frames the
// file's frames; keepAfterLoopEnd the encoder option.
HeardLoop HeardLoopOf(int32_t channels, uint32_t start, uint32_t end, uint64_t frames, bool keepAfterLoopEnd);

// The heard loop of a looped stream from its header's loop fields (samples in the
// stream: insert counted; total the header's total samples).
HeardLoop HeardLoopOfStream(uint32_t insertSamples, uint32_t loopStartSample, uint32_t loopEndSample,
                            uint32_t totalSamples);

// One JSON object and the text lines of a report (the info tool's --seam).
std::string ReportJsonFields(const SeamReport& report);  // "\"seam\":{...}" members, no braces around
std::string ReportText(const SeamReport& report);

}  // namespace qel::seam

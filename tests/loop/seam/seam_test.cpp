// The seam analysis on signals whose answers are known: a sine looped on whole periods, the
// same loop ending a few samples late, white noise, a sound that fades out before its loop
// end; and the heard seam against what the player renders of the encoded file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audiofile/brok.h"
#include "codec/vok/vokrun.h"
#include "loop/seam/seam.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using qel::seam::SeamOptions;
using qel::seam::SeamReport;

class TempDir {
 public:
  TempDir() { path_ = qeltest::MakeScratchFolder("seam_test."); }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).generic_string(); }

 private:
  std::string path_;
};

constexpr int32_t kRate = 44100;
constexpr double kPeriod = 320.0;  // samples: ten blocks

enum class Signal { kSine, kNoise, kFadeOut };

// Channel ch of frame i. The fade-out is the sine down to silence from frame `quietFrom`.
int16_t Sample(Signal signal, int ch, int64_t i, int64_t quietFrom, std::mt19937& noise) {
  switch (signal) {
    case Signal::kSine: return static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * (i + 40 * ch) / kPeriod)));
    case Signal::kNoise: return static_cast<int16_t>(std::uniform_int_distribution<int>(-12000, 12000)(noise));
    case Signal::kFadeOut:
      return i >= quietFrom ? 0 : static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * i / kPeriod)));
  }
  return 0;
}

void WriteWav(const std::string& path, Signal signal, int channels, int32_t frames, int64_t quietFrom = 0) {
  std::mt19937 noise(1234);
  BrokHandle h = BROK_CreateWrite(path.c_str(), kRate, channels, 16, frames);
  ASSERT_NE(h, nullptr);
  for (int32_t i = 0; i < frames; ++i) {
    const int16_t a = Sample(signal, 0, i, quietFrom, noise);
    const int16_t b = channels == 2 ? Sample(signal, 1, i, quietFrom, noise) : 0;
    BROK_WriteFrame(h, a, b);
  }
  ASSERT_EQ(BROK_Close(h), 0);
}

SeamOptions Loop(uint32_t start, uint32_t end, bool keep) {
  SeamOptions o;
  o.loopStart = start;
  o.loopEnd = end;
  o.keepAfterLoopEnd = keep;
  return o;
}

// 30 periods of the sine from a start on a block boundary: 9600 samples, 300 blocks.
constexpr uint32_t kStart = 3200;
constexpr uint32_t kEnd = kStart + 30 * 320;

TEST(SeamAnalysis, KnownSignals) {
  TempDir dir;
  struct Case {
    const char* what;
    Signal signal;
    int channels;
    uint32_t start, end;
    bool keep;
    uint32_t heardEnd;      // expected
    uint32_t insert;        // expected
    bool cleanSeam;         // jump near 0 and match near 1
    double matchBelow;      // match must be below this (1 when not checked)
    int64_t suggestedEnd;   // expected first suggestion (-1: not checked)
    uint32_t silentBefore;  // at least
  };
  const Case cases[] = {
      {"whole periods, mono", Signal::kSine, 1, kStart, kEnd, false, kEnd, 0, true, 1.0, kEnd, 0},
      {"whole periods, stereo, start off the grid", Signal::kSine, 2, kStart + 10, kEnd + 10, true, kEnd + 10, 22, true,
       1.0, kEnd + 10, 0},
      // The pass runs on to the end of the block: 25 samples of the tail after the end.
      {"7 late, tail kept", Signal::kSine, 1, kStart, kEnd + 7, true, kEnd + 32, 0, false, 1.0, kEnd, 0},
      {"7 late, stereo, tail kept", Signal::kSine, 2, kStart + 10, kEnd + 17, true, kEnd + 42, 22, false, 1.0,
       kEnd + 10, 0},
      // A cut tail ends the stream at the loop end, and a pass stops there: no rounding.
      {"7 late, tail cut", Signal::kSine, 1, kStart, kEnd + 7, false, kEnd + 7, 0, false, 1.0, kEnd, 0},
      {"white noise", Signal::kNoise, 2, kStart, kEnd, false, kEnd, 0, false, 0.3, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav = dir / "in.wav";
    WriteWav(wav, c.signal, c.channels, 20000);
    const SeamReport r = qel::seam::AnalyseFile(wav, Loop(c.start, c.end, c.keep));
    ASSERT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    ASSERT_TRUE(r.looped);
    EXPECT_EQ(r.kind, qel::seam::SourceKind::kWav);
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.loop.askedStart, c.start);
    EXPECT_EQ(r.loop.askedEnd, c.end);
    EXPECT_EQ(r.loop.heardStart, c.start);
    EXPECT_EQ(r.loop.heardEnd, c.heardEnd);
    EXPECT_EQ(r.loop.insertSamples, c.insert);
    EXPECT_EQ(r.loop.extraSamples, c.heardEnd - c.end);
    EXPECT_EQ(r.loop.Differs(), c.heardEnd != c.end);
    EXPECT_EQ((r.loop.heardEnd + r.loop.insertSamples) % 32 == 0, c.keep || c.heardEnd % 32 == 0);
    if (c.cleanSeam) {
      // The ADPCM error is a few dozen at this level: 30 dB and more below the sound.
      EXPECT_LT(std::abs(r.figures.jump), 200.0);
      EXPECT_LT(r.figures.jumpDb, -30.0);
      EXPECT_LT(r.figures.slopeMismatch, 1.0);
      EXPECT_GT(r.figures.match, 0.99);
    } else if (c.signal == Signal::kSine) {
      // 25 or 7 samples of the next period: a step, and a worse match than the suggestion's.
      EXPECT_GT(r.figures.jumpDb, -20.0);
      ASSERT_FALSE(r.suggestions.empty());
      EXPECT_LT(r.figures.match, r.suggestions.front().figures.match);
    }
    EXPECT_LE(r.figures.match, c.matchBelow);
    EXPECT_EQ(r.figures.silentBefore, 0u);
    if (c.suggestedEnd >= 0) {
      ASSERT_FALSE(r.suggestions.empty());
      const auto& best = r.suggestions.front();
      EXPECT_EQ(best.end, static_cast<uint32_t>(c.suggestedEnd));
      EXPECT_EQ(best.offset, c.suggestedEnd - static_cast<int64_t>(c.end));
      EXPECT_EQ(best.heardLength, best.end - c.start);
      EXPECT_GT(best.figures.match, 0.99);
      for (const auto& g : r.suggestions) EXPECT_EQ((g.end + c.insert) % 32, 0u) << g.end;
    }
    // The sine crosses zero every half period: the nearest crossing is within 160 samples.
    if (c.signal == Signal::kSine) {
      ASSERT_FALSE(r.crossingsNearStart.empty());
      ASSERT_FALSE(r.crossingsNearEnd.empty());
      EXPECT_LE(std::abs(static_cast<int64_t>(r.crossingsNearEnd[0]) - c.end), 161);
    }
  }
}

TEST(SeamAnalysis, SilenceBeforeTheLoopEndIsShownAtTheSeam) {
  TempDir dir;
  const std::string wav = dir / "fade.wav";
  // Silent from 100 samples before the loop end on.
  WriteWav(wav, Signal::kFadeOut, 1, 20000, kEnd - 100);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "tail kept" : "tail cut");
    const SeamReport r = qel::seam::AnalyseFile(wav, Loop(kStart, kEnd, keep));
    ASSERT_TRUE(r.ok && r.looped);
    // The block where the sound stops decodes with its scale; the blocks after it settle.
    EXPECT_GE(r.figures.silentBefore, 64u);
    EXPECT_LE(r.figures.silentBefore, 100u);
    EXPECT_LE(r.figures.silentAfter, 1u);  // the sine starts on 0
    EXPECT_EQ(r.beforeSeam, (std::vector<int32_t>{0, 0, 0, 0}));
    const std::string text = qel::seam::ReportText(r);
    EXPECT_NE(text.find("  seam: " + std::to_string(r.figures.silentBefore) + " silent samples before the seam, "),
              std::string::npos)
        << text;
  }
}

TEST(SeamAnalysis, AVokFileIsHeardByItsHeader) {
  TempDir dir;
  const std::string wav = dir / "in.wav";
  const std::string vok = dir / "in.vok";
  WriteWav(wav, Signal::kSine, 2, 20000);
  struct Case {
    uint32_t start, end;
    int32_t truncate;
    uint32_t heardEnd;
  };
  for (const Case& c :
       {Case{kStart + 10, kEnd + 17, 0, kEnd + 42}, Case{kStart + 10, kEnd + 17, 1, kEnd + 17}, Case{1, 0, 0, 20000}}) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
    ASSERT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), c.start, c.end, c.truncate), 0);
    const SeamReport fromVok = qel::seam::AnalyseFile(vok);
    ASSERT_TRUE(fromVok.ok && fromVok.looped);
    EXPECT_EQ(fromVok.kind, qel::seam::SourceKind::kVok);
    EXPECT_EQ(fromVok.loop.heardEnd, c.heardEnd);
    // The same file analysed before the encode hears the same seam, sample for sample.
    SeamOptions o = Loop(c.start, c.end, c.truncate == 0);
    const SeamReport fromWav = qel::seam::AnalyseFile(wav, o);
    ASSERT_TRUE(fromWav.ok && fromWav.looped);
    EXPECT_EQ(fromWav.loop.heardStart, fromVok.loop.heardStart);
    EXPECT_EQ(fromWav.loop.heardEnd, fromVok.loop.heardEnd);
    EXPECT_EQ(fromWav.loop.insertSamples, fromVok.loop.insertSamples);
    EXPECT_EQ(fromWav.beforeSeam, fromVok.beforeSeam);
    EXPECT_EQ(fromWav.afterSeam, fromVok.afterSeam);
    EXPECT_DOUBLE_EQ(fromWav.figures.jump, fromVok.figures.jump);
  }
}

TEST(SeamAnalysis, RefusesWhatItCannotRead) {
  TempDir dir;
  const std::vector<std::vector<uint8_t>> inputs = {
      {}, {'R', 'I', 'F', 'F'}, {0x80, 0x00, 0x00, 0x24, 3, 18, 4, 1}, std::vector<uint8_t>(100, 0x80)};
  for (const auto& bytes : inputs) {
    const SeamReport r = qel::seam::AnalyseBytes(bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.messages.empty());
    EXPECT_EQ(qel::seam::ReportJsonFields(r), "\"seam\":null");
  }
  EXPECT_FALSE(qel::seam::AnalyseFile(dir / "missing.wav").ok);
  // A file without a loop is read, and has no seam.
  WriteWav(dir / "plain.wav", Signal::kSine, 1, 5000);
  const SeamReport plain = qel::seam::AnalyseFile(dir / "plain.wav");
  EXPECT_TRUE(plain.ok);
  EXPECT_FALSE(plain.looped);
  EXPECT_EQ(qel::seam::ReportText(plain), "  seam: no loop\n");
}

// ---- against the player ----

std::vector<int16_t> ReadFrames(const std::string& path, int32_t* channels) {
  BrokHandle h = BROK_OpenRead(path.c_str());
  EXPECT_NE(h, nullptr) << path;
  if (h == nullptr) return {};
  *channels = BROK_GetNumChannels(h);
  const int32_t frames = BROK_GetNumSamples(h);
  std::vector<int16_t> out;
  for (int32_t i = 0; i < frames; ++i) {
    int16_t a = 0, b = 0;
    BROK_ReadFrame(h, &a, &b);
    out.push_back(a);
    if (*channels == 2) out.push_back(b);
  }
  BROK_Close(h);
  return out;
}

TEST(SeamAnalysis, HeardSeamIsWhatThePlayerPlays) {
  TempDir dir;
  struct Case {
    const char* what;
    int channels;
    uint32_t start, end;
    bool keep;
  };
  const Case cases[] = {
      {"mono, tail cut", 1, kStart + 5, kEnd + 7, false},
      {"mono, tail kept", 1, kStart + 5, kEnd + 7, true},
      {"stereo, tail kept", 2, kStart + 10, kEnd + 17, true},
      {"stereo, whole periods", 2, kStart, kEnd, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav = dir / "in.wav";
    const std::string vok = dir / "in.vok";
    const std::string render = dir / "render.wav";
    WriteWav(wav, Signal::kSine, c.channels, 20000);
    ASSERT_GT(VokEncodeFile(wav.c_str(), vok.c_str(), c.start, c.end, c.keep ? 0 : 1), 0);
    const std::string command = qeltest::ShellProgram(std::string(QEL_BIN_DIR) + "/vokplayer") + " --render " +
                                qeltest::ShellQuote(render) + " --loops 2 " + qeltest::ShellQuote(vok) + " 2>" +
                                qeltest::ShellNull();
    ASSERT_EQ(qeltest::ShellStatus(qeltest::ShellSystem(command)), 0) << command;
    int32_t renderChannels = 0;
    const std::vector<int16_t> heard = ReadFrames(render, &renderChannels);
    ASSERT_EQ(renderChannels, 2);

    const qel::seam::SeamAudio fromWav = qel::seam::HeardSeamAudio(wav, Loop(c.start, c.end, c.keep), 2.0, 0.1);
    const qel::seam::SeamAudio fromVok = qel::seam::HeardSeamAudio(vok, {}, 2.0, 0.1);
    ASSERT_TRUE(fromWav.ok && fromVok.ok);
    EXPECT_EQ(fromWav.samples, fromVok.samples);
    EXPECT_EQ(fromWav.seamFrame, fromVok.seamFrame);
    ASSERT_EQ(fromWav.channels, c.channels);
    // Two seconds before the seam reach back to the stream's first sample (the insert).
    const uint64_t seamInRender = fromWav.loop.heardEnd + fromWav.loop.insertSamples;
    EXPECT_EQ(fromWav.seamFrame, seamInRender);
    const size_t frames = fromWav.samples.size() / static_cast<size_t>(c.channels);
    ASSERT_LE(frames * 2, heard.size());
    for (size_t i = 0; i < frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        // The player folds a mono stream to both sides at 724/1024.
        const int32_t s = fromWav.samples[i * static_cast<size_t>(c.channels) + (c.channels == 2 ? ch : 0)];
        const int32_t want = c.channels == 2 ? s : (s * 724) >> 10;
        ASSERT_EQ(heard[2 * i + ch], want) << "frame " << i << " (seam at " << fromWav.seamFrame << ")";
      }
    }
  }
}

}  // namespace

namespace {

// The seam's own log10 (the same on every system) agrees with the math library to a few
// units in the last place over the level ratios a seam can have, and so prints its figure
// in dB as the library's would.
TEST(SeamLog10, AgreesWithTheMathLibrary) {
  EXPECT_EQ(qel::seam::Log10(1.0), 0.0);
  EXPECT_EQ(qel::seam::Log10(2.0), 0x1.34413509f79ffp-2);
  EXPECT_EQ(qel::seam::Log10(0.25), -2 * 0x1.34413509f79ffp-2);
  int printedApart = 0;
  for (double x = 1e-9; x < 1e9; x *= 1.000732421875) {
    const double expected = std::log10(x);
    ASSERT_NEAR(qel::seam::Log10(x), expected, 0x1p-50 * std::max(1.0, std::abs(expected))) << x;
    char a[32];
    char b[32];
    std::snprintf(a, sizeof a, "%.1f", 20.0 * qel::seam::Log10(x));
    std::snprintf(b, sizeof b, "%.1f", 20.0 * expected);
    printedApart += std::string(a) != b;
  }
  EXPECT_EQ(printedApart, 0);
}

}  // namespace

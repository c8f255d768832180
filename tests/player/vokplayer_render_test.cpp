// vokplayer --render end to end: each kind of source, rendered through the capture device
// in the single-thread framework, comes out as the decoder's samples, exactly, from the
// first sample to the last.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kob/kob_support.h"
#include "playback/damaged_headers.h"
#include "playback/engine_rig.h"
#include "player/render_files.h"
#include "codec/vem/vem_harness.h"
#include "vun/mux_rig.h"
#include "playback/vunp/vunp_fixture.h"

namespace {

using namespace enginetest;
using namespace playertest;

struct PlayerRun {
  int status = -1;
  std::string errors;
};

// Runs the program with `args` (already quoted), its standard error kept.
PlayerRun Player(const std::string& args, const TempDir& dir, const std::string& environment = "") {
  const std::string errFile = dir / "stderr.txt";
  const std::string command = environment + qeltest::ShellProgram(std::string(QEL_BIN_DIR) + "/vokplayer") + " " +
                              args + " 2>" + Q(errFile);
  PlayerRun run;
  const int raw = qeltest::ShellSystem(command);
  run.status = qeltest::ShellStatus(raw);
  const Bytes err = ReadBytes(errFile);
  run.errors = qeltest::ConsoleText(std::string(err.begin(), err.end()));
  return run;
}

std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VokplayerRender, EachKindOfSourceSoundsAsDecoded) {
  TempDir dir;
  struct Case {
    std::string what;
    std::string args;
    Frames expected;
    int32_t rate;
  };
  std::vector<Case> cases;

  {  // a looped VOK: the intro, then the loop body, three passes in all
    const std::string vok = dir / "looped.vok";
    const Channels d = MakeVok(dir, vok, 2, 60000, 22050, 9000, 41000);
    const VokbHandle h = HeaderOf(ReadBytes(vok));
    ASSERT_EQ(h.loopCount, 1);
    Channels out(2);
    for (size_t c = 0; c < 2; ++c) {
      out[c].assign(d[c].begin(), d[c].begin() + h.loopEndSample);
      for (int pass = 1; pass < 3; ++pass) {
        out[c].insert(out[c].end(), d[c].begin() + h.loopStartSample, d[c].begin() + h.loopEndSample);
      }
    }
    cases.push_back({"looped vok", "--loops 3 " + Q(vok), Heard(out), 22050});
  }
  {  // a VEM (mono: through the centre fold-down)
    std::vector<int16_t> pcm(30000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Tone(0, static_cast<int64_t>(i), 24000);
    vemtest::EncodeOptions options;
    options.rate = 24000;
    const Bytes stream = vemtest::Encode(pcm, options);
    WriteBytes(dir / "speech.vem", stream);
    cases.push_back({"vem", Q(dir / "speech.vem"), Heard({vemtest::Decode(stream).pcm}), 24000});
  }
  for (const char* name : {"tone.wav", "tone.aif"}) {
    WriteTone(dir / name, 2, 25000, 32000);
    cases.push_back({name, Q(dir / name), Heard(ReadChannels(dir / name)), 32000});
  }
  // The filter leaves the WAV out.
  cases.push_back({"filter", "--filter vem " + Q(dir / "tone.wav") + " " + Q(dir / "speech.vem"), cases[1].expected,
                   24000});
  {  // a VUN of one stereo track and two phrases
    const vunptest::VunFile vun = vunptest::MakeVun({2}, 44100, {20000, 15000});
    WriteBytes(dir / "music.vun", vun.bytes);
    Channels d(2);
    for (size_t p = 0; p < vun.streams.size(); ++p) {
      const Channels part = DecodeStream(dir, vun.streams[p][0], "phrase" + std::to_string(p));
      for (size_t c = 0; c < 2; ++c) d[c].insert(d[c].end(), part[c].begin(), part[c].end());
    }
    cases.push_back({"vun", Q(dir / "music.vun"), Heard(d), 44100});
  }
  // Containers: two streams in a VYR and in a KOB.
  const Channels a = MakeVok(dir, dir / "a.vok", 1, 9000, 22050, 0, 0);
  const Channels b = MakeVok(dir, dir / "b.vok", 2, 15000, 22050, 0, 0);
  WriteBytes(dir / "pair.vyr", MakeVyr({ReadBytes(dir / "a.vok"), ReadBytes(dir / "b.vok")}));
  {
    kobtest::JobRun job(dir / "pair.kob");
    job.Add(0, dir / "b.vok");
    job.Add(1, dir / "a.vok");
    job.Start();
    ASSERT_EQ(job.Finish(), KOBL_STAT_END);
  }
  cases.push_back({"vyr entry", Q(dir / "pair.vyr"), Heard(a), 22050});
  cases.push_back({"kob slot", Q(dir / "pair.kob"), Heard(b), 22050});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir / "out.wav";
    const PlayerRun run = Player("--render " + Q(out) + " " + c.args, dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    int32_t rate = 0;
    ExpectSame(Rendered(out, &rate), c.expected);
    EXPECT_EQ(rate, c.rate);
  }
}

TEST(VokplayerRender, ContainersCycleAndAWavSlotIsNamed) {
  TempDir dir;
  const Channels a = MakeVok(dir, dir / "a.vok", 2, 7000, 22050, 0, 0);
  const Channels b = MakeVok(dir, dir / "b.vok", 2, 8000, 22050, 0, 0);
  WriteTone(dir / "c.wav", 2, 3000, 22050);
  {
    kobtest::JobRun job(dir / "mixed.kob");
    job.Add(0, dir / "c.wav");
    job.Add(1, dir / "b.vok");
    job.Start();
    ASSERT_EQ(job.Finish(), KOBL_STAT_END);
  }
  // The WAV slot fails and is named; a render in which a file failed is not kept.
  const PlayerRun kob = Player("--render " + Q(dir / "k.wav") + " --repeat 2 " + Q(dir / "mixed.kob"), dir);
  EXPECT_EQ(kob.status, 1);
  EXPECT_NE(kob.errors.find("mixed.kob"), std::string::npos) << kob.errors;
  EXPECT_FALSE(fs::exists(dir / "k.wav"));
  // Two requests on a KOB of two streams: slot 0, then slot 1.
  {
    kobtest::JobRun job(dir / "pair.kob");
    job.Add(0, dir / "b.vok");
    job.Add(1, dir / "a.vok");
    job.Start();
    ASSERT_EQ(job.Finish(), KOBL_STAT_END);
  }
  const PlayerRun pair = Player("--render " + Q(dir / "p.wav") + " --repeat 2 " + Q(dir / "pair.kob"), dir);
  EXPECT_EQ(pair.status, 0) << pair.errors;
  const Frames both = Rendered(dir / "p.wav");
  const Frames slot0 = Heard(b), slot1 = Heard(a);
  ASSERT_GE(both.size(), slot0.size() + slot1.size());
  EXPECT_TRUE(std::equal(slot0.begin(), slot0.end(), both.begin()));
  EXPECT_TRUE(std::equal(slot1.begin(), slot1.end(), both.end() - static_cast<std::ptrdiff_t>(slot1.size())));

  // Two requests on a VYR: entry 0, then entry 1, with the gap between them as heard.
  WriteBytes(dir / "pair.vyr", MakeVyr({ReadBytes(dir / "a.vok"), ReadBytes(dir / "b.vok")}));
  const std::string out = dir / "v.wav";
  const PlayerRun vyr = Player("--render " + Q(out) + " --repeat 2 " + Q(dir / "pair.vyr"), dir);
  EXPECT_EQ(vyr.status, 0) << vyr.errors;
  const Frames got = Rendered(out);
  const Frames first = Heard(a), second = Heard(b);
  ASSERT_GE(got.size(), first.size() + second.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), got.end() - static_cast<std::ptrdiff_t>(second.size())));
  for (size_t i = first.size(); i < got.size() - second.size(); ++i) ASSERT_EQ(got[i], 0) << "gap frame " << i / 2;

  // The same command, the same bytes.
  const PlayerRun again = Player("--render " + Q(dir / "v2.wav") + " --repeat 2 " + Q(dir / "pair.vyr"), dir);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(ReadBytes(out), ReadBytes(dir / "v2.wav"));
}

// A stream that fails while it plays (here a file that ends long before its header's
// length) is named, the run exits 1, and nothing is written: no silence up to the length
// the header claims, no new file in place of the older one, no temporary file left.
TEST(VokplayerRender, ARenderInWhichAFileFailedKeepsNothing) {
  TempDir dir;
  MakeVok(dir, dir / "whole.vok", 2, 40000, 22050, 0, 0);
  const Bytes whole = ReadBytes(dir / "whole.vok");
  WriteBytes(dir / "cut.vok", Bytes(whole.begin(), whole.begin() + 12000));
  const struct {
    const char* what;
    std::string files;
  } rows[] = {
      {"alone", Q(dir / "cut.vok")},
      {"after a good one", Q(dir / "whole.vok") + " " + Q(dir / "cut.vok")},
      {"before a good one", Q(dir / "cut.vok") + " " + Q(dir / "whole.vok")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    WriteBytes(dir / "out.wav", Bytes{'o', 'l', 'd'});
    const PlayerRun run = Player("--render " + Q(dir / "out.wav") + " " + r.files, dir);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find(dir / "cut.vok"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find((dir / "out.wav") + " was not written"), std::string::npos) << run.errors;
    EXPECT_EQ(ReadBytes(dir / "out.wav"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"cut.vok", "out.wav", "stderr.txt", "whole.vok",
                                                     "whole.vok.dec.wav", "whole.vok.src.wav"}));
  }
}

TEST(VokplayerRender, SecondsLimitAndRefusals) {
  TempDir dir;
  MakeVok(dir, dir / "looped.vok", 2, 30000, 22050, 5000, 25000);
  // The decoder drops zero padding before a header: the loop behind it is the one played.
  Bytes padded(4, 0);
  const Bytes looped = ReadBytes(dir / "looped.vok");
  padded.insert(padded.end(), looped.begin(), looped.end());
  WriteBytes(dir / "padded.vok", padded);
  const PlayerRun loops = Player("--render " + Q(dir / "l.wav") + " --loops 2 " + Q(dir / "padded.vok"), dir);
  EXPECT_EQ(loops.status, 0) << loops.errors;
  const VokbHandle header = HeaderOf(looped);
  EXPECT_EQ(Rendered(dir / "l.wav").size(), 2u * (2 * header.loopEndSample - header.loopStartSample));
  const PlayerRun seconds = Player("--render " + Q(dir / "s.wav") + " --seconds 3 " + Q(dir / "looped.vok"), dir);
  EXPECT_EQ(seconds.status, 0) << seconds.errors;
  EXPECT_EQ(Rendered(dir / "s.wav").size(), 2u * 3 * 22050);

  const struct {
    std::string args;
    int status;
    const char* says;
  } refusals[] = {
      {"--render " + Q(dir / "r.wav") + " " + Q(dir / "looped.vok"), 1, "--loops"},
      {"--render " + Q(dir / "r.wav") + " " + Q(dir / "padded.vok"), 1, "--loops"},
      {"--render " + Q(dir / "r.wav") + " " + Q(dir / "missing.vok"), 1, "missing.vok"},
      {"--render " + Q(dir / "r.wav") + " " + Q(dir / "notes.txt"), 1, "notes.txt"},
      {"--volume 1 " + Q(dir / "looped.vok"), 2, "volume"},
      {"--transpose 1.234 " + Q(dir / "looped.vok"), 2, "transpose"},
      // An output the machine does not have: not a usage error, the machine lacks it.
      {"--device other " + Q(dir / "looped.vok"), 1, "no sound output \"other\""},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.args);
    const PlayerRun run = Player(r.args, dir);
    EXPECT_EQ(run.status, r.status) << run.errors;
    EXPECT_NE(run.errors.find(r.says), std::string::npos) << run.errors;
  }
}

// A header the engine cannot play fails the run through either device: the file named,
// the engine's reason given, status 1, quickly. A WAV of one frame is valid and plays.
TEST(VokplayerRender, RefusedHeadersNameTheFileAndFail) {
  TempDir dir;
  const std::vector<DamagedFile> files = MakeDamagedHeaders(dir);
  const char* const picked[] = {"vok rate 0",  "vok encoding type 1", "loop end byte 0",    "vok three channels",
                                "vem two channels", "wav data chunk empty", "aiff rate NaN"};
  for (const char* what : picked) {
    const auto file = std::find_if(files.begin(), files.end(), [&](const DamagedFile& f) { return f.what == what; });
    ASSERT_NE(file, files.end()) << what;
    const std::string reason = file->tooManyChannels
                                   ? "E9081001 vokt_stat_decinfo: can't play this number of channels3 2"
                                   : "E03010901 VOKB_DecodeHeader: Can not decode this file format.";
    for (const std::string& device : {std::string("--device null"), "--render " + Q(dir / "out.wav")}) {
      SCOPED_TRACE(device + ": " + what);
      const PlayerRun run = Player(device + " " + Q(file->path), dir);
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.errors.find("vokplayer: " + file->path + ": the file could not be played (" + reason + ")"),
                std::string::npos)
          << run.errors;
    }
  }
  WriteTone(dir / "one.wav", 1, 1, 22050);
  for (const std::string& device : {std::string("--device null"), "--render " + Q(dir / "one-out.wav")}) {
    SCOPED_TRACE(device + ": one frame");
    const PlayerRun run = Player(device + " " + Q(dir / "one.wav"), dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
  }
  EXPECT_EQ(Rendered(dir / "one-out.wav"), Heard(ReadChannels(dir / "one.wav")));
}

// Interleaved files that cannot be played are named and the run ends with status 1, at
// once, through the capture device and the null device alike: none plays silence for
// its lying length, none is waited on for ever.
TEST(VokplayerRender, DamagedInterleavedFilesAreNamed) {
  TempDir dir;
  const vunptest::VunFile vun = vunptest::MakeVun({1, 2}, 44100, {20000, 15000});
  const struct {
    const char* name;
    void (*patch)(Bytes& b);
    const char* reason;
  } damaged[] = {
      {"phrases.vun", [](Bytes& b) { qel::StoreBe16(&b[24], 600); },  // more than the player's table
       "E2006121801 : Too many phrases.Use the VUNP_SetPhraseWork function."},
      {"long.vun", [](Bytes& b) { qel::StoreBe32(&b[vunptest::PhraseRecordAt(b, 0) + 8], 20000 * 49); },
       "E2006022301 : Illegal file header."},
      {"mono.vun", [](Bytes& b) { b[vunptest::TrackRecordAt(b, 1) + 4] = 1; }, "E2006022301 : Illegal file header."},
  };
  for (const auto& d : damaged) {
    Bytes bytes = vun.bytes;
    d.patch(bytes);
    WriteBytes(dir / d.name, bytes);
    for (const std::string& mode : {"--render " + Q(dir / "out.wav"), std::string("--device null")}) {
      SCOPED_TRACE(std::string(d.name) + " " + mode);
      const PlayerRun run = Player(mode + " " + Q(dir / d.name) + " <" + qeltest::ShellNull(), dir,
                                   qeltest::ShellTimeLimit(120));
      EXPECT_EQ(run.status, 1) << run.errors;
      const std::string says = "vokplayer: " + dir / d.name + ": the file could not be played (" + d.reason + ")";
      EXPECT_NE(run.errors.find(says), std::string::npos) << run.errors;
    }
  }
}

}  // namespace

namespace {

// The real default device with no sound card: a test-only ALSA configuration makes the
// default device a file plugin over the null device, so what the player plays through
// PortAudio lands in a raw file.
#if QEL_TEST_POSIX  // POSIX only: an ALSA configuration for PortAudio
TEST(VokplayerDevice, DefaultDevicePlaysTheFile) {
  TempDir dir;
  const std::string raw = dir / "out.raw";
  const std::string conf = dir / "asound.conf";
  {
    const std::string text = "pcm.null { type null }\npcm.default { type file slave.pcm \"null\" file \"" + raw +
                             "\" format \"raw\" }\n";
    WriteBytes(conf, Bytes(text.begin(), text.end()));
  }
  WriteTone(dir / "tone.wav", 2, 16000, 32000);  // half a second
  const PlayerRun run =
      Player("--device default " + Q(dir / "tone.wav") + " </dev/null", dir, "ALSA_CONFIG_PATH=" + Q(conf) +
                                                                            " JACK_NO_START_SERVER=1 ");
  EXPECT_EQ(run.status, 0) << run.errors;
  const Bytes out = ReadBytes(raw);
  // S16_LE stereo at the device's rate: at least the half second, and not silence.
  size_t loud = 0;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    if (std::abs(static_cast<int16_t>(out[i] | out[i + 1] << 8)) > 1000) ++loud;
  }
  EXPECT_GT(loud, 2u * 16000 / 2) << out.size() << " bytes";
}
#endif

}  // namespace

// Both players' unattended runs, as built: the terminal player and the window player
// (under the offscreen platform) render one list to the same bytes, a transposed render
// lasts as long as the pitch makes it, and a broken file in the middle of a list is named
// while the rest of the list plays on, in every unattended mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kob/kob_support.h"
#include "playback/damaged_headers.h"
#include "playback/engine_rig.h"
#include "player/render_files.h"
#include "codec/vem/vem_harness.h"
#include "playback/vunp/vunp_fixture.h"

namespace {

using namespace enginetest;
using namespace playertest;

struct ProgramRun {
  int status = -1;
  std::string errors;
};

// Runs `program` ("vokplayer" or "VokPlayer") with `args` (quoted), standard error kept; a
// run that hangs is ended after two minutes and fails. The window player as the user's
// player (not a render) runs from a copy in the test's folder, so its settings file and
// its instance lock stay there.
ProgramRun Start(const std::string& program, const std::string& args, const TempDir& dir, bool ownPlayer = false) {
  const std::string err = dir / "stderr.txt";
  std::string environment, path = QEL_BIN_DIR "/" + program;
  if (program == "VokPlayer") {
    environment = "QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=" + Q(QEL_SOURCE_DIR "/scripts/lsan-qt.supp") +
                  " ";
  }
  if (ownPlayer) {
    const std::string bin = dir / "bin";
    if (!fs::exists(bin + "/" + program)) {
      fs::create_directories(bin + "/run");
      fs::permissions(bin + "/run", fs::perms::owner_all);
      fs::copy_file(path, bin + "/" + program);
    }
    path = bin + "/" + program;
    environment += "XDG_RUNTIME_DIR=" + Q(bin + "/run") + " XDG_CONFIG_HOME=" + Q(bin) + " ";
  }
  const std::string command = environment + qeltest::ShellTimeLimit(120) + qeltest::ShellProgram(path) + " " + args +
                              " <" + qeltest::ShellNull() + " 2>" + Q(err);
  ProgramRun run;
  const int raw = qeltest::ShellSystem(command);
  run.status = qeltest::ShellStatus(raw);
  const Bytes bytes = ReadBytes(err);
  run.errors = qeltest::ConsoleText(std::string(bytes.begin(), bytes.end()));
  return run;
}

#ifdef QEL_WINDOW_PLAYER
const std::vector<std::string> kPlayers = {"vokplayer", "VokPlayer"};
#else
const std::vector<std::string> kPlayers = {"vokplayer"};
#endif

// The longest run of frames silent on both channels.
size_t LongestSilence(const Frames& frames) {
  size_t longest = 0, run = 0;
  for (size_t i = 0; i + 1 < frames.size(); i += 2) {
    run = frames[i] == 0 && frames[i + 1] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

void Link(const std::string& kob, const std::vector<std::string>& slots) {
  kobtest::JobRun job(kob);
  for (size_t i = 0; i < slots.size(); ++i) job.Add(static_cast<int32_t>(i), slots[i]);
  job.Start();
  ASSERT_EQ(job.Finish(), KOBL_STAT_END);
}

// One list of every kind, rendered by both players: the same bytes, at the first file's
// rate, starting with the first file's first sample exactly as decoded; a container
// plays its entry 0.
TEST(PlayersRender, BothPlayersRenderOneListToTheSameBytes) {
  TempDir dir;
  const Channels mono = MakeVok(dir, dir / "mono.vok", 1, 12000, 22050, 0, 0);
  WriteTone(dir / "stereo.wav", 2, 9000, 32000);
  std::vector<int16_t> pcm(8000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Tone(0, static_cast<int64_t>(i), 24000);
  vemtest::EncodeOptions vem;
  vem.rate = 24000;
  WriteBytes(dir / "speech.vem", vemtest::Encode(pcm, vem));
  const Channels slot0 = MakeVok(dir, dir / "slot0.vok", 2, 7000, 22050, 0, 0);
  MakeVok(dir, dir / "slot1.vok", 1, 5000, 22050, 0, 0);
  Link(dir / "pair.kob", {dir / "slot0.vok", dir / "slot1.vok"});
  WriteBytes(dir / "pair.vyr", MakeVyr({ReadBytes(dir / "slot1.vok"), ReadBytes(dir / "slot0.vok")}));
  const vunptest::VunFile vun = vunptest::MakeVun({2}, 44100, {8000, 6000});
  WriteBytes(dir / "music.vun", vun.bytes);
  std::string list;
  for (const char* name : {"mono.vok", "stereo.wav", "speech.vem", "pair.kob", "music.vun", "pair.vyr"}) {
    list += " " + Q(dir / name);
  }

  std::vector<Bytes> outputs;
  for (const std::string& player : kPlayers) {
    SCOPED_TRACE(player);
    const std::string out = dir / (player + ".wav");
    const ProgramRun run = Start(player, "--render " + Q(out) + list, dir);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find(player + ":"), std::string::npos) << run.errors;
    int32_t rate = 0;
    const Frames got = Rendered(out, &rate);
    EXPECT_EQ(rate, 22050);
    const Frames first = Heard(mono);
    ASSERT_GE(got.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
    EXPECT_GE(FindStart(got, Heard(slot0)), 0) << "the archive's slot 0 is not in the render";
    outputs.push_back(ReadBytes(out));
  }
  for (size_t i = 1; i < outputs.size(); ++i) EXPECT_TRUE(outputs[i] == outputs[0]) << kPlayers[i];
}

// A transposed file lasts N / 2^(s/12) device frames (to a tick), whole: not cut to its
// untransposed length, not padded with silence up to it, and no gap inside.
TEST(PlayersRender, ATransposedRenderLastsAsLongAsItsPitchSays) {
  TempDir dir;
  constexpr int32_t kFrames = 22050;
  constexpr int32_t kTick = (22050 + 59) / 60;
  WriteTone(dir / "tone.wav", 2, kFrames, 22050);
  MakeVok(dir, dir / "tone.vok", 1, kFrames, 22050, 0, 0);
  for (const char* file : {"tone.wav", "tone.vok"}) {
    for (const int semitones : {-12, 7, 12}) {
      SCOPED_TRACE(std::string(file) + " at " + std::to_string(semitones));
      const std::string out = dir / "out.wav";
      const ProgramRun run = Start(
          "vokplayer", "--transpose " + std::to_string(semitones) + " --render " + Q(out) + " " + Q(dir / file), dir);
      EXPECT_EQ(run.status, 0) << run.errors;
      int32_t rate = 0;
      const Frames got = Rendered(out, &rate);
      const double want = kFrames / std::exp2(semitones / 12.0);
      EXPECT_NEAR(static_cast<double>(got.size() / 2), want, kTick);
      EXPECT_LE(LongestSilence(got), 32u);
    }
  }
}

// A list with a file refused at its header and one that breaks off after it started (cut
// mid-stream) in the middle: each is named, the rest of the list plays on (the refused file
// at the end is reached and named too), the run exits 1, and a render keeps no output.
TEST(PlayersRender, EveryUnattendedRunNamesEachBrokenFileAndPlaysOn) {
  TempDir dir;
  const std::vector<DamagedFile> damaged = MakeDamagedHeaders(dir);
  const auto refused = std::find_if(damaged.begin(), damaged.end(),
                                    [](const DamagedFile& f) { return f.what == "vok rate 0"; });
  ASSERT_NE(refused, damaged.end());
  WriteBytes(dir / "refused.vok", ReadBytes(refused->path));
  WriteBytes(dir / "late.vok", ReadBytes(refused->path));
  WriteTone(dir / "first.wav", 2, 3000, 22050);
  MakeVok(dir, dir / "middle.vok", 2, 3000, 22050, 0, 0);
  MakeVok(dir, dir / "whole.vok", 2, 20000, 22050, 0, 0);
  const Bytes whole = ReadBytes(dir / "whole.vok");
  WriteBytes(dir / "cut.vok", Bytes(whole.begin(), whole.begin() + 8000));
  WriteTone(dir / "after.wav", 2, 3000, 22050);
  std::string list;
  for (const char* name : {"first.wav", "refused.vok", "middle.vok", "cut.vok", "after.wav", "late.vok"}) {
    list += " " + Q(dir / name);
  }
  const Bytes old = {'o', 'l', 'd'};
  for (const std::string& player : kPlayers) {
    for (const std::string& mode : {std::string("--render"), std::string("--device null")}) {
      SCOPED_TRACE(player + " " + mode);
      const bool render = mode == "--render";
      WriteBytes(dir / "out.wav", old);
      std::string args = render ? "--render " + Q(dir / "out.wav") : mode;
      if (!render && player == "VokPlayer") args += " --play-through";
      const ProgramRun run = Start(player, args + list, dir, !render && player == "VokPlayer");
      EXPECT_EQ(run.status, 1) << run.errors;
      for (const char* name : {"refused.vok", "late.vok"}) {
        EXPECT_NE(run.errors.find(player + ": " + (dir / name) + ": the file could not be played"), std::string::npos)
            << name << "\n"
            << run.errors;
      }
      EXPECT_NE(run.errors.find(player + ": " + (dir / "cut.vok") + ": the stream could not be played to its end"),
                std::string::npos)
          << run.errors;
      for (const char* name : {"first.wav", "middle.vok", "after.wav"}) {
        EXPECT_EQ(run.errors.find(dir / name), std::string::npos) << name << "\n" << run.errors;
      }
      EXPECT_EQ(ReadBytes(dir / "out.wav"), old);
      if (render) {
        EXPECT_NE(run.errors.find((dir / "out.wav") + " was not written"), std::string::npos) << run.errors;
      }
      for (const auto& e : fs::directory_iterator(dir / "")) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }
}

}  // namespace

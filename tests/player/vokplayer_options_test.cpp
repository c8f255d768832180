// vokplayer's choices of what to play and where: --entry of a container, --phrase of an
// interleaved file (heard through --render, exactly), --list of what files hold, and the
// sound outputs (--list-devices, --device) on a machine without a sound card.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kob/kob_support.h"
#include "playback/engine_rig.h"
#include "player/render_files.h"
#include "vun/mux_rig.h"
#include "playback/vunp/vunp_fixture.h"

namespace {

using namespace enginetest;
using namespace playertest;

struct PlayerRun {
  int status = -1;
  std::string out, err;
};

std::string Text(const std::string& path) {
  const Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// The program with `args` (already quoted), without a terminal, both outputs kept.
PlayerRun Player(const std::string& args, const TempDir& dir, const std::string& environment = "") {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command = environment + qeltest::ShellProgram(std::string(QEL_BIN_DIR) + "/vokplayer") + " " +
                              args + " <" + qeltest::ShellNull() + " >" + Q(out) + " 2>" + Q(err);
  PlayerRun run;
  const int raw = qeltest::ShellSystem(command);
  run.status = qeltest::ShellStatus(raw);
  run.out = qeltest::ConsoleText(Text(out));
  run.err = qeltest::ConsoleText(Text(err));
  return run;
}

Frames Joined(const Frames& a, const Frames& b) {
  Frames out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

class VokplayerOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = Heard(MakeVok(dir_, dir_ / "a.vok", 1, 9000, 22050, 0, 0));
    b_ = Heard(MakeVok(dir_, dir_ / "b.vok", 2, 15000, 22050, 0, 0));
    WriteBytes(dir_ / "pair.vyr", MakeVyr({ReadBytes(dir_ / "a.vok"), ReadBytes(dir_ / "b.vok")}));
    kobtest::JobRun job(dir_ / "pair.kob");
    job.Add(0, dir_ / "b.vok");
    job.Add(1, dir_ / "a.vok");
    job.Start();
    ASSERT_EQ(job.Finish(), KOBL_STAT_END);
    const vunptest::VunFile vun = vunptest::MakeVun({2}, 44100, {20000, 15000, 12000});
    WriteBytes(dir_ / "music.vun", vun.bytes);
    for (size_t p = 0; p < vun.streams.size(); ++p) {
      phrases_.push_back(Heard(DecodeStream(dir_, vun.streams[p][0], "phrase" + std::to_string(p))));
    }
  }

  TempDir dir_;
  Frames a_, b_;
  std::vector<Frames> phrases_;
};

// Each play starts where --entry or --phrase says; later requests go on from there.
TEST_F(VokplayerOptions, EntryAndPhraseChooseTheStart) {
  struct Case {
    const char* what;
    std::string args;
    Frames expected;
  };
  const std::vector<Case> cases = {
      {"vyr entry 1", "--entry 1 " + Q(dir_ / "pair.vyr"), b_},
      {"kob slot 1", "--entry 1 " + Q(dir_ / "pair.kob"), a_},
      {"kob slot 0", "--entry 0 " + Q(dir_ / "pair.kob"), b_},
      {"vun from phrase 1", "--phrase 1 " + Q(dir_ / "music.vun"), Joined(phrases_[1], phrases_[2])},
      {"vun from its last phrase", "--phrase 2 " + Q(dir_ / "music.vun"), phrases_[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir_ / "out.wav";
    const PlayerRun run = Player("--render " + Q(out) + " " + c.args, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectSame(Rendered(out), c.expected);
  }
  // Two requests from entry 1 of two: entry 1, then the cycle's entry 0.
  const PlayerRun twice = Player("--render " + Q(dir_ / "two.wav") + " --repeat 2 --entry 1 " + Q(dir_ / "pair.vyr"),
                                 dir_);
  ASSERT_EQ(twice.status, 0) << twice.err;
  const Frames got = Rendered(dir_ / "two.wav");
  ASSERT_GE(got.size(), b_.size() + a_.size());
  EXPECT_TRUE(std::equal(b_.begin(), b_.end(), got.begin()));
  EXPECT_TRUE(std::equal(a_.begin(), a_.end(), got.end() - static_cast<std::ptrdiff_t>(a_.size())));
}

TEST_F(VokplayerOptions, AStartTheFileDoesNotHoldIsNamed) {
  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--entry 2 " + Q(dir_ / "pair.vyr"), dir_ / "pair.vyr" + ": there is no entry 2 (entries 0 to 1)"},
      {"--entry 7 " + Q(dir_ / "pair.kob"), dir_ / "pair.kob" + ": there is no entry 7 (entries 0 to 1)"},
      {"--phrase 3 " + Q(dir_ / "music.vun"), dir_ / "music.vun" + ": there is no phrase 3 (phrases 0 to 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const PlayerRun run = Player("--device null " + c.args, dir_);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vokplayer: " + c.message + "\n");
  }
  // A render says the same and keeps nothing, whether the file is the only one or not.
  for (const std::string& others : {std::string(), Q(dir_ / "a.vok")}) {
    SCOPED_TRACE(others);
    const PlayerRun render = Player(
        "--render " + Q(dir_ / "r.wav") + " --phrase 3 " + Q(dir_ / "music.vun") + " " + others, dir_);
    EXPECT_EQ(render.status, 1);
    EXPECT_NE(render.err.find(dir_ / "music.vun" + ": there is no phrase 3 (phrases 0 to 2)\n"), std::string::npos)
        << render.err;
    EXPECT_FALSE(fs::exists(dir_ / "r.wav"));
  }
  const PlayerRun negative = Player("--device null --entry -1 " + Q(dir_ / "pair.vyr"), dir_);
  EXPECT_EQ(negative.status, 2) << negative.err;
}

TEST_F(VokplayerOptions, ListShowsWhatEachFileHolds) {
  const PlayerRun run = Player("--list " + Q(dir_ / "pair.kob") + " " + Q(dir_ / "pair.vyr") + " " +
                                   Q(dir_ / "music.vun") + " " + Q(dir_ / "a.vok"),
                               dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "pair.kob: KOB, 2 slots\n"
            "  0  b.vok  VOK 22050 Hz stereo 0:00.68\n"
            "  1  a.vok  VOK 22050 Hz mono 0:00.40\n"
            "pair.vyr: VYR, 2 entries\n"
            "  0  VOK 22050 Hz mono 0:00.40\n"
            "  1  VOK 22050 Hz stereo 0:00.68\n"
            "music.vun: VUN, 1 track, 44100 Hz stereo, 3 phrases, 0:01.06\n"
            "  phrase 0  0:00.45\n"
            "  phrase 1  0:00.34\n"
            "  phrase 2  0:00.27\n"
            "a.vok: VOK\n");
  EXPECT_EQ(run.err, "");
  // Something that is not what its name says is named, and the status says so.
  WriteBytes(dir_ / "fake.kob", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0});
  const PlayerRun fake = Player("--list " + Q(dir_ / "fake.kob"), dir_);
  EXPECT_EQ(fake.status, 1);
  EXPECT_EQ(fake.out, "fake.kob: not a KOB archive\n");
  // A count the container does not hold: the rows it has, the rest said once.
  WriteBytes(dir_ / "short.vyr", Bytes{0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0x10, 0, 0, 0, 0, 0});
  const PlayerRun cut = Player("--list " + Q(dir_ / "short.vyr"), dir_);
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.out,
            "short.vyr: VYR, 5 entries\n"
            "  0  the entry's stream lies outside the container\n"
            "  1 to 4  the entry table reaches past the container's end\n");
}

// No sound card here, nor on the build machines: the libraries' probing says nothing,
// the player one line. The test configuration points the default output at a card that
// is not there on any machine.
#if QEL_TEST_POSIX  // POSIX only: an ALSA configuration for PortAudio
TEST(VokplayerOutputs, WithoutASoundCardOneLine) {
  TempDir dir;
  const std::string conf = dir / "asound.conf";
  const std::string text = "</usr/share/alsa/alsa.conf>\npcm.!default { type hw card 31 }\n";
  WriteBytes(conf, Bytes(text.begin(), text.end()));
  const std::string env = "ALSA_CONFIG_PATH=" + Q(conf) + " ";
  WriteTone(dir / "tone.wav", 1, 2000, 22050);

  const PlayerRun list = Player("--list-devices", dir, env);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.rfind("default  the system's default output\nnull     no sound (plays in real time)\n", 0), 0u)
      << list.out;
  EXPECT_EQ(list.err, "");

  const PlayerRun play = Player(Q(dir / "tone.wav"), dir, env);
  EXPECT_EQ(play.status, 1);
  EXPECT_EQ(play.err,
            "vokplayer: no sound device (the system's sound output could not be opened); --device null or --render "
            "work without one\n");
  for (const char* device : {"99", "no-such-output"}) {
    const PlayerRun run = Player(std::string("--device ") + device + " " + Q(dir / "tone.wav"), dir, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("vokplayer: no sound output \"") + device + "\" (--list-devices shows them)\n");
  }
}
#endif

// An output chosen by index or by name plays: the test configuration makes the default
// output a file, so what PortAudio lists as output 0 ("default") can be heard.
#if QEL_TEST_POSIX  // POSIX only: an ALSA configuration for PortAudio
TEST(VokplayerOutputs, AnOutputByIndexOrNamePlays) {
  TempDir dir;
  const std::string conf = dir / "asound.conf";
  const std::string raw = dir / "out.raw";
  const std::string text = "pcm.null { type null }\npcm.default { type file slave.pcm \"null\" file \"" + raw +
                           "\" format \"raw\" }\n";
  WriteBytes(conf, Bytes(text.begin(), text.end()));
  const std::string env = "ALSA_CONFIG_PATH=" + Q(conf) + " JACK_NO_START_SERVER=1 ";
  const PlayerRun list = Player("--list-devices", dir, env);
  ASSERT_EQ(list.status, 0) << list.err;
  ASSERT_NE(list.out.find("\n0        default\n"), std::string::npos) << list.out;
  WriteTone(dir / "tone.wav", 2, 4000, 32000);
  for (const char* device : {"0", "default"}) {
    SCOPED_TRACE(device);
    std::remove(raw.c_str());
    const PlayerRun run = Player(std::string("--device ") + device + " " + Q(dir / "tone.wav"), dir, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(ReadBytes(raw).size(), 4000u * 4 / 2) << "nothing reached the output";
  }
}
#endif

}  // namespace

// The handle's limits and faults: the table and the work area, header values, short
// streams, pan, streams the handle cannot play, sources that fail while playing, and
// destroying while a tick runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "codec/vem/vemdqd.h"
#include "engine_rig.h"
#include "codec/vem/vem_harness.h"
#include "platform/endian.h"
#include "runtime/byno.h"
#include "runtime/nufo.h"

namespace {

using namespace enginetest;

using Channels = std::vector<std::vector<int16_t>>;

constexpr int32_t kRate = 22050;

// The smallest work area for two channels, starting on a 64-byte boundary.
constexpr int32_t kMinWork = 2 * VOKT_OUT_BUF_BYTES + VOKT_WORK_OVERHEAD;

struct AlignedWork {
  explicit AlignedWork(size_t bytes) : raw(bytes + 64) {}
  uint8_t* data() {
    const auto at = reinterpret_cast<uintptr_t>(raw.data());
    return raw.data() + ((64 - at % 64) % 64);
  }
  std::vector<uint8_t> raw;
};

TEST(VoktHandle, TableOf32AndWorkAreaLimits) {
  Rig rig(kRate);
  std::vector<AlignedWork> works;
  works.reserve(33);
  std::vector<vokt_obj*> handles;
  for (int i = 0; i < 32; ++i) {
    works.emplace_back(kMinWork);
    handles.push_back(vokt_Create(2, works.back().data(), kMinWork));  // exactly enough: no input buffer
    ASSERT_NE(handles.back(), nullptr) << i;
  }
  works.emplace_back(kMinWork);
  EXPECT_EQ(vokt_Create(2, works.back().data(), kMinWork), nullptr);
  EXPECT_EQ(rig.messages(), std::vector<std::string>{"E03100801 vokt_Create: Too many handles."});
  rig.ClearMessages();
  vokt_Destroy(handles.back());
  EXPECT_EQ(vokt_Create(2, works.back().data(), kMinWork - 1), nullptr);
  EXPECT_EQ(vokt_Create(-1, works.back().data(), kMinWork), nullptr);
  EXPECT_EQ(vokt_Create(2, nullptr, kMinWork), nullptr);
  EXPECT_EQ(rig.messages(), (std::vector<std::string>{"E06022201 vokt_Create: Work size is too short.",
                                                      "E02080804 vokt_Create: parameter error",
                                                      "E02080804 vokt_Create: parameter error"}));
  // The freed record is used again.
  vokt_obj* noInput = vokt_Create(2, works.back().data(), kMinWork);
  EXPECT_NE(noInput, nullptr);
  // With no room for input a start fails at once, saying so once, not at every tick.
  TempDir dir;
  const std::string path = dir / "tone.wav";
  WriteTone(path, 2, 1000, kRate);
  rig.ClearMessages();
  vokt_StartFname(noInput, path.c_str());
  EXPECT_TRUE(rig.RunUntil(noInput, VOKT_STAT_ERROR, 30));
  rig.Run(30);
  EXPECT_EQ(rig.messages(), (std::vector<std::string>{"E2004090219 : Illegal buffer size.",
                                                      "E9081003 vokt_ExecHndl: can't read " + path}));
  vokt_DestroyAll();
  rig.ClearMessages();

  // Null and foreign handles are refused with each operation's own message.
  int32_t count = 7, scale = 7;
  vokt_obj* foreign = reinterpret_cast<vokt_obj*>(works[0].data());
  EXPECT_EQ(vokt_GetStat(nullptr), -1);
  EXPECT_EQ(vokt_GetStat(foreign), -1);
  vokt_GetTime(handles[0], nullptr, &scale);
  vokt_Stop(nullptr);
  vokt_SetOutPan(nullptr, 0, 0);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(rig.messages(), (std::vector<std::string>{
                                "E02080814 vokt_GetStat: parameter error", "E02080814 vokt_GetStat: parameter error",
                                "E02080815 vokt_GetTime: parameter error", "E02080813 vokt_Stop: parameter error",
                                "E02080825 vokt_SetOutPan: Null pointer is passed"}));
}

// The size query covers the worst start (one byte past a 64-byte boundary), and the
// player's figure gives it 264 sectors of input buffer, not 265.
TEST(VoktHandle, TheWorkSizeQueryHoldsAtAnyStart) {
  Rig rig(kRate);
  for (const int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const int32_t size = vokt_GetWorkSize(channels, 0);
    AlignedWork work(static_cast<size_t>(size) + 1);
    vokt_obj* h = vokt_Create(channels, work.data() + 1, size);
    EXPECT_NE(h, nullptr);
    vokt_Destroy(h);
    EXPECT_EQ(vokt_Create(channels, work.data() + 1, size - 1), nullptr);
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"E06022201 vokt_Create: Work size is too short."});
    rig.ClearMessages();
  }
  EXPECT_EQ(VOKT_PLAYER_WORK_SIZE, 575376);
  EXPECT_LE(vokt_GetWorkSize(2, 264 * 2048), VOKT_PLAYER_WORK_SIZE);
  EXPECT_GT(vokt_GetWorkSize(2, 265 * 2048) - 63, VOKT_PLAYER_WORK_SIZE) << "265 sectors at an aligned start";
}

// Header values are 0 until the header is read; a stream shorter than the start-up
// amount still plays whole and ends.
TEST(VoktHandle, HeaderValuesFromFillAndAStreamShorterThanStartUp) {
  TempDir dir;
  const std::string path = dir / "blip.wav";
  WriteTone(path, 2, 300, kRate);
  const Channels decoded = ReadChannels(path);
  Rig rig(kRate);
  vokt_obj* h = rig.Create();
  vokt_StartFname(h, path.c_str());
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_DECINFO);
  EXPECT_EQ(vokt_GetNumSmpl(h), 0);
  EXPECT_EQ(vokt_GetSfreq(h), 0);
  EXPECT_EQ(vokt_GetNumChan(h), 0);
  bool played = false;
  for (int i = 0; i < 20000 && vokt_GetStat(h) != VOKT_STAT_END; ++i) {
    rig.Tick();
    const int32_t state = vokt_GetStat(h);
    played = played || state == VOKT_STAT_PLAYING;
    if (state >= VOKT_STAT_FILL) {
      EXPECT_EQ(vokt_GetNumSmpl(h), 300);
      EXPECT_EQ(vokt_GetSfreq(h), kRate);
      EXPECT_EQ(vokt_GetNumChan(h), 2);
    }
  }
  EXPECT_TRUE(played);
  ASSERT_EQ(vokt_GetStat(h), VOKT_STAT_END);
  rig.Run(3);
  ExpectHeardExactly(rig.heard(), Heard(decoded));
  EXPECT_TRUE(rig.messages().empty());
}

// A pan beyond the range is taken as its end: 40 is full right.
TEST(VoktHandle, PanBeyondTheRangeIsClamped) {
  TempDir dir;
  const std::string path = dir / "mono.wav";
  WriteTone(path, 1, 4000, kRate);
  const Channels decoded = ReadChannels(path);
  Rig rig(kRate);
  vokt_obj* h = rig.Create();
  vokt_SetOutPan(h, 0, 40);
  vokt_StartFname(h, path.c_str());
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_END));
  rig.Run(3);
  Frames right;
  for (int16_t s : decoded[0]) {
    right.push_back(0);
    right.push_back(s);
  }
  ExpectHeardExactly(rig.heard(), right);
  vokt_SetOutPan(h, 2, 0);
  vokt_obj* mono = rig.Create(1);
  vokt_SetOutPan(mono, 1, 0);
  EXPECT_EQ(rig.messages(), (std::vector<std::string>{"E07041801 vokt_SetOutPan: parameter error",
                                                      "E8101208 vokt_SetOutPan: parameter error"}));
}

// A stereo stream on a one-channel handle: the count message, then one naming the file;
// the handle stops.
TEST(VoktHandle, MoreChannelsThanTheHandleStopsWithTwoMessages) {
  TempDir dir;
  const std::string path = dir / "wide.wav";
  WriteTone(path, 2, 4000, kRate);
  Rig rig(kRate);
  vokt_obj* h = rig.Create(1);
  vokt_StartFname(h, path.c_str());
  for (int i = 0; i < 20000 && rig.messages().empty(); ++i) rig.Tick();
  EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_STOP);
  EXPECT_EQ(rig.messages(), (std::vector<std::string>{
                                "E9081001 vokt_stat_decinfo: can't play this number of channels2 1",
                                "E9081002 vokt_stat_decinfo: can't play " + path}));
}

// A device whose second read request fails (its status turns to error), over the
// ordinary file device.
struct FailingDevice {
  static NufoDevIf table;
  static std::atomic<int> reads;
  static std::atomic<bool> failed;
  static const NufoDevIf* Get() {
    table = *BYNO_GetDevIf();
    table.reqRead = [](void* h, int32_t sectors, void* buf) {
      if (++reads > 1) {
        failed = true;
        return sectors;
      }
      return BYNO_GetDevIf()->reqRead(h, sectors, buf);
    };
    table.getStat = [](void* h) { return failed ? int32_t{NUFO_STAT_ERROR} : BYNO_GetDevIf()->getStat(h); };
    return &table;
  }
};
NufoDevIf FailingDevice::table;
std::atomic<bool> FailingDevice::failed{false};
std::atomic<int> FailingDevice::reads{0};

// A source that fails after the sound started ends in the error state with a message;
// what was heard is the stream's start and nothing else.
TEST(VoktSource, FailureWhilePlayingEndsInErrorWithoutGarbage) {
  TempDir dir;
  const std::string path = dir / "long.vok";
  const Channels decoded = MakeVok(dir, path, 2, 300000, 44100, 0, 0);
  const Bytes whole = ReadBytes(path);

  struct Row {
    const char* what;
    std::function<std::string()> make;  // the name to play
    std::string message;                // the engine's own message, "" for none
  };
  const std::string cut = dir / "cut.vok";
  const std::string noEnd = dir / "noend.vok";
  const std::string badEnd = dir / "badend.vok";
  const std::string removed = dir / "removed.vok";
  const Row rows[] = {
      {"cut inside the frames",
       [&] {
         WriteBytes(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2 + 7)));
         return cut;
       },
       "E9081004 vokt_ExecHndl: stream ends early " + cut},
      {"end record missing",
       [&] {
         // The last frame ends where the end record starts.
         size_t at = whole.size() - 2;
         while (at > 0 && !(whole[at] == 0x80 && whole[at + 1] == 0x01)) --at;
         EXPECT_GT(at, 0u);
         WriteBytes(noEnd, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)));
         return noEnd;
       },
       "E9081004 vokt_ExecHndl: stream ends early " + noEnd},
      {"end record damaged",
       [&] {
         Bytes bytes = whole;
         size_t at = bytes.size() - 2;
         while (at > 0 && !(bytes[at] == 0x80 && bytes[at + 1] == 0x01)) --at;
         bytes[at + 1] = 0x07;
         WriteBytes(badEnd, bytes);
         return badEnd;
       },
       "E9081004 vokt_ExecHndl: stream ends early " + badEnd},
      {"device error",
       [&] {
         FailingDevice::reads = 0;
         FailingDevice::failed = false;
         nuFoAddDev("FAILDEV", FailingDevice::Get, nullptr);
         return "FAILDEV:" + path;
       },
       "E9081003 vokt_ExecHndl: can't read FAILDEV:" + path},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = row.make();
    Rig rig(44100);
    vokt_obj* h = rig.Create();
    vokt_StartFname(h, name.c_str());
    ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_ERROR)) << "state " << vokt_GetStat(h);
    rig.Run(60);
    EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_ERROR);
    const auto messages = rig.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), row.message);
    // Whatever was heard is the start of the stream, then silence.
    const Frames expected = Heard(decoded);
    const Frames& heard = rig.heard();
    const int64_t start = FindStart(heard, expected);
    if (start >= 0) {
      size_t i = static_cast<size_t>(start);
      while (i < heard.size() && i - static_cast<size_t>(start) < expected.size() &&
             heard[i] == expected[i - static_cast<size_t>(start)]) {
        ++i;
      }
      for (; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << "garbage at frame " << (i - start) / 2;
    }
  }

  // A file that is not there: the reader's message, then the engine's; error state.
  Rig rig(44100);
  vokt_obj* h = rig.Create();
  vokt_StartFname(h, removed.c_str());
  ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_ERROR));
  const auto messages = rig.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "E9081003 vokt_ExecHndl: can't read " + removed);
}

// A VEM file cut before its end record (every sample there) has lost its end: it fails,
// named, through both file devices. One whose frames run on past its header's total plays
// to the total and ends.
TEST(VoktSource, VemWithoutItsEndRecordFails) {
  TempDir dir;
  constexpr int32_t kVemRate = 24000;
  std::vector<int16_t> pcm(6000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Tone(0, static_cast<int64_t>(i), kVemRate);
  vemtest::EncodeOptions options;
  options.rate = kVemRate;
  Bytes stream = vemtest::Encode(pcm, options);
  const std::string cut = dir / "cut.vem";
  WriteBytes(cut, Bytes(stream.begin(), stream.end() - 17));
  const std::string longer = dir / "longer.vem";
  Bytes shortTotal = stream;
  qel::StoreBe32(&shortTotal[12], 2000);
  WriteBytes(longer, shortTotal);
  for (Files files : {Files::kSync, Files::kAsync}) {
    SCOPED_TRACE(files == Files::kSync ? "sync" : "async");
    for (const std::string& path : {cut, longer}) {
      Rig rig(kVemRate, files);
      vokt_obj* h = rig.Create();
      std::vector<uint8_t> vemWork(VEMDQD_WORK_SIZE);
      vokt_ConnectVem(h, vemWork.data(), static_cast<int32_t>(vemWork.size()));
      vokt_StartFname(h, path.c_str());
      for (int i = 0; i < 600 && vokt_GetStat(h) != VOKT_STAT_END && vokt_GetStat(h) != VOKT_STAT_ERROR; ++i) {
        rig.Tick();
      }
      if (path == cut) {
        EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_ERROR);
        EXPECT_EQ(rig.messages(), std::vector<std::string>{"E9081004 vokt_ExecHndl: stream ends early " + cut});
      } else {
        EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_END);
        EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
      }
      vokt_DisconnectVem(h);
    }
  }
}

// A file device that stops delivering in the middle of a stream: once what was read has
// been played, the handle is starved with its clock stopped, and after 120 ticks of that it
// fails, naming the file. Paused, or with the device not running, it waits instead.
TEST(VoktSource, StalledDeviceEndsInErrorWithinTheBound) {
  TempDir dir;
  const std::string path = dir / "long.wav";
  WriteTone(path, 2, 20 * kRate, kRate);  // longer than the input buffer: refilled while playing
  enum class Row { kPlaying, kPaused, kDeviceStopped };
  for (Row row : {Row::kPlaying, Row::kPaused, Row::kDeviceStopped}) {
    SCOPED_TRACE(row == Row::kPlaying ? "playing" : row == Row::kPaused ? "paused" : "device stopped");
    Rig rig(kRate, Files::kGated);
    vokt_obj* h = rig.Create();
    vokt_StartFname(h, path.c_str());
    ASSERT_TRUE(rig.RunUntil(h, VOKT_STAT_PLAYING, 600));
    rig.Run(10);
    GatedFileDevice::Open().store(false);
    if (row == Row::kPaused) vokt_Pause(h, 1);
    int firstStarve = -1;
    int ticks = 0;
    for (; ticks < 1500 && vokt_GetStat(h) == VOKT_STAT_PLAYING; ++ticks) {
      if (row == Row::kDeviceStopped) {
        rig.TickWithoutDevice();
      } else {
        rig.Tick();
      }
      if (firstStarve < 0 && vokt_GetStarveTicks(h) > 0) firstStarve = ticks;
    }
    if (row != Row::kPlaying) {
      EXPECT_EQ(vokt_GetStat(h), VOKT_STAT_PLAYING);
      EXPECT_TRUE(rig.messages().empty()) << rig.messages()[0];
      GatedFileDevice::Open().store(true);
      continue;
    }
    ASSERT_EQ(vokt_GetStat(h), VOKT_STAT_ERROR);
    ASSERT_GE(firstStarve, 0);
    EXPECT_LE(ticks - firstStarve, 122);
    EXPECT_GE(ticks - firstStarve, 119);
    EXPECT_EQ(rig.messages(), std::vector<std::string>{"E9081005 vokt_ExecHndl: playback stalled " + path});
    GatedFileDevice::Open().store(true);
  }
}


// Destroying from inside the tick (an application callback) is refused instead of waiting
// for ever; a destroy from another thread waits until the tick is over.
TEST(VoktDestroy, InsideTheTickRefusedFromAnotherThreadWaits) {
  TempDir dir;
  const std::string junk = dir / "junk.bin";
  WriteBytes(junk, Bytes(4096, 0x41));
  Rig rig(kRate);
  vokt_obj* h = rig.Create();
  std::atomic<bool> destroyed{false};
  std::thread other;
  int calls = 0;
  rig.onMessage = [&](const std::string& text) {
    if (text.rfind("E03010901", 0) != 0 || calls++ > 0) return;
    vokt_Destroy(h);  // refused: this thread runs the tick
    other = std::thread([&] {
      vokt_Destroy(h);
      destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed.load()) << "the destroy did not wait for the tick";
  };
  vokt_StartFname(h, junk.c_str());
  for (int i = 0; i < 20000 && calls == 0; ++i) rig.Tick();
  ASSERT_EQ(calls, 1);
  other.join();
  EXPECT_TRUE(destroyed.load());
  rig.onMessage = nullptr;
  const auto messages = rig.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "E02080806 vokt_Destroy: can't destroy a handle inside the engine server"),
            messages.end());
  rig.ClearMessages();
  EXPECT_EQ(vokt_GetStat(h), -1);  // gone
}

}  // namespace

namespace {

using namespace enginetest;

// The level meter reports the peak of what is being played; without a meter, 0.
TEST(VoktMeter, PeakOfThePlayedWindowAndItsRefusals) {
  TempDir dir;
  const std::string path = dir / "steps.wav";
  // Two seconds at a peak of 12000, then two at 3000.
  BrokHandle w = BROK_CreateWrite(path.c_str(), kRate, 1, 16, 4 * kRate);
  for (int32_t i = 0; i < 4 * kRate; ++i) {
    const int16_t peak = i < 2 * kRate ? 12000 : 3000;
    BROK_WriteFrame(w, (i / 50) % 2 == 0 ? peak : static_cast<int16_t>(-peak / 2), 0);
  }
  ASSERT_EQ(BROK_Close(w), 0);
  Rig rig(kRate);
  vokt_obj* h = rig.Create();
  std::vector<uint8_t> amp(static_cast<size_t>(vokt_AmpWorkSize(2)));
  EXPECT_EQ(vokt_AmpWorkSize(2), 2 * 398720);
  vokt_SetAmpWork(h, amp.data(), vokt_AmpWorkSize(2) - 1);
  // File reads complete on their own time: wait by the playing time, not by ticks.
  const auto playUntil = [&](double seconds) {
    int32_t count = 0, scale = 1;
    for (int i = 0; i < 50000 && count < seconds * scale; ++i) {
      rig.Tick();
      vokt_GetTime(h, &count, &scale);
    }
    EXPECT_GE(count, seconds * scale);
  };
  vokt_StartFname(h, path.c_str());
  playUntil(0.5);
  EXPECT_EQ(vokt_GetAmplitude(h, 0), 0);  // no meter yet
  vokt_SetAmpWork(h, amp.data(), vokt_AmpWorkSize(2));
  vokt_StartFname(h, path.c_str());
  playUntil(1.0);
  EXPECT_EQ(vokt_GetAmplitude(h, 0), 12000);
  playUntil(3.0);
  EXPECT_EQ(vokt_GetAmplitude(h, 0), 3000);
  // Attached while a stream plays: measured from its next piece on.
  vokt_obj* late = rig.Create();
  std::vector<uint8_t> lateAmp(static_cast<size_t>(vokt_AmpWorkSize(2)));
  vokt_StartFname(late, path.c_str());
  for (int i = 0; i < 600 && vokt_GetStat(late) != VOKT_STAT_PLAYING; ++i) rig.Tick();
  rig.Run(10);
  vokt_SetAmpWork(late, lateAmp.data(), vokt_AmpWorkSize(2));
  rig.Run(60);
  EXPECT_EQ(vokt_GetAmplitude(late, 0), 12000);
  vokt_Destroy(late);
  vokt_GetAmplitude(h, 2);
  EXPECT_EQ(rig.messages(), (std::vector<std::string>{"E2007011601 : The size of work area is insufficient.",
                                                      "E2003051202 vokt_GetAmplitude: parameter error"}));
}

}  // namespace

namespace {

TEST(VoktEngine, FinishWithoutStartIsReported) {
  std::vector<std::string> texts;
  QELERR_SetCallback([](void* obj, const char* text) { static_cast<std::vector<std::string>*>(obj)->push_back(text); },
                     &texts);
  VOKT_Finish();
  QELERR_SetCallback(nullptr, nullptr);
  EXPECT_EQ(texts, std::vector<std::string>{"E2006100201: VOKT_Finish function has been executed before initialization."});
}

}  // namespace

// Several threads decode (VOK and VEM), encode and read one archive through the buffer API at once,
// each starting and ending the library on its own: every result equals the one a single
// thread gets.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sdk/buffer_fixture.h"

namespace bufapi_test {
namespace {

struct Stream {
  std::vector<int16_t> pcm;  // the input
  int channels;
  uint32_t rate;
  QelbEncodeOptions options;
  std::string encoded;           // one thread's encode
  std::vector<int16_t> decoded;  // one thread's decode of it
};

TEST(BufferThreads, ThreadsDecodeAndEncodeAtOnce) {
  QELB_Init();
  std::vector<Stream> streams;
  auto add = [&streams](uint32_t frames, int channels, uint32_t rate, int32_t loopMode, const char* keycode) {
    Stream s{Sound(frames, channels, rate, frames), channels, rate, QelbEncodeOptions{}, {}, {}};
    s.options.loopMode = loopMode;
    s.options.loopStart = frames / 3;
    s.options.loopEnd = frames - 100;
    s.options.keycode = keycode;
    streams.push_back(std::move(s));
  };
  add(30000, 1, 22050, QELB_LOOP_NONE, nullptr);
  add(25000, 2, 44100, QELB_LOOP_RANGE, nullptr);
  add(20000, 2, 32000, QELB_LOOP_NONE, "threaded-key");
  add(15000, 1, 16000, QELB_LOOP_WHOLE, "another");
  // A VEM stream too, from the encoder tool: its decoder keeps its state in the call's work area.
  add(16000, 1, 16000, QELB_LOOP_NONE, nullptr);
  streams.back().options.loopMode = -1;  // not encoded through the API
  {
    Scratch dir;
    ASSERT_TRUE(WriteWav(dir / "speech.wav", streams.back().pcm, 1, 16000));
    ASSERT_EQ(Tool(dir, "vokencoder", {"--vem", "--quiet", "--output", "s.vem", "speech.wav"}), 0);
    streams.back().encoded = Slurp(dir / "s.vem");
  }
  for (Stream& s : streams) {
    QelbResult result = QELB_OK;
    if (s.options.loopMode >= 0) s.encoded = EncodeAll(s.pcm, s.channels, s.rate, s.options, &result);
    ASSERT_EQ(result, QELB_OK);
    const Decoded d = DecodeAll(s.encoded, s.options.keycode);
    ASSERT_EQ(d.result, QELB_OK);
    s.decoded = d.pcm;
  }
  // An archive of the streams in memory, read from every thread.
  std::string archive;
  {
    Scratch dir;
    std::vector<std::string> args = {"-o", "set.kob", "--no-header", "--no-log"};
    for (size_t i = 0; i < streams.size(); ++i) {
      Put(dir / ("s" + std::to_string(i) + ".vok"), streams[i].encoded);
      args.push_back("s" + std::to_string(i) + ".vok");
    }
    ASSERT_EQ(Tool(dir, "koblink", args), 0);
    archive = Slurp(dir / "set.kob");
  }
  QelbKob kob;
  ASSERT_EQ(QELB_KobOpenMemory(&kob, archive.data(), archive.size()), QELB_OK);

  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      QELB_Init();
      for (int round = 0; round < kRounds; ++round) {
        const Stream& s = streams[static_cast<size_t>(t + round) % streams.size()];
        // Odd threads encode as well; every thread decodes and reads an entry.
        if ((t & 1) != 0 && s.options.loopMode >= 0) {
          QelbResult result = QELB_OK;
          if (EncodeAll(s.pcm, s.channels, s.rate, s.options, &result) != s.encoded || result != QELB_OK) ++faults;
        }
        const Decoded d = DecodeAll(s.encoded, s.options.keycode);
        if (d.result != QELB_OK || d.pcm != s.decoded) ++faults;
        const auto slot = static_cast<uint32_t>((t + round) % streams.size());
        QelbKobEntry entry;
        std::string bytes(s.encoded.size() + 16, '\0');
        size_t written = 0;
        if (QELB_KobGetEntry(&kob, slot, &entry) != QELB_OK ||
            QELB_KobReadEntry(&kob, slot, bytes.data(), bytes.size(), &written) != QELB_OK ||
            bytes.substr(0, written) != streams[slot].encoded) {
          ++faults;
        }
      }
      QELB_Finish();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  QELB_KobClose(&kob);
  QELB_Finish();
}

// Starts and ends racing on many threads leave the library usable, and a final end
// stops it.
TEST(BufferThreads, StartsAndEndsRace) {
  std::vector<std::thread> threads;
  std::atomic<int> faults{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&faults] {
      for (int i = 0; i < 200; ++i) {
        QELB_Init();
        size_t size = 0;
        if (QELB_GetEncodedSize(1000, 2, nullptr, &size) != QELB_OK || size == 0) ++faults;
        QELB_Finish();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  size_t size = 0;
  EXPECT_EQ(QELB_GetEncodedSize(1000, 2, nullptr, &size), QELB_ERROR_NOT_STARTED);
}

}  // namespace
}  // namespace bufapi_test

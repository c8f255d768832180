// The buffer API borrows the process's decoder, encoder and ring pools for the length of a
// call and gives everything back, on every way out; and its start and end are counted
// with the program's own use of those libraries, so neither ends the other's objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/vok/vokdqd.h"
#include "codec/vok/vokenc.h"
#include "runtime/dqrbf.h"
#include "sdk/buffer_fixture.h"

namespace bufapi_test {
namespace {

// More calls than any pool has entries (32 decoders, 32 encoders, 768 rings at three a
// call), each ending one of its ways: complete, cut short, refused by the decoder.
TEST_F(BufferApi, PoolsAreGivenBackAfterEveryCall) {
  const std::vector<int16_t> pcm = Sound(300, 2, 22050);
  QelbEncodeOptions options{};
  const std::string stream = EncodeAll(pcm, 2, 22050, options);
  ASSERT_FALSE(stream.empty());
  std::string broken = stream;
  std::memset(broken.data() + 80, 0x80, 40);  // a record mark where frames belong
  for (int i = 0; i < 300; ++i) {
    QelbResult result = QELB_OK;
    ASSERT_EQ(EncodeAll(pcm, 2, 22050, options, &result), stream) << "call " << i;
    ASSERT_EQ(result, QELB_OK) << "call " << i << ": " << QELB_ResultText(result);
    const Decoded whole = DecodeAll(stream);
    ASSERT_EQ(whole.result, QELB_OK) << "call " << i << ": " << QELB_ResultText(whole.result);
    const Decoded cut = DecodeAll(stream.substr(0, stream.size() / 2));
    ASSERT_EQ(cut.result, QELB_ERROR_TRUNCATED) << "call " << i;
    const Decoded refused = DecodeAll(broken);
    ASSERT_NE(refused.result, QELB_OK) << "call " << i;
  }
}

// A program's own ring and decoder outlive a whole start, use and end of the buffer API,
// and the API keeps working through the program's own last end of those libraries.
TEST(BufferMixing, DirectUseAndTheApiKeepEachOthersObjects) {
  const std::vector<int16_t> pcm = Sound(2000, 1, 22050);

  DQRBF_Init();
  VOKDQD_Init();
  alignas(8) static uint8_t memory[4096 + 64];
  DqHandle ring = DQRBF_Create(memory, 4096, 64);
  ASSERT_NE(ring, nullptr);
  const DqHandle outs[1] = {ring};
  VokDecHandle* decoder = VOKDQD_Create(ring, 1, outs);
  ASSERT_NE(decoder, nullptr);
  DqChunk c{};
  DQ_TakeChunk(ring, DQ_LANE_FREE, 100, &c);
  ASSERT_EQ(c.len, 100);
  DQ_PassChunk(ring, DQ_LANE_DATA, &c);

  QELB_Init();
  QelbEncodeOptions options{};
  const std::string stream = EncodeAll(pcm, 1, 22050, options);
  EXPECT_EQ(DecodeAll(stream).result, QELB_OK);
  QELB_Finish();

  EXPECT_EQ(DQ_LaneBytes(ring, DQ_LANE_DATA), 100) << "the program's ring survived the API's end";
  EXPECT_EQ(VOKDQD_GetStat(decoder), VOKDQD_STAT_STOP) << "the program's decoder survived the API's end";
  VOKDQD_Destroy(decoder);
  DQ_Destroy(ring);

  QELB_Init();
  VOKDQD_Finish();
  DQRBF_Finish();  // the program's last end of its own starts
  VOKENC_Init();
  VOKENC_Finish();
  const Decoded d = DecodeAll(stream);
  EXPECT_EQ(d.result, QELB_OK) << QELB_ResultText(d.result);
  EXPECT_EQ(EncodeAll(pcm, 1, 22050, options), stream);
  QELB_Finish();
}

}  // namespace
}  // namespace bufapi_test

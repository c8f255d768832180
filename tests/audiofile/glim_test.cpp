// The buffered file layer: read-ahead and write-behind keep the bytes in order across
// 1 MB pieces and seeks, and the file table can be replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/brok.h"
#include "audiofile/glim.h"
#include "support/message_log.h"
#include "wave_fixture.h"

namespace {

using wavetest::Bytes;

// Checks the buffered GLIM file layer against byte vectors held in memory, then runs the BROK
// library on top of a replaced file table. Pattern makes repeatable bytes from a seed, so content
// read or written can be compared as a whole. The Mem functions implement the table over g_files,
// which has to be set before the table is used and stay valid until the last handle is closed. The
// callback and the table are settings shared by the whole process, so the tests that change them
// put them back.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// The result is cut to the bytes really read, so a read over the end comes back shorter and a
// failed one comes back empty.
Bytes ReadSpan(GlimFile* f, int64_t at, int32_t n) {
  Bytes out(static_cast<size_t>(n));
  EXPECT_EQ(GLIM_Seek(f, at, GLIM_SEEK_SET), at);
  int32_t got = GLIM_Read(f, out.data(), n);
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

TEST(Glim, ReadsAcrossPiecesAndRereadsAfterSeekingBack) {
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  const Bytes content = Pattern(3 * 1048576 + 12345, 7);
  const std::string path = dir.Write("big.bin", content);
  GlimFile* f = GLIM_OpenRead(path.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(GLIM_Size(f), static_cast<int64_t>(content.size()));

  // Sequential reads in odd pieces that straddle every 1 MB boundary.
  Bytes all;
  // 4099 does not divide 1048576: 255 pieces end at 1045245, so the 256th runs over the first
  // boundary. The later boundaries are straddled in the same way.
  Bytes piece(4099);
  int32_t got;
  while ((got = GLIM_Read(f, piece.data(), static_cast<int32_t>(piece.size()))) > 0) {
    all.insert(all.end(), piece.begin(), piece.begin() + got);
  }
  // Tells the end of the file, 0, from a failure, which is negative and would end the loop as
  // well.
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(all == content);
  EXPECT_EQ(GLIM_Tell(f), static_cast<int64_t>(content.size()));

  // 1 MB of reading, then back to 0: the start reads again correctly.
  Bytes first = ReadSpan(f, 0, 1048576 + 10);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), content.begin()));
  Bytes again = ReadSpan(f, 0, 64);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), content.begin()));
  // A jump forward and a read running over the end of the file.
  Bytes middle = ReadSpan(f, 2 * 1048576 - 3, 9);
  EXPECT_TRUE(std::equal(middle.begin(), middle.end(), content.begin() + 2 * 1048576 - 3));
  Bytes tail = ReadSpan(f, static_cast<int64_t>(content.size()) - 5, 100);
  EXPECT_EQ(tail.size(), 5u);
  EXPECT_EQ(GLIM_Seek(f, -5, GLIM_SEEK_END), static_cast<int64_t>(content.size()) - 5);
  // A target before the start is refused with -1, and the empty log below shows that this gives no
  // message.
  EXPECT_EQ(GLIM_Seek(f, -1, GLIM_SEEK_SET), -1);
  EXPECT_EQ(GLIM_Close(f), 0);
  EXPECT_TRUE(log.texts().empty());
}

// The vector model receives the same changes as the file, so one comparison at the end covers
// order, patch and append.
TEST(Glim, WriteBehindKeepsOrderAcrossSeeks) {
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  const std::string path = dir.File("out.bin");
  Bytes model = Pattern(2 * 1048576 + 777, 3);
  GlimFile* f = GLIM_CreateWrite(path.c_str());
  ASSERT_NE(f, nullptr);
  for (size_t at = 0; at < model.size(); at += 7777) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(7777, model.size() - at));
    ASSERT_EQ(GLIM_Write(f, model.data() + at, n), n);
  }
  // The size has to include bytes that are still waiting in the write buffer.
  EXPECT_EQ(GLIM_Size(f), static_cast<int64_t>(model.size()));
  // Patch bytes near the start (the header rewrite case), then append at the end.
  const Bytes patch = {1, 2, 3, 4};
  ASSERT_EQ(GLIM_Seek(f, 40, GLIM_SEEK_SET), 40);
  ASSERT_EQ(GLIM_Write(f, patch.data(), 4), 4);
  std::copy(patch.begin(), patch.end(), model.begin() + 40);
  // After the patch the position is 44, so without this seek the append would overwrite the middle
  // of the file.
  ASSERT_EQ(GLIM_Seek(f, 0, GLIM_SEEK_END), static_cast<int64_t>(model.size()));
  const Bytes more = Pattern(1048576 + 5, 9);
  ASSERT_EQ(GLIM_Write(f, more.data(), static_cast<int32_t>(more.size())), static_cast<int32_t>(more.size()));
  model.insert(model.end(), more.begin(), more.end());
  // Closing comes before the comparison because buffered bytes may reach the disk only then.
  EXPECT_EQ(GLIM_Close(f), 0);
  EXPECT_TRUE(wavetest::ReadFile(path) == model);
  EXPECT_TRUE(log.texts().empty());
}

// Threads of this process, or -1 where the system does not list them.
int ThreadCount() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/task", ec);
  if (ec) return -1;
  int n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// Sizes around the 8 KB head read first and the 1 MB piece: whatever the first read asks
// for, and however the reads then jump, the bytes are the file's.
TEST(Glim, ReadsEveryWayAroundTheHeadAndThePiece) {
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  const int64_t kPiece = 1048576;
  const int64_t kHead = 8192;
  const int64_t sizes[] = {0, 1, 44, kHead - 1, kHead, kHead + 1, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + kHead};
  for (const int64_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const Bytes content = Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size) + 11);
    const std::string path = dir.Write("f.bin", content);
    const auto whole = static_cast<int32_t>(size);

    // A probe's header, then the rest in odd steps.
    GlimFile* f = GLIM_OpenRead(path.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(GLIM_Size(f), size);
    Bytes all = ReadSpan(f, 0, 12);
    Bytes piece(4099);
    int32_t got;
    while ((got = GLIM_Read(f, piece.data(), static_cast<int32_t>(piece.size()))) > 0) {
      all.insert(all.end(), piece.begin(), piece.begin() + got);
    }
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(all == content);
    EXPECT_EQ(GLIM_Close(f), 0);

    // The header, then the tail (trailing chunks), then everything at once from the start.
    f = GLIM_OpenRead(path.c_str());
    ASSERT_NE(f, nullptr);
    Bytes head = ReadSpan(f, 0, 44);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), content.begin()));
    EXPECT_EQ(head.size(), static_cast<size_t>(std::min<int64_t>(size, 44)));
    if (size >= 5) {
      Bytes tail = ReadSpan(f, size - 5, 100);
      EXPECT_TRUE(std::equal(tail.begin(), tail.end(), content.end() - 5));
      EXPECT_EQ(tail.size(), 5u);
    }
    EXPECT_TRUE(ReadSpan(f, 0, whole + 1) == content);
    EXPECT_EQ(GLIM_Close(f), 0);

    // The first read is the whole file.
    f = GLIM_OpenRead(path.c_str());
    ASSERT_NE(f, nullptr);
    Bytes once(static_cast<size_t>(size) + 1);  // never empty: a null buffer is refused
    EXPECT_EQ(GLIM_Read(f, once.data(), whole), whole);
    once.pop_back();
    EXPECT_TRUE(once == content);
    EXPECT_EQ(GLIM_Close(f), 0);
  }
  EXPECT_TRUE(log.texts().empty());
}

// Writes that end below, at and just past one piece, with the header patched at the end as
// the wave writer does: the last piece goes out on the caller's thread, in order.
TEST(Glim, WritesAroundOnePieceKeepTheirBytes) {
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  const int64_t kPiece = 1048576;
  const int64_t sizes[] = {0, 1, 44, kPiece - 1, kPiece, kPiece + 1};
  for (const int64_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = dir.File("w" + std::to_string(size) + ".bin");
    Bytes model = Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size) + 5);
    GlimFile* f = GLIM_CreateWrite(path.c_str());
    ASSERT_NE(f, nullptr);
    for (size_t at = 0; at < model.size(); at += 65536) {
      const auto n = static_cast<int32_t>(std::min<size_t>(65536, model.size() - at));
      ASSERT_EQ(GLIM_Write(f, model.data() + at, n), n);
    }
    EXPECT_EQ(GLIM_Size(f), size);
    if (size >= 8) {
      const Bytes patch = {9, 8, 7, 6};
      ASSERT_EQ(GLIM_Seek(f, 4, GLIM_SEEK_SET), 4);
      ASSERT_EQ(GLIM_Write(f, patch.data(), 4), 4);
      std::copy(patch.begin(), patch.end(), model.begin() + 4);
    }
    EXPECT_EQ(GLIM_Close(f), 0);
    EXPECT_TRUE(wavetest::ReadFile(path) == model);
  }
  EXPECT_TRUE(log.texts().empty());
}

// A file that fits in one piece is read on the caller's thread: opening, reading and
// closing it starts no thread (probing many short files would start one for each). A
// longer file still reads ahead on a thread of its own.
TEST(Glim, OnlyAFileLongerThanOnePieceReadsAheadOnAThread) {
  qeltest::MessageLog log;
  wavetest::ScratchDir dir;
  // A sanitizer's runtime starts a helper thread of its own at the first thread the
  // process makes: one thread started and joined first, so that one is counted here.
  std::thread([] {}).join();
  const int before = ThreadCount();
  if (before < 0) GTEST_SKIP() << "this system does not list a process's threads";
  const std::string shortPath = dir.Write("short.bin", Pattern(1048576, 1));
  const std::string longPath = dir.Write("long.bin", Pattern(3 * 1048576, 2));
  Bytes buffer(65536);

  GlimFile* f = GLIM_OpenRead(shortPath.c_str());
  ASSERT_NE(f, nullptr);
  int most = ThreadCount();
  while (GLIM_Read(f, buffer.data(), static_cast<int32_t>(buffer.size())) > 0) most = std::max(most, ThreadCount());
  EXPECT_EQ(most, before);
  EXPECT_EQ(GLIM_Close(f), 0);

  f = GLIM_OpenRead(longPath.c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(GLIM_Read(f, buffer.data(), static_cast<int32_t>(buffer.size())), static_cast<int32_t>(buffer.size()));
  ASSERT_EQ(GLIM_Read(f, buffer.data(), static_cast<int32_t>(buffer.size())), static_cast<int32_t>(buffer.size()));
  EXPECT_EQ(ThreadCount(), before + 1);
  EXPECT_EQ(GLIM_Close(f), 0);
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_TRUE(log.texts().empty());
}

struct GlimReport {
  std::string module;
  int32_t code;
};

// The value is the pointer handed to GLIM_SetErrCallback, here the vector of reports. The module
// name is copied into a string, so the record does not depend on the caller's pointer.
void RecordGlim(const char* module, int32_t code, void* value) {
  static_cast<std::vector<GlimReport>*>(value)->push_back({module, code});
}

TEST(Glim, ErrorCallbackCodes) {
  qeltest::MessageLog log;
  std::vector<GlimReport> reports;
  GLIM_SetErrCallback(&RecordGlim, &reports);
  EXPECT_EQ(GLIM_OpenRead(nullptr), nullptr);
  EXPECT_EQ(GLIM_OpenRead("/nonexistent/qel/none.bin"), nullptr);
  EXPECT_EQ(GLIM_Read(nullptr, nullptr, 1), -1);
  // Removed before the checks, since the callback holds the address of a local vector.
  GLIM_SetErrCallback(nullptr, nullptr);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].module, "GLIM");
  EXPECT_EQ(reports[0].code, GLIM_ERR_ARGUMENT);
  EXPECT_EQ(reports[1].code, GLIM_ERR_OPEN);
  EXPECT_EQ(reports[2].code, GLIM_ERR_ARGUMENT);
  // All three failures reach the callback, but only the failed open also writes a message.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"E2006110109 : Can not open file."});
}

// A file table over named byte vectors: the reader goes through whatever table is set.
struct MemFile {
  Bytes* bytes;
  int64_t pos;
};
std::map<std::string, Bytes>* g_files = nullptr;
int g_opens = 0;

void* MemOpen(const char* path) {
  auto it = g_files->find(path);
  if (it == g_files->end()) return nullptr;
  ++g_opens;
  return new MemFile{&it->second, 0};
}
void* MemCreate(const char* path) { return new MemFile{&(*g_files)[path], 0}; }
int32_t MemClose(void* f) {
  delete static_cast<MemFile*>(f);
  return 0;
}
int32_t MemRead(void* file, void* buffer, int32_t bytes) {
  auto* f = static_cast<MemFile*>(file);
  // At position 60 of a 66-byte file a request for 100 gives 6; at or past the end the count is
  // zero or less and the read returns 0.
  int64_t n = std::min<int64_t>(bytes, static_cast<int64_t>(f->bytes->size()) - f->pos);
  if (n <= 0) return 0;
  std::memcpy(buffer, f->bytes->data() + f->pos, static_cast<size_t>(n));
  f->pos += n;
  return static_cast<int32_t>(n);
}
int32_t MemWrite(void* file, const void* buffer, int32_t bytes) {
  auto* f = static_cast<MemFile*>(file);
  // Grows the vector only when the write passes its end, so rewriting a header leaves the samples
  // after it alone.
  if (f->bytes->size() < static_cast<size_t>(f->pos + bytes)) f->bytes->resize(static_cast<size_t>(f->pos + bytes));
  std::memcpy(f->bytes->data() + f->pos, buffer, static_cast<size_t>(bytes));
  f->pos += bytes;
  return bytes;
}
int64_t MemSeek(void* file, int64_t offset, int32_t origin) {
  auto* f = static_cast<MemFile*>(file);
  int64_t base = origin == GLIM_SEEK_CUR ? f->pos : origin == GLIM_SEEK_END ? static_cast<int64_t>(f->bytes->size()) : 0;
  f->pos = base + offset;
  return f->pos;
}
int64_t MemTell(void* file) { return static_cast<MemFile*>(file)->pos; }
int64_t MemSize(void* file) { return static_cast<int64_t>(static_cast<MemFile*>(file)->bytes->size()); }

TEST(Glim, ReplacedTableCarriesTheWaveLibrary) {
  qeltest::MessageLog log;
  std::map<std::string, Bytes> files;
  g_files = &files;
  g_opens = 0;
  // The entries must follow the member order of GlimFileOps. Being static, the table outlives each
  // handle opened through it.
  static const GlimFileOps kMemOps = {&MemOpen, &MemCreate, &MemClose, &MemRead,
                                      &MemWrite, &MemSeek, &MemTell, &MemSize};
  GLIM_SetFileOps(&kMemOps);
  BrokHandle w = BROK_CreateWrite("mem.aif", 11025, 2, 16, 3);
  ASSERT_NE(w, nullptr);
  for (int16_t i = 0; i < 3; ++i) BROK_WriteFrame(w, i, static_cast<int16_t>(-i));
  EXPECT_EQ(BROK_Close(w), 0);
  // The 54-byte AIFF header plus three frames of two 2-byte samples makes 66.
  EXPECT_EQ(files["mem.aif"].size(), 54u + 12u);

  BrokHandle r = BROK_OpenRead("mem.aif");
  ASSERT_NE(r, nullptr);
  // Creating does not count, so this proves that the reader went through MemOpen, exactly once.
  EXPECT_EQ(g_opens, 1);
  EXPECT_EQ(BROK_GetSampleRate(r), 11025);
  int16_t a, b;
  BROK_ReadFrame(r, &a, &b);
  // The second read replaces frame 0, which is all zeros, with frame 1, whose samples 1 and -1
  // tell the channels apart.
  BROK_ReadFrame(r, &a, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, -1);
  BROK_Close(r);
  // Null brings back the default table. This follows the last close, which still needs MemClose,
  // and precedes clearing g_files, which MemOpen and MemCreate dereference.
  GLIM_SetFileOps(nullptr);
  EXPECT_EQ(GLIM_GetFileOps(), GLIM_GetDefaultFileOps());
  g_files = nullptr;
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace

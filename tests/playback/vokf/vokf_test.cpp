// The archive partition reader over archives made by the linker: a polled header load,
// sector ranges that match the linker's placement, reads of whole inside files, and
// archives it must refuse or cut instead of reading outside them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/endian.h"
#include "platform/wait_check.h"
#include "platform/wait_check_testing.h"
#include "playback/vokf/vokf_fixture.h"

namespace {

using vokftest::InsideFile;
using vokftest::Padded;
using vokftest::VokfTest;

constexpr int32_t kSector = VOKF_SECTOR;

std::vector<uint8_t> PtInfo(uint32_t numFiles) { return std::vector<uint8_t>(VOKF_CALC_PTINFO_SIZE(numFiles)); }

int32_t Sectors(size_t bytes) { return static_cast<int32_t>((bytes + kSector - 1) / kSector); }

class VokfArchiveTest : public VokfTest {
 protected:
  // Reads a whole inside file with room for two sectors more than it has; checks what
  // came, that the rest of the buffer was not touched, and that a further read finds the
  // end.
  void ExpectReadsWhole(VokfHandle* h, const std::vector<uint8_t>& expected, int32_t sectors) {
    std::vector<uint8_t> buffer(static_cast<size_t>(sectors + 2) * kSector, 0xEE);
    ASSERT_EQ(VOKF_ReadNw32(h, sectors + 2, buffer.data()), sectors);
    EXPECT_EQ(WaitRead(h), VOKF_STAT_READEND);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + expected.size()), expected);
    const auto written = std::find_if(buffer.begin() + expected.size(), buffer.end(), [](uint8_t b) { return b != 0xEE; });
    EXPECT_EQ(written, buffer.end()) << "written past the inside file";
    EXPECT_EQ(VOKF_ReadNw32(h, 1, buffer.data()), 0);
    EXPECT_EQ(VOKF_GetStat(h), VOKF_STAT_READEND);
    EXPECT_EQ(VOKF_Stop(h), sectors);
  }

  // 300 slots (so two header sectors): slot 0 and every seventh slot empty, sizes odd,
  // one of 5000 bytes, one empty file, one of exactly two sectors, one a byte over one.
  static std::vector<InsideFile> ManyFiles() {
    std::vector<InsideFile> files;
    for (uint32_t slot = 1; slot < 300; ++slot) {
      if (slot % 7 == 0) continue;
      size_t size = (slot * 977u) % 7000u + 1;
      if (slot == 3) size = 5000;
      if (slot == 10) size = 0;
      if (slot == 11) size = 4096;
      if (slot == 299) size = 2049;
      files.push_back({slot, size});
    }
    return files;
  }
};

TEST_F(VokfArchiveTest, ReadsEveryInsideFileOfALinkedArchive) {
  const auto contents = Link("many.kob", ManyFiles());
  const auto archive = ArchiveBytes("many.kob");
  auto ptinfo = PtInfo(300);
  ASSERT_EQ(Load(4, "many.kob", ptinfo), VOKF_PT_LOADED);
  EXPECT_EQ(VOKF_GetPtStat(4), VOKF_PT_LOADED);

  // The record in its documented layout.
  EXPECT_EQ(qel::LoadLe32(&ptinfo[VOKF_PTINFO_SIZE]), VOKF_CALC_PTINFO_SIZE(300u));
  EXPECT_EQ(qel::LoadLe32(&ptinfo[VOKF_PTINFO_NFILE]), 300u);
  EXPECT_EQ(qel::LoadLe16(&ptinfo[VOKF_PTINFO_NFILE16]), 300u);
  EXPECT_EQ(ptinfo[VOKF_PTINFO_KIND], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&ptinfo[VOKF_PTINFO_FNAME]), "many.kob");
  EXPECT_EQ(qel::LoadLe16(&ptinfo[VOKF_PTINFO_TOPSCT]), 2u);  // 2416 header bytes, aligned
  EXPECT_EQ(qel::LoadLe16(&ptinfo[VOKF_PTINFO_LENGTHS + 2 * 3]), 3u);
  EXPECT_EQ(qel::LoadLe16(&ptinfo[VOKF_PTINFO_LENGTHS + 2 * 299]), 2u);

  for (uint32_t slot = 0; slot < 300; ++slot) {
    SCOPED_TRACE(slot);
    const int32_t sectors = Sectors(contents[slot].size());
    char name[VOKF_NAME_SIZE];
    void* dirInfo = &name;
    int32_t first = 0, length = 0;
    ASSERT_EQ(VOKF_GetFnameRange(4, static_cast<int32_t>(slot), name, &dirInfo, &first, &length), 0);
    EXPECT_STREQ(name, "many.kob");
    EXPECT_EQ(dirInfo, nullptr);
    EXPECT_EQ(length, sectors);
    // Where the linker put it (an empty slot's entry holds 0, except slot 0's).
    const uint32_t offset = qel::LoadLe32(archive.data() + 8 + 8 * slot);
    if (offset != 0) {
      EXPECT_EQ(static_cast<uint32_t>(first) * kSector, offset);
    }

    VokfHandle* h = VOKF_Open(4, static_cast<int32_t>(slot));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VOKF_GetStat(h), VOKF_STAT_STOP);
    if (sectors == 0) {
      std::vector<uint8_t> buffer(kSector, 0xEE);
      EXPECT_EQ(VOKF_ReadNw32(h, 1, buffer.data()), 0);
      EXPECT_EQ(VOKF_GetStat(h), VOKF_STAT_READEND);
      EXPECT_EQ(buffer, std::vector<uint8_t>(kSector, 0xEE));
    } else {
      ExpectReadsWhole(h, Padded(contents[slot]), sectors);
    }
    VOKF_Close(h);
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// A 5000-byte inside file is three sectors; a read of ten reads three, then nothing.
TEST_F(VokfArchiveTest, ReadOfTenSectorsOnAThreeSectorFile) {
  const auto contents = Link("small.kob", {{0, 5000}, {1, 100}});
  auto ptinfo = PtInfo(2);
  ASSERT_EQ(Load(0, AsMemoryFile(ArchiveBytes("small.kob")), ptinfo), VOKF_PT_LOADED);
  int32_t first = 0, length = 0;
  ASSERT_EQ(VOKF_GetFnameRange(0, 1, nullptr, nullptr, &first, &length), 0);
  EXPECT_EQ(first, 1 + 3);  // the header's sector, then three of the first file
  EXPECT_EQ(length, 1);

  VokfHandle* h = VOKF_Open(0, 0);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buffer(10 * kSector, 0xEE);
  ASSERT_EQ(VOKF_ReadNw32(h, 10, buffer.data()), 3);
  EXPECT_EQ(VOKF_ReadNw32(h, 10, buffer.data()), 0);  // still reading or just done
  EXPECT_EQ(WaitRead(h), VOKF_STAT_READEND);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3 * kSector), Padded(contents[0]));
  EXPECT_EQ(buffer[3 * kSector], 0xEE);
  EXPECT_EQ(VOKF_ReadNw32(h, 10, buffer.data()), 0);
  EXPECT_EQ(VOKF_GetStat(h), VOKF_STAT_READEND);
  EXPECT_EQ(VOKF_Stop(h), 3);
  EXPECT_EQ(VOKF_GetStat(h), VOKF_STAT_STOP);
  EXPECT_EQ(VOKF_Stop(h), 3);
  VOKF_Close(h);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Reads in pieces continue where the last one ended. The directory information given at
// load comes back with every range (the archive's size is then found from its end).
TEST_F(VokfArchiveTest, ReadsInPiecesFollowEachOther) {
  const auto contents = Link("pieces.kob", {{0, 7 * kSector + 5}});
  auto ptinfo = PtInfo(1);
  int marker = 0;
  const std::string name = AsMemoryFile(ArchiveBytes("pieces.kob"));
  ASSERT_EQ(VOKF_LoadPartitionNw(1, name.c_str(), &marker, ptinfo.data()), 0);
  ASSERT_EQ(FinishLoad(1), VOKF_PT_LOADED);
  void* dirInfo = nullptr;
  ASSERT_EQ(VOKF_GetFnameRange(1, 0, nullptr, &dirInfo, nullptr, nullptr), 0);
  EXPECT_EQ(dirInfo, &marker);
  VokfHandle* h = VOKF_Open(1, 0);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> all;
  std::vector<uint8_t> buffer(3 * kSector);
  for (int32_t expected : {3, 3, 2}) {
    ASSERT_EQ(VOKF_ReadNw32(h, 3, buffer.data()), expected);
    ASSERT_EQ(WaitRead(h), VOKF_STAT_READEND);
    all.insert(all.end(), buffer.begin(), buffer.begin() + expected * kSector);
  }
  EXPECT_EQ(all, Padded(contents[0]));
  EXPECT_EQ(VOKF_Stop(h), 8);
  VOKF_Close(h);
}

// N = 300 needs the second header sector: an archive cut after the first never loads.
TEST_F(VokfArchiveTest, SecondHeaderSectorIsNeeded) {
  Link("two.kob", {{1, 10}, {299, 10}});
  auto archive = ArchiveBytes("two.kob");
  auto ptinfo = PtInfo(300);
  ASSERT_EQ(Load(2, AsMemoryFile(archive), ptinfo), VOKF_PT_LOADED);
  int32_t first = 0, length = 0;
  ASSERT_EQ(VOKF_GetFnameRange(2, 299, nullptr, nullptr, &first, &length), 0);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{});

  archive.resize(kSector);
  ASSERT_EQ(Load(2, AsMemoryFile(archive), ptinfo), VOKF_PT_ERROR);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E0040704:KOB header ends before its last entry.(vokf_GetPtStat)"});
  EXPECT_EQ(VOKF_GetFnameRange(2, 1, nullptr, nullptr, &first, &length), -3);
}

// Headers the reader must refuse: each fails the load with its message and leaves the
// partition unusable.
TEST_F(VokfArchiveTest, RefusedHeaders) {
  Link("base.kob", {{0, 5000}, {1, 3000}, {2, 100}});
  const auto base = ArchiveBytes("base.kob");
  struct Row {
    const char* label;
    void (*patch)(std::vector<uint8_t>&);
    const char* message;
  };
  const Row rows[] = {
      {"not KOB", [](std::vector<uint8_t>& b) { b[1] = 'X'; }, "E0040701:Illigal format(not KOB).(vokf_GetPtStat)"},
      {"too many files", [](std::vector<uint8_t>& b) { qel::StoreLe32(&b[4], 65536); },
       "E0040702:Illigal number of file.(vokf_GetPtStat)"},
      {"128 MB inside file", [](std::vector<uint8_t>& b) { qel::StoreLe32(&b[12], 0xFFFFu * 2048u + 1u); },
       "E2122501:KOB file has 128MB or more of inside file.(vokf_GetPtStat)"},
      {"entry off its place", [](std::vector<uint8_t>& b) { qel::StoreLe32(&b[24], qel::LoadLe32(&b[24]) + 2048); },
       "E0040703:Offset of inside file 2 is not on 2048-byte alignment.(vokf_GetPtStat)"},
      {"data not on a sector", [](std::vector<uint8_t>& b) { qel::StoreLe32(&b[8], 16); },
       "E0040703:Offset of inside file 0 is not on 2048-byte alignment.(vokf_GetPtStat)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ClearMessages();
    auto bytes = base;
    row.patch(bytes);
    auto ptinfo = PtInfo(3);
    EXPECT_EQ(Load(9, AsMemoryFile(bytes), ptinfo), VOKF_PT_ERROR);
    EXPECT_EQ(VOKF_GetPtStat(9), VOKF_PT_ERROR);
    EXPECT_EQ(Messages(), std::vector<std::string>{row.message});
    EXPECT_EQ(VOKF_Open(9, 0), nullptr);
  }
}

// An archive linked with another alignment would play the wrong bytes: refused.
TEST_F(VokfArchiveTest, OtherAlignmentIsRefused) {
  for (uint32_t alignment : {4096u, 512u}) {
    SCOPED_TRACE(alignment);
    ClearMessages();
    const std::string name = "al" + std::to_string(alignment) + ".kob";
    Link(name, {{0, 5000}, {1, 3000}}, alignment);
    auto ptinfo = PtInfo(2);
    EXPECT_EQ(Load(3, name, ptinfo), VOKF_PT_ERROR);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"E0040703:Offset of inside file " + std::string(alignment == 512 ? "0" : "1") +
                                       " is not on 2048-byte alignment.(vokf_GetPtStat)"});
  }
}

// A last length far beyond the file: the range and every read stop at the archive's end.
TEST_F(VokfArchiveTest, LyingLengthNeverReadsOutsideTheArchive) {
  const auto contents = Link("lie.kob", {{0, 3000}, {1, 5000}});
  auto bytes = ArchiveBytes("lie.kob");
  const int32_t archiveSectors = static_cast<int32_t>(bytes.size() / kSector);
  qel::StoreLe32(&bytes[20], 60000u * 2048u);
  auto ptinfo = PtInfo(2);
  ASSERT_EQ(Load(5, AsMemoryFile(bytes), ptinfo), VOKF_PT_LOADED);
  int32_t first = 0, length = 0;
  ASSERT_EQ(VOKF_GetFnameRange(5, 1, nullptr, nullptr, &first, &length), 0);
  EXPECT_EQ(first, 3);
  ASSERT_EQ(length, archiveSectors - first);  // the file and the name table behind it

  VokfHandle* h = VOKF_Open(5, 1);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buffer(64 * kSector, 0xEE);
  EXPECT_EQ(VOKF_ReadNw32(h, 64, buffer.data()), length);
  EXPECT_EQ(WaitRead(h), VOKF_STAT_READEND);
  EXPECT_TRUE(std::equal(bytes.begin() + first * kSector, bytes.end(), buffer.begin()));
  EXPECT_EQ(buffer[static_cast<size_t>(length) * kSector], 0xEE);
  EXPECT_EQ(VOKF_Stop(h), length);
  VOKF_Close(h);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(VokfArchiveTest, LoadArgumentsAndParallelLoads) {
  Link("a.kob", {{0, 100}, {1, 200}});
  auto ptinfo = PtInfo(2);
  auto other = PtInfo(2);
  EXPECT_EQ(VOKF_LoadPartitionNw(256, "a.kob", nullptr, ptinfo.data()), -3);
  EXPECT_EQ(VOKF_LoadPartitionNw(-1, "a.kob", nullptr, ptinfo.data()), -3);
  EXPECT_EQ(VOKF_LoadPartitionNw(1, "a.kob", nullptr, nullptr), -3);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"E9040801:partition ID is range outside.(vokf_ChkPrmPt)",
                                                  "E9040801:partition ID is range outside.(vokf_ChkPrmPt)",
                                                  "E9040802:'ptinfo' is NULL.(vokf_ChkPrmPt)"}));
  ClearMessages();

  ASSERT_EQ(VOKF_LoadPartitionNw(1, "a.kob", nullptr, ptinfo.data()), 0);
  EXPECT_EQ(VOKF_GetPtStat(1), VOKF_PT_LOADING);
  EXPECT_EQ(VOKF_LoadPartitionNw(2, "a.kob", nullptr, other.data()), -1);
  EXPECT_EQ(VOKF_GetPtStat(2), -3);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"E20040917 : It is impossible to load KOB files in parallel.",
                                                  "E0041303:illigal parameter 'ptid'.(vokf_GetPtStat)"}));
  ClearMessages();
  EXPECT_EQ(FinishLoad(1), VOKF_PT_LOADED);  // the first load goes on undisturbed
  EXPECT_EQ(Messages(), std::vector<std::string>{});

  // A missing archive fails the load after the stream reader's own report.
  EXPECT_EQ(Load(2, "missing.kob", other), VOKF_PT_ERROR);
  EXPECT_FALSE(Messages().empty());
  ClearMessages();
  // A name that would not fit the record is refused rather than cut.
  EXPECT_EQ(VOKF_LoadPartitionNw(2, std::string(300, 'a').c_str(), nullptr, other.data()), -1);
  EXPECT_EQ(VOKF_GetPtStat(2), VOKF_PT_ERROR);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E9040804:can't open file.(load partition)"});
}

TEST_F(VokfArchiveTest, RangeQueriesOutsideTheTables) {
  Link("r.kob", {{0, 100}, {1, 200}});
  auto ptinfo = PtInfo(2);
  ASSERT_EQ(Load(6, "r.kob", ptinfo), VOKF_PT_LOADED);
  struct Row {
    int32_t ptid, flid;
    const char* message;
  };
  const Row rows[] = {
      {256, 0, "E9040828:'ptid' is range outside."}, {-1, 0, "E9040828:'ptid' is range outside."},
      {7, 0, "E9040828:'ptid' is range outside."},   {6, 2, "E9040828:'flid' is range outside."},
      {6, -1, "E9040828:'flid' is range outside."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.ptid) + "/" + std::to_string(row.flid));
    ClearMessages();
    char name[VOKF_NAME_SIZE] = "x";
    void* dirInfo = name;
    int32_t first = 0, length = 0;
    EXPECT_EQ(VOKF_GetFnameRange(row.ptid, row.flid, name, &dirInfo, &first, &length), -3);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(dirInfo, nullptr);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(VOKF_Open(row.ptid, row.flid), nullptr);
    EXPECT_EQ(Messages(), (std::vector<std::string>{row.message, row.message}));
  }
  // Loading another partition into the same memory ends the first one.
  ClearMessages();
  ASSERT_EQ(Load(8, "r.kob", ptinfo), VOKF_PT_LOADED);
  EXPECT_EQ(VOKF_GetFnameRange(8, 1, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(VOKF_GetFnameRange(6, 1, nullptr, nullptr, nullptr, nullptr), -3);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E9040828:'ptid' is range outside."});
}

TEST_F(VokfArchiveTest, HandleArgumentsAndPool) {
  Link("h.kob", {{0, 100}});
  auto ptinfo = PtInfo(1);
  ASSERT_EQ(Load(0, "h.kob", ptinfo), VOKF_PT_LOADED);
  VokfHandle* h = VOKF_Open(0, 0);
  ASSERT_NE(h, nullptr);
  uint8_t buffer[kSector];
  VokfHandle* foreign = reinterpret_cast<VokfHandle*>(buffer);
  struct Row {
    VokfHandle* handle;
    int32_t count;
    void* buf;
    const char* message;
  };
  const Row rows[] = {
      {nullptr, 1, buffer, "E9040816:'vokf' is NULL.(vokf_ReadNw32)"},
      {foreign, 1, buffer, "E9040816:'vokf' is NULL.(vokf_ReadNw32)"},
      {h, -1, buffer, "E9040817:'nsct' is negative.(vokf_ReadNw32)"},
      {h, 0x100000, buffer, "E2006080701:Buffer size must be less than 2GB."},
      {h, 1, nullptr, "E9040818:'buf' is NULL.(vokf_ReadNw32)"},
  };
  for (const Row& row : rows) {
    ClearMessages();
    EXPECT_EQ(VOKF_ReadNw32(row.handle, row.count, row.buf), -3);
    EXPECT_EQ(Messages(), std::vector<std::string>{row.message});
  }
  ClearMessages();
  EXPECT_EQ(VOKF_Stop(nullptr), -3);
  EXPECT_EQ(VOKF_GetStat(nullptr), -3);
  VOKF_Close(nullptr);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"E9040822:'vokf' is NULL.(vokf_Stop)",
                                                  "E9040832:'vokf' is NULL.(vokf_GetStat)"}));

  // 16 handles; the 17th is refused.
  ClearMessages();
  std::vector<VokfHandle*> handles{h};
  for (int i = 1; i < VOKF_HANDLE_NUM; ++i) {
    handles.push_back(VOKF_Open(0, 0));
    ASSERT_NE(handles.back(), nullptr);
  }
  EXPECT_EQ(VOKF_Open(0, 0), nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E04041201:not enough VOKF handle (vokf_CreateVokFs)"});
  VOKF_Close(handles[3]);
  EXPECT_NE(VOKF_Open(0, 0), nullptr);
  VOKF_CloseAll();
  EXPECT_EQ(VOKF_GetStat(h), -3);
}

// The file device with opens held back: a file it opens reads as "not open yet" until the
// test lets it go, as a slow disk or a network share would. Its closes are counted.
struct HeldOpens {
  static inline std::atomic<bool> held{false};
  static inline std::atomic<int> opens{0};
  static inline std::atomic<int> closes{0};
  static const NufoDevIf* Get() {
    static NufoDevIf table = [] {
      NufoDevIf t = *BYNO_GetDevIf();
      t.open = [](const char* path, void* dirInfo, int32_t mode) {
        void* h = BYNO_GetDevIf()->open(path, dirInfo, mode);
        if (h != nullptr) ++opens;
        return h;
      };
      t.close = [](void* h) {
        ++closes;
        return BYNO_GetDevIf()->close(h);
      };
      t.command = [](void* data, int32_t command) {
        if (command == NUFO_CMD_IS_OPEN && held.load()) return 0;
        return BYNO_GetDevIf()->command(data, command);
      };
      return t;
    }();
    return &table;
  }
};

// A close whose open is still on its way, by a caller inside the engine lock, must not
// sleep there (in 1 ms turns, for up to a second) until the open comes: it gives the open
// up, the device's close takes back whatever it opened, and the handle is free again.
TEST_F(VokfArchiveTest, ClosingWithAnOpenOnItsWayWaitsForNothing) {
  Link("held.kob", {{0, 5000}, {1, 3000}});
  nuFoAddDev("HELD", &HeldOpens::Get, nullptr);
  auto ptinfo = PtInfo(2);
  ASSERT_EQ(Load(0, "HELD:held.kob", ptinfo), VOKF_PT_LOADED);
  for (int i = 0; i < 3; ++i) Serve();  // the load's own reader is let go
  const qel::PlatWaitCheckMode mode = qel::PlatWaitCheckGetMode();
  qel::PlatWaitCheckSetModeForTest(qel::PlatWaitCheckMode::kReport);
  const int hitsBefore = qel::PlatWaitCheckHitsForTest();
  HeldOpens::held = true;
  HeldOpens::opens = HeldOpens::closes = 0;

  VokfHandle* h = VOKF_Open(0, 1);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 5; ++i) Serve();  // the stream reader asks for the open; it stays on its way
  ASSERT_EQ(HeldOpens::opens.load(), 1);
  auto ptinfo2 = PtInfo(2);
  ASSERT_EQ(VOKF_LoadPartitionNw(1, "HELD:held.kob", nullptr, ptinfo2.data()), 0);
  for (int i = 0; i < 5; ++i) Serve();
  ASSERT_EQ(VOKF_GetPtStat(1), VOKF_PT_LOADING);
  ASSERT_EQ(HeldOpens::opens.load(), 2);
  const auto start = std::chrono::steady_clock::now();
  {
    qel::VoktGuard inside;  // as an engine operation or server would call
    VOKF_Close(h);
    VOKF_CloseAll();  // the load's reader, its open on its way too
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(100));
  EXPECT_EQ(qel::PlatWaitCheckHitsForTest(), hitsBefore) << "slept under the engine lock";
  EXPECT_EQ(VOKF_GetStat(h), -3);
  EXPECT_EQ(VOKF_GetPtStat(1), VOKF_PT_ERROR);
  EXPECT_EQ(Messages(), std::vector<std::string>{"E9040832:'vokf' is NULL.(vokf_GetStat)"});
  ClearMessages();
  // Every handle is free for reuse at once.
  std::vector<VokfHandle*> handles;
  for (int i = 0; i < VOKF_HANDLE_NUM; ++i) {
    handles.push_back(VOKF_Open(0, 0));
    ASSERT_NE(handles.back(), nullptr) << i;
  }
  for (VokfHandle* each : handles) VOKF_Close(each);

  // Nothing it opened is left open, also once the device would bring the opens.
  EXPECT_EQ(HeldOpens::closes.load(), HeldOpens::opens.load());
  HeldOpens::held = false;
  for (int i = 0; i < 5; ++i) Serve();
  EXPECT_EQ(HeldOpens::closes.load(), HeldOpens::opens.load());
  qel::PlatWaitCheckSetModeForTest(mode);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

}  // namespace

// vokinfo over one file of every kind the suite reads or writes: one JSON document with the
// shared keys (read back by Python's json module, an independent parser), one object per
// line with --jsonl, the slot table of a KOB archive with the kind of each inside file, the
// encoder's verdict on WAV files it would refuse, and damaged containers refused with why.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/fakes.h"
#include "encoder/tool_run.h"

namespace enc_test {
namespace {

// Builds sound files and containers in a scratch folder with vokencoder, vunmaker and koblink, or
// byte by byte, then compares vokinfo's reports with what went into them. Tool leaves each report
// in stdout.txt, and PythonCheck runs a script there that opens it, so no other Tool call may come
// between a report and its check. Scripts that start with kSharedKeys also apply the rules common
// to all kinds. The tests that need Python are compiled only when QEL_TEST_HOST_TOOLS is set; the
// text report test does without it.
const std::string kExamples = std::string(QEL_EXAMPLES_DIR) + "/";

// Most significant byte first: 24 becomes 00 00 00 18 and 4000 becomes 00 00 0F A0. The braced
// list keeps zero bytes, which building from a C string would cut off.
std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A canonical 16-bit PCM WAV file of `frames` silent frames.
[[maybe_unused]] std::string Wav(int channels, int frames) {
  const auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  // Two bytes per sample: 3 channels of 64 frames give 384 bytes.
  const uint32_t data = static_cast<uint32_t>(channels * frames * 2);
  // The RIFF size leaves out its own 8-byte start, hence 36 + data: 420 for those 384 bytes. With
  // 3 channels the byte rate is 22050 * 3 * 2 = 132300 and the block size 6. Zero frames still
  // give a complete file with an empty data chunk.
  return "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(static_cast<uint16_t>(channels)) +
         le32(22050) + le32(22050u * channels * 2) + le16(static_cast<uint16_t>(channels * 2)) + le16(16) + "data" +
         le32(data) + std::string(data, '\0');
}

#if QEL_TEST_HOST_TOOLS
// Runs the Python check on the report in stdout.txt; empty when it holds, else what failed.
std::string PythonCheck(const TempDir& tmp, const std::string& script) {
  Put(tmp / "check.py", script);
  // Runs inside the folder so that the script can open stdout.txt by its bare name. A failed
  // assert makes python3 exit with a nonzero status, and its traceback goes to check.txt, which
  // becomes the returned text.
  const std::string command = "cd " + Quote(tmp.Dir()) + " && python3 check.py >check.txt 2>&1";
  return std::system(command.c_str()) == 0 ? std::string() : Slurp(tmp / "check.txt");
}
#endif

// Fixture that makes one file of each kind before every test. Later files are built from earlier
// ones, so the steps in SetUp have to keep their order.
struct EveryKind : ::testing::Test {
  TempDir tmp;
  std::vector<std::string> files;

  void SetUp() override {
    // Copies are used so that the tools can be given bare names, which then appear unchanged in
    // the reports the tests compare.
    std::filesystem::copy_file(kExamples + "music_loop.wav", tmp / "loop.wav");
    std::filesystem::copy_file(kExamples + "chime.aif", tmp / "chime.aif");
    std::filesystem::copy_file(kExamples + "speech.wav", tmp / "speech.wav");
    // Must run before the archive steps: loop.vok and speech.vem go into both set.kob and
    // pair.vyr.
    ASSERT_EQ(Tool(tmp, "vokencoder", {"loop.wav", "-lpauto"}).status, 0);
    ASSERT_EQ(Tool(tmp, "vokencoder", {"speech.wav", "-vem"}).status, 0);
    ASSERT_EQ(Tool(tmp, "vunmaker", {"-o", "two.vun", "chime.aif", "chime.aif"}).status, 0);
    Put(tmp / "notes.txt", "not a sound\n");
    // Names without a number fill slots from 0, so loop.vok gets 0 and speech.vem 1, while 4= and
    // 6= pick their slots. Slots 2, 3 and 5 stay empty, which gives 7 slots with 4 files inside.
    const ToolRun kob = Tool(tmp, "koblink",
                             {"-o", "set.kob", "loop.vok", "speech.vem", "4=speech.wav", "6=notes.txt"});
    ASSERT_EQ(kob.status, 0) << kob.err;
    // A VYR container: a count, a table of offsets, then the streams.
    const std::string vok = Slurp(tmp / "loop.vok");
    const std::string vem = Slurp(tmp / "speech.vem");
    // The leading word and the count take 8 bytes and the two table entries 8 each, so the first
    // stream starts at 24. The second follows directly, at 24 plus the size of the first.
    Put(tmp / "pair.vyr",
        Be32(0) + Be32(2) + Be32(24) + Be32(0) + Be32(24 + static_cast<uint32_t>(vok.size())) + Be32(0) + vok + vem);
    // The JSON test expects the kinds in exactly this order, so a new file needs a matching entry
    // there.
    files = {"loop.wav", "chime.aif", "loop.vok", "speech.vem", "two.vun", "set.kob", "pair.vyr"};
  }
};

// Put in front of a test's own script. shared() requires each common key to be present, though
// loop may be null. Where rate and frames are known, duration must be frames / rate to within
// 0.001, which allows for rounding in the printed value: 44100 / 22050 is 2. Otherwise duration
// must be null, as for a KOB archive, which has no rate of its own.
constexpr const char* kSharedKeys = R"PY(
import json, sys
SHARED = ["file", "accepted", "kind", "rate", "channels", "frames", "duration", "loop", "messages"]
def shared(o, where):
    for k in SHARED:
        assert k in o, "%s: no %s in %s" % (where, k, sorted(o))
    if o["loop"] is not None:
        assert o["loop"]["start"] <= o["loop"]["end"], where
    if o["rate"] and o["frames"] is not None:
        assert abs(o["duration"] - o["frames"] / o["rate"]) < 0.001, where
    else:
        assert o["duration"] is None, where
)PY";

#if QEL_TEST_HOST_TOOLS  // the oracle is python3 on the build machine
TEST_F(EveryKind, JsonIsOneDocumentWithTheSharedKeys) {
  std::vector<std::string> args = files;
  args.insert(args.begin(), "--json");
  const ToolRun run = Tool(tmp, "vokinfo", args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The encoded loop may start elsewhere than in the source, so its length is compared: 44100 -
  // 2205 = 41895 frames. Phrases must follow one another without gaps, each starting at the
  // previous offset plus size. Headers of inside files carry no file key, so an empty one is added
  // before shared() looks at them, and the VEM header inside the VYR file must equal the report on
  // speech.vem apart from that key.
  const std::string failed = PythonCheck(tmp, std::string(kSharedKeys) + R"PY(
doc = json.load(open("stdout.txt"))
assert [o["kind"] for o in doc] == ["wav", "aiff", "vok", "vem", "vun", "kob", "vyr"], [o["kind"] for o in doc]
for o in doc:
    shared(o, o["file"])
    assert o["accepted"] and o["messages"] == [], o
wav, aiff, vok, vem, vun, kob, vyr = doc
assert (wav["rate"], wav["channels"], wav["frames"]) == (22050, 2, 44100), wav
assert wav["loop"] == {"start": 2205, "end": 44100}, wav["loop"]
assert aiff["loop"] == {"start": 1600, "end": 12800}, aiff["loop"]
assert wav["encoder"]["vok"] == {"accepts": True, "reasons": []}, wav["encoder"]
assert not wav["encoder"]["vem"]["accepts"], wav["encoder"]
assert vok["loop"]["end"] - vok["loop"]["start"] == 44100 - 2205 and "startByte" in vok["loop"], vok["loop"]
assert vem["loop"] is None and vem["channels"] == 1, vem
assert vun["channels"] == 2 and [t["channels"] for t in vun["tracks"]] == [1, 1], vun
assert vun["frames"] == sum(p["frames"] for p in vun["phrases"]) == 16000, vun
assert vun["phrases"][0]["offset"] == 6144, vun["phrases"]
for a, b in zip(vun["phrases"], vun["phrases"][1:]):
    assert b["offset"] == a["offset"] + a["size"], vun["phrases"]
assert kob["rate"] is None and kob["slots"] == 7, kob
assert [(e["index"], e["kind"]) for e in kob["entries"]] == [(0, "vok"), (1, "vem"), (4, "wav"), (6, "other")], kob["entries"]
assert [e["name"] for e in kob["entries"]] == ["loop.vok", "speech.vem", "speech.wav", "notes.txt"], kob["entries"]
assert kob["entries"][3]["header"] is None, kob["entries"][3]
for e in kob["entries"][:3]:
    shared(dict(e["header"], file=""), e["name"])
assert kob["entries"][0]["header"]["frames"] == vok["frames"], kob["entries"][0]
assert kob["entries"][2]["header"]["frames"] == 30724, kob["entries"][2]
assert vyr["count"] == 2 and [e["kind"] for e in vyr["entries"]] == ["vok", "vem"], vyr
assert vyr["entries"][1]["header"] == dict((k, v) for k, v in vem.items() if k != "file"), vyr["entries"][1]
)PY");
  EXPECT_EQ(failed, "") << run.out;
}
#endif

#if QEL_TEST_HOST_TOOLS  // the oracle is python3 on the build machine
TEST_F(EveryKind, JsonlIsOneObjectPerLineAndTheSameObjects) {
  std::vector<std::string> args = files;
  args.insert(args.begin(), "--json");
  ASSERT_EQ(Tool(tmp, "vokinfo", args).status, 0);
  // The next run overwrites stdout.txt, so the first report is moved away to be compared later.
  std::filesystem::rename(tmp / "stdout.txt", tmp / "document.json");
  // Element 0 is the option inserted above; replacing it keeps the same files in the same order.
  args[0] = "--jsonl";
  const ToolRun run = Tool(tmp, "vokinfo", args);
  ASSERT_EQ(run.status, 0) << run.err;
  // Seven files give seven lines, and splitting after the last newline adds an empty string, hence
  // 8 pieces. Without the final newline the check fails.
  const std::string failed = PythonCheck(tmp, std::string(kSharedKeys) + R"PY(
lines = open("stdout.txt").read().split("\n")
assert lines[-1] == "" and len(lines) == 8, lines
objects = [json.loads(line) for line in lines[:-1]]
for o in objects:
    shared(o, o["file"])
assert objects == json.load(open("document.json"))
)PY");
  EXPECT_EQ(failed, "") << run.out;
  // Both at once is a usage error.
  EXPECT_EQ(Tool(tmp, "vokinfo", {"--json", "--jsonl", "loop.wav"}).status, 2);
}
#endif

TEST_F(EveryKind, TextShowsTheSlotTableAndTheEntries) {
  const ToolRun run = Tool(tmp, "vokinfo", {"set.kob", "pair.vyr", "two.vun"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Only fragments are matched, which leaves out sizes and offsets that depend on how long the
  // encoded streams turn out. The 12 bytes of notes.txt are fixed by the text SetUp writes.
  for (const char* line :
       {"set.kob: KOB, 7 slots, 4 inside files\n", "  slot 0: offset 2048, ", ", loop.vok: VOK, 22050 Hz, 2 channels, ",
        ", speech.vem: VEM, 22050 Hz, 1 channel, ",
        ", speech.wav: WAV, 22050 Hz, 1 channel, 16 bits, 30724 sample frames\n", ", 12 bytes, notes.txt: other\n",
        "pair.vyr: VYR, 2 entries\n", "  entry 0: offset 24: VOK, ", "two.vun: VUN, 16000 Hz, 2 tracks (2 channels), ",
        "  track 1: 1 channel, 16000 Hz\n", "  phrase 0: offset 6144, "}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

// Files the reader takes but the encoder would not: each says why, per output kind.
#if QEL_TEST_HOST_TOOLS  // the oracle is python3 on the build machine
TEST(VokinfoEncoderVerdict, WavFilesTheEncoderRefusesSayWhy) {
  TempDir tmp;
  // One file for each verdict: three channels suit neither output, no frames suit neither for
  // another reason, and stereo suits VOK but not VEM.
  Put(tmp / "three.wav", Wav(3, 64));
  Put(tmp / "empty.wav", Wav(1, 0));
  Put(tmp / "stereo.wav", Wav(2, 64));
  const ToolRun run = Tool(tmp, "vokinfo", {"--json", "three.wav", "empty.wav", "stereo.wav"});
  // This script imports json itself because it does not start with kSharedKeys. Reports are looked
  // up by file name, so their order does not matter here.
  const std::string failed = PythonCheck(tmp, R"PY(
import json
doc = json.load(open("stdout.txt"))
got = {o["file"]: (o["accepted"], o["encoder"]["vok"], o["encoder"]["vem"]) for o in doc}
no = lambda *why: {"accepts": False, "reasons": list(why)}
yes = {"accepts": True, "reasons": []}
want = {
    "three.wav": (True, no("only mono or stereo files are encoded; the file has 3 channels"),
                  no("VEM is mono only; the file has 3 channels")),
    "empty.wav": (True, no("no sample frames"), no("no sample frames")),
    "stereo.wav": (True, yes, no("VEM is mono only; the file has 2 channels")),
}
for name in want:
    assert got.get(name) == want[name], (name, got.get(name))
)PY");
  EXPECT_EQ(failed, "") << run.out << run.err;
  // The exit status follows the reader, not the encoder's verdict, so files that can't be encoded
  // still give 0.
  EXPECT_EQ(run.status, 0) << "the reader accepts them all";
  // Runs after the Python check because it replaces the JSON report in stdout.txt.
  const ToolRun text = Tool(tmp, "vokinfo", {"three.wav"});
  EXPECT_NE(text.out.find("  encoder: VOK no (only mono or stereo files are encoded; the file has 3 channels), VEM no "
                          "(VEM is mono only; the file has 3 channels)\n"),
            std::string::npos)
      << text.out;
}
#endif

// Damaged containers are refused with the reason, on standard error too, and exit 1.
#if QEL_TEST_HOST_TOOLS  // the oracle is python3 on the build machine
TEST_F(EveryKind, DamagedContainersAreRefusedWithTheReason) {
  const std::string kob = Slurp(tmp / "set.kob");
  const std::string vun = Slurp(tmp / "two.vun");
  const std::string vok = Slurp(tmp / "loop.vok");
  struct Row {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  // Each row breaks one rule. cut.vun keeps the 6144-byte header but only 2048 bytes after it, and
  // tag.vun swaps the header's last six bytes without changing the length. many.vyr holds its
  // whole table, 20 entries of 8 bytes, with each offset far outside; the reason details entries 0
  // to 7 and sums up the other 20 - 8 = 12. huge.vyr also has its full table, so it is the count
  // that gets it refused.
  const std::vector<Row> rows = {
      {"cut.kob", kob.substr(0, 4096), "slot 0 lies past the end of the file; slot 1 lies past the end of the file"},
      {"table.kob", kob.substr(0, 40), "the slot table (72 bytes) reaches past the end of the file"},
      {"cut.vun", vun.substr(0, 8192), "phrase 0: lies past the end of the file"},
      {"head.vun", vun.substr(0, 6000), "shorter than the 6144-byte VUN header"},
      {"tag.vun", vun.substr(0, 6138) + "(c)XYZ" + vun.substr(6144), "not a well-formed VUN header"},
      {"far.vyr", Be32(0) + Be32(1) + Be32(4000) + Be32(0), "entry 0: the stream lies outside the container"},
      {"long.vyr", Be32(0) + Be32(60000) + Be32(8) + Be32(0) + vok,
       "the entry table (60000 entries) reaches past the end"},
      {"many.vyr", Be32(0) + Be32(20) + std::string(160, '\xff'),
       "entry 7: the stream lies outside the container; and 12 more entries\n"},
      {"none.vyr", Be32(0) + Be32(0), "entry count 0"},
      {"huge.vyr", Be32(0) + Be32(70000) + std::string(8 * 70000, '\0'),
       "entry count 70000 (at most 65535 are examined)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Put(tmp / row.name, row.bytes);
    const ToolRun run = Tool(tmp, "vokinfo", {"--json", row.name});
    EXPECT_EQ(run.status, 1) << run.out;
    // The message must begin standard error, so a warning printed before it would fail the test.
    EXPECT_EQ(run.err.rfind(std::string("vokinfo: ") + row.name + ": refused: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
    // A refused file still gets a JSON object with the shared keys, so a program reading the
    // report needs no special case for it.
    const std::string failed = PythonCheck(tmp, std::string(kSharedKeys) + R"PY(
doc = json.load(open("stdout.txt"))
assert len(doc) == 1 and not doc[0]["accepted"] and doc[0]["messages"], doc
shared(doc[0], "")
)PY");
    EXPECT_EQ(failed, "") << run.out;
  }
}
#endif

}  // namespace
}  // namespace enc_test

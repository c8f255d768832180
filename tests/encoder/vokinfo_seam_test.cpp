// vokinfo --seam: the loop as heard after the encode, the seam figures and the suggested
// ends, as text and as a "seam" member of each JSON object (read back by Python's json).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "audiofile/brok.h"
#include "encoder/fakes.h"
#include "encoder/tool_run.h"

namespace enc_test {
namespace {

// Runs the real command-line tools on a synthetic sine whose best loop end is known by arithmetic,
// then checks what vokinfo reports about the seam. The fixture builds the inputs in a temporary
// folder before each test: a WAV, a VOK encoded from it with a loop end slightly off, a KOB linked
// from that VOK, and an example WAV with its own loop. One test looks for exact text in the plain
// report, the other lets a Python script parse the JSON.
struct VokinfoSeam : ::testing::Test {
  TempDir tmp;
  void SetUp() override {
    // Ten blocks per period: 30 periods from 3200 end at 12800; the loop asked ends 7 late.
    BrokHandle h = BROK_CreateWrite((tmp / "sine.wav").c_str(), 44100, 1, 16, 20000);
    ASSERT_NE(h, nullptr);
    // The period is 320 samples, so 3200 and 12800 both fall on a rising zero crossing and a loop
    // between them is seamless. At 12832 the wave is 32 samples into a period, about 5878, which
    // gives the asked loop a clear jump.
    for (int i = 0; i < 20000; ++i)
      BROK_WriteFrame(h, static_cast<int16_t>(std::lround(10000 * std::sin(2 * M_PI * i / 320.0))), 0);
    ASSERT_EQ(BROK_Close(h), 0);
    std::filesystem::copy_file(std::string(QEL_EXAMPLES_DIR) + "/music_loop.wav", tmp / "loop.wav");
    ToolRun run = Tool(tmp, "vokencoder",
                       {"--loop=3200-12807", "--keep-after-loop-end", "sine.wav", "--output", "late.vok"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Needs late.vok from the step before; the result is an input vokinfo accepts but has no seam
    // figures for.
    run = Tool(tmp, "koblink", {"-o", "set.kob", "late.vok"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
};

TEST_F(VokinfoSeam, TextShowsTheHeardLoopAndBetterEnds) {
  const ToolRun run = Tool(tmp, "vokinfo", {"--seam", "late.vok", "sine.wav", "set.kob"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The heard end is 12807 rounded up to a multiple of 32: 401 * 32 = 12832, hence 25 extra
  // samples. Figures that depend on the encoded sound are left out of the expected text.
  for (const char* line : {
           "  seam: loop 3200-12807, heard 3200-12832 (9632 samples, 25 after the loop end, 0 silent samples inserted "
           "before the sound)\n",
           "  seam: try end 12800 (-7, heard length 9600, match 1.000, jump ",
           "  seam: zero crossings near the start 3200 ",
           "sine.wav: WAV, 44100 Hz, 1 channel, 16 bits, 20000 sample frames\n",
           "  seam: no loop\n",
           "  seam: not a WAV, AIFF or VOK file\n",
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  // The suggestion is the better seam: its match is printed 1.000, the asked one's below.
  const size_t figures = run.out.find("  seam: jump ");
  ASSERT_NE(figures, std::string::npos);
  // The first "match 1.000" after the asked loop's figures must sit exactly inside the
  // suggestion's line; if the asked loop also printed 1.000, the left position would come earlier.
  EXPECT_EQ(run.out.find("match 1.000", figures),
            run.out.find("  seam: try end 12800", figures) +
                std::string("  seam: try end 12800 (-7, heard length 9600, ").size());
  // Without --seam nothing of it.
  EXPECT_EQ(Tool(tmp, "vokinfo", {"late.vok"}).out.find("seam"), std::string::npos);
}

#if QEL_TEST_HOST_TOOLS  // the oracle is python3 on the build machine
TEST_F(VokinfoSeam, JsonCarriesTheSeamBesideTheSharedKeys) {
  // The script unpacks the report by position, so this file order must stay the same as its late,
  // sine, loop, kob.
  const ToolRun run = Tool(tmp, "vokinfo", {"--seam", "--json", "late.vok", "sine.wav", "loop.wav", "set.kob"});
  ASSERT_EQ(run.status, 0) << run.err;
  Put(tmp / "report.json", run.out);
  const std::string script = R"PY(
import json, sys
late, sine, loop, kob = json.load(open(sys.argv[1]))
for o in (late, sine, loop, kob):
    for key in ("file", "accepted", "kind", "rate", "channels", "frames", "duration", "loop", "messages", "seam"):
        assert key in o, (key, o["file"])
assert late["kind"] == "vok" and late["loop"]["start"] == 3200, late["loop"]
s = late["seam"]
assert s["loopAsked"] == {"start": 3200, "end": 12807, "length": 9607}, s
assert s["loopHeard"] == {"start": 3200, "end": 12832, "length": 9632}, s
assert (s["insertSamples"], s["extraSamples"]) == (0, 25), s
f = s["figures"]
assert set(f) == {"jump", "jumpDb", "slopeMismatch", "match", "silentBefore", "silentAfter"}, f
best = s["suggestions"][0]
assert (best["end"], best["offset"], best["heardLength"]) == (12800, -7, 9600), best
assert best["figures"]["match"] > 0.99 > f["match"], (best, f)
assert best["figures"]["jumpDb"] < -30 < f["jumpDb"], (best, f)
assert all((g["end"] % 32) == 0 for g in s["suggestions"]), s["suggestions"]
assert len(s["beforeSeam"]) == 4 and len(s["afterSeam"]) == 4, s
assert s["crossingsNearStart"][0] == 3200 and len(s["crossingsNearEnd"]) == 2, s
assert sine["seam"] is None and kob["seam"] is None, (sine, kob)
# The WAV's own loop (its smpl loop runs to the file's end): heard as asked.
w = loop["seam"]
assert w["loopAsked"] == {"start": loop["loop"]["start"], "end": loop["loop"]["end"],
                          "length": loop["loop"]["end"] - loop["loop"]["start"]}, (w, loop["loop"])
assert w["loopHeard"]["end"] == w["loopAsked"]["end"], w
print("ok")
)PY";
  Put(tmp / "check.py", script);
  const std::string command = "python3 " + Quote(tmp / "check.py") + " " + Quote(tmp / "report.json") + " > " +
                              Quote(tmp / "py.txt") + " 2>&1";
  // A failed assert, unparsable JSON or a missing python3 all give a nonzero status; the
  // redirected traceback is then printed.
  EXPECT_EQ(std::system(command.c_str()), 0) << Slurp(tmp / "py.txt") << "\n" << run.out;
  // --jsonl: the same objects, one per line.
  const ToolRun lines = Tool(tmp, "vokinfo", {"--seam", "--jsonl", "late.vok"});
  ASSERT_EQ(lines.status, 0);
  // Matched as raw text, so this also pins the member order and the absence of spaces, which the
  // parsed check cannot see.
  EXPECT_NE(lines.out.find("\"seam\":{\"loopAsked\":{\"start\":3200,\"end\":12807,\"length\":9607}"), std::string::npos)
      << lines.out;
}
#endif

}  // namespace
}  // namespace enc_test

// What a file holds, read from its headers without playing it: the entries of a KOB
// archive or a VYR container, the tracks and phrases of a VUN file. For the terminal
// player's --list and its status line.
//
// Threads: any; plain file reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/player/play_engine.h"

namespace vokplayer {

// A VUN file's header as the player shows it.
struct VunSummary {
  int32_t tracks = 0;
  int32_t rate = 0;      // track 0's, as the time is counted
  int32_t channels = 0;  // track 0's, as the level meter shows
  std::vector<int64_t> phraseSamples;
  // Samples from phrase `first` to the end (phrases play in order).
  int64_t SamplesFrom(int32_t first) const;
};
// False when the file cannot be read or its header is not a VUN header.
bool ReadVunSummary(const std::string& path, VunSummary* summary);

// The lines --list prints for one file: a head line naming the file and what it is, then
// one indented line per entry (KOB slot, VYR entry, VUN phrase). False (with a line that
// says why) when the file cannot be read as its kind.
bool ListFile(const std::string& path, std::vector<std::string>* lines);

// Entries a container holds (KOB slots, VYR entries), -1 when it cannot be read.
int32_t ContainerEntries(const std::string& path);

// Why a start at entry `entry` (KOB, VYR) or phrase `phrase` (VUN) cannot be made in the
// file at `path` ("there is no entry 5 (entries 0 to 1)"), "" when it can or the file has
// neither (-1: none asked). A file that cannot be read is left to its play to name.
std::string StartProblem(const std::string& path, int32_t entry, int32_t phrase);

// A playing VUN file's facts from its header (the interleaved player gives only its
// samples): what plays from phrase `phrase` on (-1: from 0), track 0's rate and channels.
// `info` stays as it was when the header cannot be read.
void VunInfo(const std::string& path, int32_t phrase, StreamInfo* info);

}  // namespace vokplayer

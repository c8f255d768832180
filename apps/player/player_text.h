// The player's file kinds, the texts of its list and fields, and the number formats it
// shows. Plain functions, no engine and no window.
#pragma once

#include <cstdint>
#include <string>

namespace vokplayer {

// What the last four characters of a path make of a file (exact, case-sensitive).
enum class FileType { kNone, kWav, kAiff, kVok, kVem, kKob, kVyr, kVun };

// List filters, in the order of the radio buttons.
enum Filter : int32_t { kFilterAll = 0, kFilterVok = 1, kFilterVem = 2, kFilterWav = 3 };

FileType TypeOf(const std::string& path);
// The "Type" column: "WAV", "AIFF", "VOK", "VEM", "KOB", "VYR", "VUN"; "" for kNone.
const char* TypeText(FileType type);
// True when the filter shows the path.
bool FilterShows(int32_t filter, const std::string& path);

// The name after the last separator, and what comes before it (ending in the separator;
// empty without one).
std::string FileNameOf(const std::string& path);
std::string FolderOf(const std::string& path);
// Joins a folder and a name with one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// 1234567 -> "1,234,567" (a minus sign stays in front).
std::string Thousands(int64_t value);
// " 12 file(s)": the status pane's file count.
std::string FileCountText(int64_t files);
// The length field: samples / (rate / 100) hundredths of a second as "%d:%02d.%02d"
// (0 when the rate is below 100).
std::string LengthText(int64_t samples, int32_t rate);
// The channel field: "-----", "MONO", "STEREO" for 0, 1, 2 (other counts: "-----").
const char* ChannelText(int32_t channels);
// Pane 1: hundredths of a second as "  %2d:%02d.%02d" (below 0: 0).
std::string PaneTimeText(int64_t csec);

// Texts the user sees.
inline constexpr const char* kTimeoutText = "TIMEOUT\nFailed, Can't open a file.";
// The reasons beside the file's name when the system had none.
inline constexpr const char* kUnplayableText = "the file opens, but its contents cannot be played";
inline constexpr const char* kNotRegularText = "not a regular file (a folder or a device)";
inline constexpr const char* kNotVokText = " Not VOK data!";
inline constexpr const char* kNoDeviceText = "Failed in the initialization of DirectSound.";
inline constexpr const char* kSubFolderQuestion = "Found the SubFolder.\r\nSearch it?\r\n";
inline constexpr const char* kNoKeyText = "(none)";
inline constexpr const char* kInitialPaneTime = "   0:00.00";
inline constexpr const char* kInitialFileCount = " 0 files.";
inline constexpr const char* kAppendTitle = "Append file(s)";
// Description and pattern pairs of the open-file dialog.
struct OpenFilter {
  const char* description;
  const char* pattern;
};
inline constexpr OpenFilter kOpenFilters[] = {
    {"Audio files(*.wav;*.aif;*.vok;*.vem;*.vyr;*.kob)", "*.wav;*.aif;*.aiff;*.vok;*.vem;*.vyr;*.kob"},
    {"WAV,AIFF files(*.wav;*.aif)", "*.wav;*.aif;*.aiff"},
    {"VOK,VEM files(*.vok;*.vem;*.mez)", "*.vok;*.vem;*.mez"},
    {"WAV files(*.wav)", "*.wav"},
    {"AIFF files(*.aif)", "*.aif;*.aiff"},
    {"VOK files(*.vok;*.mez)", "*.vok;*.mez"},
    {"VEM files(*.vem)", "*.vem"},
    {"VYR files(*.vyr)", "*.vyr"},
    {"KOB files(*.kob)", "*.kob"},
    {"All files(*.*)", "*.*"},
};

}  // namespace vokplayer

// Every text the encoder program shows or writes, in one place, verbatim.
#pragma once

#include <string_view>

namespace qel::encoder::msg {

// Message boxes of the main window and the job.
inline constexpr std::string_view kNoItems = "Please enter encoding items.";
// The "%s" is a slot for a name, here and in the other texts that have one; it has to be filled in
// before the text is shown.
inline constexpr std::string_view kDirNotFound = "\"%s\" is not found.\r\nCreate a directory?";
inline constexpr std::string_view kDirCreateFailed = "Failed, create a directory.";
inline constexpr std::string_view kRowFailed = "Error!\r\nPlease check the audio file.\r\n";
inline constexpr std::string_view kVemMonoOnly = "VEM Format is MONO only.\r\nSkip STEREO files.";
inline constexpr std::string_view kVemNoLoop = "VEM Format can not Loop setting.\r\nLoop setting is invalid.";
inline constexpr std::string_view kWriteFailed = "Failed in the writing in to the file.\r\n\"%s\"";
inline constexpr std::string_view kOverwriteQuestion = "This file has already existed. Overwrite?";
inline constexpr std::string_view kOverwriteTitle = "Vok Encoder";
// Two slots would need two names; this text has one, the output path, and the advice follows on
// its own line.
inline constexpr std::string_view kSameOutput =
    "\"%s\" was written earlier in this job; it is not replaced.\r\nRename one of the files with that name.";
inline constexpr std::string_view kLoopEndPastFile = "The loop end is past the end of the file.\r\n\"%s\"";

// Project and pattern files.
inline constexpr std::string_view kNoItemToSave = "An item does not exist.\nCan't save project file.";
inline constexpr std::string_view kFileCreateFailed = "Failed, create a file.\n";
inline constexpr std::string_view kFileOpenFailed = "Failed, open a file.\n";
inline constexpr std::string_view kDeleteAll = "Delete all items?";
// Begins with a space because PatternFileProblem appends it directly to the path; the next two
// texts are joined the same way.
inline constexpr std::string_view kNotFoundSuffix = " is not found.";
inline constexpr std::string_view kPatternNotRegular = " is not a regular file (a folder or a device).";
// The 32 is spelled out here, so it must change together with kPatternLength.
inline constexpr std::string_view kPatternInvalid =
    " is not a bit allocation pattern file (32 lines, each one digit from 0 to 9).";
inline constexpr std::string_view kProjectHead = ";VOK Encoder project file";
// Written after the last loop line; ReadProjectFile finds its values by the count and does not
// look for this text.
inline constexpr std::string_view kProjectTail = ";End of file.";
// Filters alternate a label with its patterns, separated by bars; patterns within one entry are
// separated by semicolons.
inline constexpr std::string_view kProjectFilter = "VOK Encoder Project File (*.pve)|*.pve|All file|*.*|";
inline constexpr std::string_view kPatternFilter = "Bit allocation pattern files(.bap)|*.bap||";
inline constexpr std::string_view kAudioFilter =
    "Audio File (*.wav;*.aif;*.aiff)|*.wav;*.aif;*.aiff;|All (*.*)|*.*|";
// Offers a single entry with no choice for all files; the label names only .aif, but .aiff matches
// too.
inline constexpr std::string_view kAiffFilter = "AIFF files(.aif)|*.aif;*.aiff||";

// Dialog rules.
inline constexpr std::string_view kKeycodeLength = "Please specify the length of keycode between 3 - 255.";
inline constexpr std::string_view kChooseItems = "Please choose some encoding items.";
inline constexpr std::string_view kDecodeFailed = "Failed, decode a file.\r\n\"%s\"";
// More than display text: SaveSettingsFile compares the keycode with it to decide whether to store
// an empty line, so both sides must use this constant.
inline constexpr std::string_view kNoKeycode = "(none)";

// Progress window.
inline constexpr std::string_view kCompleted = "Completed.";
inline constexpr std::string_view kProgressTitle = "Encoding Now...";

// Messages of the VEM encode run (delivered to the program's message callback).
inline constexpr std::string_view kVemOpenFailed = "Can't open a file.(%s)";
inline constexpr std::string_view kVemMonoInput = "Input file is Mono only.";
// Carries its own line end, unlike the other messages of this group.
inline constexpr std::string_view kVemCreateFailed = "can not create dqe.\n";
inline constexpr std::string_view kVemWriteFailed = "Can't write a file.(%s)";

// Console report.
inline constexpr std::string_view kReportFilename = "Filename    : ";
inline constexpr std::string_view kReportFormat = "Format      : ";
inline constexpr std::string_view kReportPattern = "Bit Aloc Pt.:";
inline constexpr std::string_view kReportLoop = "Loop Info.  : ";
inline constexpr std::string_view kReportKeycode = "Keycode     : ";
// Ends in a space and without a line break, so the percentage can follow on the same console line.
inline constexpr std::string_view kReportEncoding = "Encoding... ";

}  // namespace qel::encoder::msg

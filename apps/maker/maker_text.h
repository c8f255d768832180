// The maker's own texts (shown in its message boxes, never library texts) and the number
// formats of its lists and status line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/printf_format.h"

namespace qel::maker {

inline constexpr char kMsgDifferentTrack[] = "The number of samples or frequency are different\nfrom another waveforms.\n\n";
inline constexpr char kMsgNoOutputName[] = "Please input the output file name.";
inline constexpr char kMsgNoSoundFile[] = "Please input the sound file.";
inline constexpr char kMsgDeleteAll[] = "Delete all items?";
inline constexpr char kMsgOverwrite[] = "This file has already existed. Overwrite?";
inline constexpr char kMsgCompleted[] = "\r\nCompleted.     \r\n";
inline constexpr char kMsgCanceled[] = "Execution was canceled.";
inline constexpr char kStatusPreparing[] = "Preparing...";
// Closing the window with tracks in the list (the list is not kept anywhere).
inline constexpr char kMsgQuitWithTracks[] = "The track list is not saved and will be lost.\nQuit VunMaker?";
// Texts for the failures the dialog leaves open (each followed by the path or count).
inline constexpr char kMsgTooManyPhrases[] = "Too many phrases (%d).\n359 phrases at most can be encoded.";
inline constexpr char kMsgCannotOpenInput[] = "Can not open file (%s).";
inline constexpr char kMsgCannotReadInput[] = "Can not read file (%s).";
inline constexpr char kMsgCannotCreateOutput[] = "Can not create file (%s).";
inline constexpr char kMsgCannotWriteOutput[] = "Can not write file (%s).";
inline constexpr char kMsgCannotCreateEncoder[] = "Can not create the encoder for track %d.";
inline constexpr char kMsgNoSamples[] = "The file has no samples (%s).";
inline constexpr char kMsgRateNotAvailable[] = "This sampling frequency is not available (%d Hz).";

inline constexpr char kTrackCountFormat[] = "Number of Track(s) : %d";
inline constexpr char kPhraseCountFormat[] = "Number of Phrase(s) : %d";

// 1234567 -> "1,234,567".
std::string GroupDigits(uint64_t value);
// printf-style formatting into a std::string.
std::string Format(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);
// The progress text: "%5.1f" and "%", at most 100.0.
std::string PercentText(double percent);
// "Encoding... \"<path>\" <kilobytes>KB".
std::string EncodingStatus(const std::string& path, uint64_t bytesWritten);
// After a finished encoding: "Done: <path> (<kilobytes> KB)".
std::string DoneStatus(const std::string& path, uint64_t bytesWritten);

}  // namespace qel::maker

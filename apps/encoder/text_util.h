// Small text helpers shared by the encoder's lists, files and dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::encoder {

// The separator the encoder writes: '/', which Windows takes too and in which the platform
// gives its names back, so one name never mixes the two.
inline constexpr char kPathSeparator = '/';

bool IsPathSeparator(char c);

// Replaces the first "%s" or "%d" of a fixed message with arg. Outside text is never
// used as a format.
std::string Subst(std::string_view format, std::string_view arg);

// 1234567 -> "1,234,567"; -1234 -> "-1,234".
std::string GroupThousands(int64_t value);
std::string StripCommas(std::string_view text);

// The usual string-to-integer rule: leading blanks, an optional sign, then digits up to
// the first other character; no digits give 0. Saturates instead of overflowing.
int64_t ToInt(std::string_view text);

std::string ToUpper(std::string_view text);
bool EndsWithNoCase(std::string_view text, std::string_view upperSuffix);

// "dir/sub/name.ext" -> "dir/sub/" and "name.ext". No separator: "" and the whole text.
std::string DirectoryPart(std::string_view path);
std::string FileNamePart(std::string_view path);
// File name without its last extension; a dot in a folder name never counts.
std::string StemPart(std::string_view path);
// Extension of the file-name part including the dot, or "".
std::string ExtensionPart(std::string_view path);

// Adds kPathSeparator when text is not empty and does not end in one.
std::string WithTrailingSeparator(std::string_view dir);

// The text with "\r\n" turned into "\n" (for POSIX consoles and message output).
std::string ToHostNewlines(std::string_view text);

}  // namespace qel::encoder

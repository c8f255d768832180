/*
 * Stateless helpers for message text, numbers, suffixes, paths and newlines. String results are
 * new copies, so they outlive the views passed in. StripCommas followed by ToInt undoes
 * GroupThousands, which lets a count be stored as display text. The path helpers share one cut
 * point, NameStart, so directory plus file name gives back the whole path.
 */
#include "apps/encoder/text_util.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/system.h"

namespace qel::encoder {

bool IsPathSeparator(char c) { return PlatIsPathSeparator(c); }

std::string Subst(std::string_view format, std::string_view arg) {
  std::string out(format);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '%' && (out[i + 1] == 's' || out[i + 1] == 'd')) {
      out.replace(i, 2, arg);
      // Stopping here leaves a "%s" inside arg untouched.
      break;
    }
  }
  return out;
}

std::string GroupThousands(int64_t value) {
  const bool negative = value < 0;
  // Work on the unsigned magnitude so the most negative value cannot overflow.
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one at i = 1 and
    // i = 4. The i > 0 test keeps 123 from becoming ",123".
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string StripCommas(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ',') out += c;
  }
  return out;
}

int64_t ToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. Negative text saturates at
    // -kMax, one above the type's minimum.
    if (value > (kMax - digit) / 10) return negative ? -kMax : kMax;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

bool EndsWithNoCase(std::string_view text, std::string_view upperSuffix) {
  if (text.size() < upperSuffix.size()) return false;
  // Only text is upper-cased, so a suffix with lower-case letters never matches.
  return ToUpper(text.substr(text.size() - upperSuffix.size())) == upperSuffix;
}

static size_t NameStart(std::string_view path) {
  // i is one past the character tested, so the unsigned count ends at 0 and i is already the
  // name's start: "a/b.c" gives 2.
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i;
  }
  return 0;
}

std::string DirectoryPart(std::string_view path) { return std::string(path.substr(0, NameStart(path))); }

std::string FileNamePart(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string StemPart(std::string_view path) {
  std::string name = FileNamePart(path);
  const size_t dot = name.rfind('.');
  // ".wav" has an empty stem; "a.b.wav" gives "a.b".
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ExtensionPart(std::string_view path) {
  std::string name = FileNamePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string WithTrailingSeparator(std::string_view dir) {
  std::string out(dir);
  // An empty directory stays empty, as a lone separator would mean the root.
  if (!out.empty() && !IsPathSeparator(out.back())) out += kPathSeparator;
  return out;
}

std::string ToHostNewlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR right before LF is dropped; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace qel::encoder

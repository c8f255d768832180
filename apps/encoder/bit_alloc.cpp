/*
 * Turns a chosen preset or typed digits into the numbers a VEM job encodes with. The boxes hold
 * text: a preset overwrites all of it, typing replaces one box at a time, and the numbers are
 * worked out from the text when asked for. Typed digits are taken only after the user setting has
 * been chosen.
 */
#include "apps/encoder/bit_alloc.h"

#include <algorithm>

#include "apps/encoder/text_util.h"

namespace qel::encoder {

namespace {

constexpr std::array<Pattern, kPresetCount> kPresets = {{
    {6, 6, 6, 6, 4, 4, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
    {5, 5, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 5, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};

}  // namespace

// Clamps instead of failing: -1 gives the first row and 11 the last. The reference is to constant
// data, so it stays valid.
const Pattern& PresetPattern(int preset) { return kPresets[static_cast<size_t>(std::clamp(preset, 0, kPresetCount - 1))]; }

BitAllocGroup::BitAllocGroup() { ChoosePreset(0); }

void BitAllocGroup::ChoosePreset(int preset) {
  // Unlike PresetPattern, a number out of range changes nothing here. kUserSetting is refused too;
  // ChooseUserSetting is the way to it.
  if (preset < 0 || preset >= kPresetCount) return;
  choice_ = preset;
  const Pattern& digits = PresetPattern(preset);
  for (size_t i = 0; i < texts_.size(); ++i) texts_[i] = std::to_string(digits[i]);
}

void BitAllocGroup::ChooseUserSetting() { choice_ = kUserSetting; }

int BitAllocGroup::TypeKey(int box, char key) {
  if (box < 0 || box >= kPatternLength) return focus_;
  focus_ = box;
  // The focus has already moved to the box by now, even when the key is refused.
  if (ReadOnly() || key < '0' || key > '9') return focus_;
  texts_[static_cast<size_t>(box)] = std::string(1, key);
  focus_ = (box + 1) % kPatternLength;
  return focus_;
}

Pattern BitAllocGroup::Values() const {
  Pattern values{};
  for (size_t i = 0; i < texts_.size(); ++i) {
    // SetText takes text of any length, so a box may hold more than one digit: 12 becomes 9.
    values[i] = static_cast<int32_t>(std::clamp<int64_t>(ToInt(texts_[i]), 0, 9));
  }
  return values;
}

}  // namespace qel::encoder

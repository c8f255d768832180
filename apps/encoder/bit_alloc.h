// The VEM bit-allocation group: eleven presets, "User Setting" and 32 one-digit boxes.
#pragma once

#include <array>
#include <string>

#include "apps/encoder/engine.h"

namespace qel::encoder {

inline constexpr int kPresetCount = 11;
inline constexpr int kUserSetting = -1;

const Pattern& PresetPattern(int preset);

class BitAllocGroup {
 public:
  BitAllocGroup();  // preset 0 chosen: its digits equal the VEM encoder's default

  // Fills the boxes with the preset's digits and makes them read-only.
  void ChoosePreset(int preset);
  // Makes the boxes editable and keeps their digits.
  void ChooseUserSetting();
  int Choice() const { return choice_; }
  bool ReadOnly() const { return choice_ != kUserSetting; }

  // Typing into box i: a digit replaces the box's text and moves the focus to the next
  // box (after the last, to the first). Returns the focused box afterwards.
  int TypeKey(int box, char key);
  int Focus() const { return focus_; }

  const std::string& Text(int box) const { return texts_[static_cast<size_t>(box)]; }
  void SetText(int box, std::string text) { texts_[static_cast<size_t>(box)] = std::move(text); }
  // Each box's number clamped to 0..9: what the job encodes with.
  Pattern Values() const;

 private:
  int choice_ = 0;
  int focus_ = 0;
  std::array<std::string, kPatternLength> texts_;
};

}  // namespace qel::encoder

#include "apps/qtcommon/path_label.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <algorithm>

namespace qel::qtui {

namespace {

// Enough for the start and the end of a path to show around the ellipsis.
constexpr int kLeastCharacters = 24;

}  // namespace

PathLabel::PathLabel(const QString& path, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  SetPath(path);
}

void PathLabel::SetPath(const QString& path) {
  path_ = path;
  updateGeometry();
  Fit();
}

QSize PathLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int frame = 2 * margin() + margins.left() + margins.right();
  return {fontMetrics().horizontalAdvance(path_) + frame, QLabel::minimumSizeHint().height()};
}

QSize PathLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  const int frame = 2 * margin() + margins.left() + margins.right();
  const int least = fontMetrics().averageCharWidth() * kLeastCharacters + frame;
  return {std::min(least, sizeHint().width()), QLabel::minimumSizeHint().height()};
}

void PathLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

void PathLabel::Fit() {
  const int room = contentsRect().width() - 2 * margin();
  const QString shown = fontMetrics().elidedText(path_, Qt::ElideMiddle, std::max(room, 0));
  // The hints follow the path, not the shown text, so this never asks for another layout.
  QLabel::setText(shown);
  setToolTip(shown == path_ ? QString() : path_);
}

}  // namespace qel::qtui

/*
 * Draws a sound file's waveform with its marks, movable markers and play position, and draws the
 * joint of a loop enlarged. WaveformView keeps its place in two values, the scroll bar's position
 * in pixels and the frames per pixel; positions on screen are derived from these by XOf and
 * FrameAt. Setters store a value and ask for a repaint, while mouse and keys move markers through
 * MoveMarker, which reports to the owner. SeamView has no scrolling or input and reads single
 * samples with SampleAt. Both views share the summary they are given and treat it as read-only.
 */
#include "apps/qtcommon/waveform_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "audiofile/brok.h"

namespace qel::qtui {
namespace {

// Samples drawn at most this many pixels wide.
constexpr double kMaxPixelsPerFrame = 32;
// A press this close to a marker (in pixels) takes it.
constexpr int kGrabDistance = 5;
constexpr double kWheelZoom = 1.25;

// The lane's y for a sample value.
int LaneY(const QRect& lane, int32_t value) {
  // Zero lies half way down and louder values move away from it. In a lane of height 100 at top 0,
  // half is 50: 32767 gives y 2 and -32768 gives y 99, the last row. The half - 1 keeps the lowest
  // value inside the lane.
  const int half = lane.height() / 2;
  return lane.top() + half - static_cast<int>(int64_t{value} * (half - 1) / 32768);
}

QColor Faded(QColor colour, int alpha) {
  colour.setAlpha(alpha);
  return colour;
}

// One channel of the view in its lane: min/max lines per column when a column holds a
// frame or more, else a line through the samples with a dot on each.
void DrawLane(QPainter& p, const PeakSummary& summary, int32_t channel, const QRect& lane, double firstFrame,
              double framesPerPixel, const QColor& colour) {
  p.setPen(Faded(colour, 90));
  p.drawLine(lane.left(), LaneY(lane, 0), lane.right(), LaneY(lane, 0));
  p.setPen(colour);
  const int width = lane.width();
  if (framesPerPixel >= 1) {
    std::vector<seam::MinMax> columns(static_cast<size_t>(width));
    // The start is cut to a whole frame, and the same whole frame is used in the end test below,
    // so that the drawn columns and the test agree.
    const auto first = static_cast<uint64_t>(std::max(firstFrame, 0.0));
    summary.Columns(channel, first, static_cast<uint64_t>(std::lround(width * framesPerPixel)), columns);
    for (int x = 0; x < width; ++x) {
      // Columns past the last frame stay blank, which happens when the view is wider than what is
      // left of the file.
      if (first + static_cast<uint64_t>(x * framesPerPixel) >= summary.Frames()) break;
      p.drawLine(lane.left() + x, LaneY(lane, columns[static_cast<size_t>(x)].max), lane.left() + x,
                 LaneY(lane, columns[static_cast<size_t>(x)].min));
    }
    return;
  }
  // The range reaches one frame beyond each edge so that the line runs on to the border. With
  // firstFrame 10.5, 640 pixels and 0.125 frames per pixel, frames 10 to 91 are taken: the first
  // falls at x -4, the last at x 644.
  const auto first = static_cast<int64_t>(std::floor(firstFrame));
  const auto last = std::min(static_cast<int64_t>(summary.Frames()),
                             static_cast<int64_t>(std::ceil(firstFrame + width * framesPerPixel)) + 1);
  QPolygon line;
  for (int64_t f = std::max<int64_t>(first, 0); f < last; ++f) {
    const int x = lane.left() + static_cast<int>(std::lround((static_cast<double>(f) - firstFrame) / framesPerPixel));
    line << QPoint(x, LaneY(lane, SampleAt(summary, channel, f)));
  }
  p.drawPolyline(line);
  // At 0.25 frames per pixel samples stand four pixels apart, enough for dots to be told from each
  // other.
  if (framesPerPixel <= 0.25) {
    for (const QPoint& point : line) p.drawRect(point.x() - 1, point.y() - 1, 2, 2);
  }
}

}  // namespace

FileMarks ReadFileMarks(const std::string& path) {
  FileMarks marks;
  BrokHandle in = BROK_OpenRead(path.c_str());
  if (in == nullptr) return marks;
  // An entry that cannot be read is left out, so the lists may be shorter than the counts and
  // their indexes need not match the file's.
  for (int32_t i = 0; i < BROK_GetNumMarkers(in); ++i) {
    int32_t id = 0;
    int64_t position = 0;
    if (BROK_GetMarker(in, i, &id, &position) == 0) marks.cues.push_back(position);
  }
  for (int32_t i = 0; i < BROK_GetNumLoops(in); ++i) {
    int64_t start = 0, end = 0;
    if (BROK_GetLoop(in, i, &start, &end) == 0) marks.loops.push_back({start, end});
  }
  BROK_Close(in);
  return marks;
}

// Frames lie interleaved: in stereo, channel 1 of frame 3 is element 3 * 2 + 1 = 7. A position
// outside the file reads as silence, which SeamView relies on when a loop lies close to the file's
// start or end.
int16_t SampleAt(const PeakSummary& summary, int32_t channel, int64_t frame) {
  const int32_t channels = summary.Channels();
  if (channel < 0 || channel >= channels || frame < 0 || static_cast<uint64_t>(frame) >= summary.Frames()) return 0;
  return summary.Samples()[static_cast<size_t>(frame) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
}

// ---- the waveform ----

WaveformView::WaveformView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("waveform");
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The policy is also the switch for zooming: the wheel and the zoom keys do nothing once it is
  // set to AlwaysOff.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Without tracking, moves arrive only while a button is held, and the cursor could not change
  // over a marker.
  viewport()->setMouseTracking(true);
  horizontalScrollBar()->setSingleStep(16);
}

void WaveformView::SetSummary(std::shared_ptr<const PeakSummary> summary) {
  summary_ = std::move(summary);
  fitWhole_ = true;
  ShowAll();
}

void WaveformView::SetMarks(const FileMarks& marks) {
  marks_ = marks;
  viewport()->update();
}

int WaveformView::AddMarker(const QString& label, int64_t frame) {
  // Both ends are allowed, so a marker may stand at Frames(), one past the last frame.
  markers_.push_back({label, std::clamp<int64_t>(frame, 0, std::max<int64_t>(Frames(), 0))});
  if (selected_ < 0) selected_ = 0;
  viewport()->update();
  return static_cast<int>(markers_.size()) - 1;
}

// Moves a marker for the program and does not call onMarkerMoved, so a handler may call this
// without being called again. Without a summary the length is unknown and only the lower bound
// holds.
void WaveformView::SetMarkerFrame(int marker, int64_t frame) {
  if (marker < 0 || marker >= static_cast<int>(markers_.size())) return;
  const int64_t limit = summary_ != nullptr ? Frames() : INT64_MAX;
  frame = std::clamp<int64_t>(frame, 0, limit);
  if (markers_[static_cast<size_t>(marker)].frame == frame) return;
  markers_[static_cast<size_t>(marker)].frame = frame;
  viewport()->update();
}

int64_t WaveformView::MarkerFrame(int marker) const {
  if (marker < 0 || marker >= static_cast<int>(markers_.size())) return -1;
  return markers_[static_cast<size_t>(marker)].frame;
}

void WaveformView::SelectMarker(int marker) {
  // An index outside the list clears the selection; -1 is the usual way to ask for that.
  selected_ = marker >= 0 && marker < static_cast<int>(markers_.size()) ? marker : -1;
  viewport()->update();
}

void WaveformView::SetMarkersEnabled(bool on) {
  markersEnabled_ = on;
  // Ends a drag under way, since mouseMoveEvent looks at dragging_ alone and not at whether
  // markers are enabled.
  dragging_ = -1;
  viewport()->update();
}

void WaveformView::SetRegion(int64_t start, int64_t end) {
  if (start == regionStart_ && end == regionEnd_) return;
  regionStart_ = start;
  regionEnd_ = end;
  viewport()->update();
}

void WaveformView::SetPlayPosition(int64_t frame) {
  if (frame == playPosition_) return;
  playPosition_ = frame;
  viewport()->update();
}

void WaveformView::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  viewport()->update();
}

int64_t WaveformView::Frames() const { return summary_ != nullptr ? static_cast<int64_t>(summary_->Frames()) : 0; }

double WaveformView::MinFramesPerPixel() const { return 1 / kMaxPixelsPerFrame; }

// The widest zoom fits the whole file into the view. The outer max keeps this limit from falling
// below the closest zoom, as std::clamp requires: 10 frames in 640 pixels would give about 0.016,
// so 1/32 is used and the file fills 320 pixels.
double WaveformView::MaxFramesPerPixel() const {
  const int width = std::max(viewport()->width(), 1);
  return std::max(static_cast<double>(Frames()) / width, MinFramesPerPixel());
}

// The scroll bar counts pixels at the current zoom, so its value means another frame as soon as
// framesPerPixel_ changes.
double WaveformView::FirstFrame() const { return horizontalScrollBar()->value() * framesPerPixel_; }

int WaveformView::XOf(int64_t frame) const {
  return static_cast<int>(std::lround((static_cast<double>(frame) - FirstFrame()) / framesPerPixel_));
}

// The result is held to 0..Frames(), so a press to the right of a short file gives its end.
int64_t WaveformView::FrameAt(int x) const {
  const auto frame = static_cast<int64_t>(std::lround(FirstFrame() + x * framesPerPixel_));
  return std::clamp<int64_t>(frame, 0, Frames());
}

void WaveformView::SetFramesPerPixel(double framesPerPixel, double keepFrame) {
  const double clamped = std::clamp(framesPerPixel, MinFramesPerPixel(), MaxFramesPerPixel());
  // The frame kept in place: the one asked for, else the middle of the view.
  const int keepX = keepFrame >= 0 ? static_cast<int>((keepFrame - FirstFrame()) / framesPerPixel_)
                                   : viewport()->width() / 2;
  // The frame and its x must be worked out before framesPerPixel_ changes, because FirstFrame
  // depends on it. At 100 frames per pixel, bar 50 and width 600, the middle is frame 5000 + 300 *
  // 100 = 35000; at 50 the bar goes to 35000 / 50 - 300 = 400, and frame 35000 is in the middle
  // again.
  const double kept = keepFrame >= 0 ? keepFrame : FirstFrame() + keepX * framesPerPixel_;
  framesPerPixel_ = clamped;
  // Zooming out to the limit turns on fitting, so later resizes keep the whole file in view.
  fitWhole_ = clamped >= MaxFramesPerPixel();
  UpdateScrollBar(kept, keepX);
}

// A factor above 1 zooms in, as fewer frames then fall on a pixel.
void WaveformView::ZoomBy(double factor) { SetFramesPerPixel(framesPerPixel_ / factor); }

void WaveformView::ShowAll() {
  framesPerPixel_ = MaxFramesPerPixel();
  fitWhole_ = true;
  UpdateScrollBar(0, 0);
}

void WaveformView::CenterOn(int64_t frame) {
  const double first = static_cast<double>(frame) / framesPerPixel_ - viewport()->width() / 2.0;
  // The bar holds the value to its range, so a frame near either end of the file is shown but not
  // centred.
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(std::max(first, 0.0))));
  viewport()->update();
}

void WaveformView::UpdateScrollBar(double keepFrame, int keepX) {
  const double totalPixels = static_cast<double>(Frames()) / framesPerPixel_;
  const int width = viewport()->width();
  QScrollBar* bar = horizontalScrollBar();
  // The range has to be set before the value, which the bar limits to the range it has at that
  // moment. 48000 frames at 50 per pixel are 960 pixels, so a view of 640 scrolls from 0 to 320.
  bar->setRange(0, std::max(0, static_cast<int>(std::ceil(totalPixels)) - width));
  bar->setPageStep(std::max(width, 1));
  bar->setValue(static_cast<int>(std::lround(keepFrame / framesPerPixel_)) - keepX);
  viewport()->update();
}

QSize WaveformView::sizeHint() const { return QSize(640, 8 * fontMetrics().height()); }

QSize WaveformView::minimumSizeHint() const {
  // The label strip and two lanes of at least a line each; a view that does not scroll
  // (the player's) does with less.
  if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) return QSize(200, 3 * fontMetrics().height() + 6);
  return QSize(200, 4 * fontMetrics().height() + horizontalScrollBar()->sizeHint().height() + 2 * frameWidth());
}

void WaveformView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (fitWhole_) {
    ShowAll();
  } else {
    // Passing the first frame keeps the left edge in place. The call also limits the zoom again,
    // as the widest zoom depends on the new width.
    SetFramesPerPixel(framesPerPixel_, FirstFrame());
  }
}

// Everything is painted anew because the caption and the focus frame stay put while the waves
// move, and a marker's label may change sides near the right edge.
void WaveformView::scrollContentsBy(int, int) { viewport()->update(); }

void WaveformView::paintEvent(QPaintEvent*) {
  // Painted from back to front: the region, loops and cues lie behind the waves; the markers, play
  // line, caption and focus frame lie over them.
  QPainter p(viewport());
  const QPalette& pal = palette();
  const QRect area = viewport()->rect();
  p.fillRect(area, pal.color(QPalette::Base));
  const int labelHeight = fontMetrics().height() + 2;
  const QRect waves = area.adjusted(0, labelHeight, 0, 0);
  const double first = FirstFrame();

  if (regionStart_ >= 0 && regionEnd_ > regionStart_) {
    // Both ends are held just outside the view, so a region far longer than the view gives a small
    // rectangle, and one wholly off screen gives x1 <= x0 and is not drawn.
    const int x0 = std::max(XOf(regionStart_), -1);
    const int x1 = std::min(XOf(regionEnd_), area.width() + 1);
    if (x1 > x0) p.fillRect(QRect(x0, waves.top(), x1 - x0, waves.height()), Faded(pal.color(QPalette::Highlight), 50));
  }
  // Sampler loops as brackets along the top of the waves, cue points as dotted lines.
  const QColor markColour = pal.color(QPalette::Link);
  p.setPen(QPen(markColour, 1));
  for (const FileMarks::Loop& loop : marks_.loops) {
    const int x0 = XOf(loop.start);
    const int x1 = XOf(loop.end);
    p.drawLine(x0, waves.top() + 2, x1, waves.top() + 2);
    p.drawLine(x0, waves.top() + 2, x0, waves.top() + 8);
    p.drawLine(x1, waves.top() + 2, x1, waves.top() + 8);
  }
  p.setPen(QPen(markColour, 1, Qt::DotLine));
  for (int64_t cue : marks_.cues) {
    const int x = XOf(cue);
    if (x >= 0 && x < area.width()) p.drawLine(x, waves.top(), x, waves.bottom());
  }

  if (summary_ != nullptr && summary_->Channels() > 0) {
    const int channels = summary_->Channels();
    // Lanes too low to read share one: the second channel behind the first, fainter.
    const bool shared = waves.height() / channels < 2 * fontMetrics().height();
    const int laneHeight = shared ? waves.height() : waves.height() / channels;
    // A shared lane is drawn from the last channel down to 0, so that channel 0 ends up on top;
    // separate lanes go upwards. With a font height of 16 and 60 pixels for two channels, 30 < 32
    // makes them share.
    for (int ch = shared ? channels - 1 : 0; shared ? ch >= 0 : ch < channels; ch += shared ? -1 : 1) {
      const QRect lane(waves.left(), waves.top() + (shared ? 0 : ch * laneHeight), waves.width(), laneHeight);
      const QColor colour = shared && ch > 0 ? Faded(pal.color(QPalette::Text), 110) : pal.color(QPalette::Text);
      DrawLane(p, *summary_, ch, lane, first, framesPerPixel_, colour);
    }
  }

  // Movable markers with their labels in the strip above the waves; the selected one
  // thicker (and in the focus colour while the view has the focus).
  const QColor markerColour = markersEnabled_ ? pal.color(QPalette::Highlight)
                                              : pal.color(QPalette::Disabled, QPalette::Text);
  for (int m = 0; m < static_cast<int>(markers_.size()); ++m) {
    const Marker& marker = markers_[static_cast<size_t>(m)];
    const int x = XOf(marker.frame);
    // The margin keeps a label on screen for a while after its line has left: at x -10 the text
    // starts at -7.
    if (x < -40 || x > area.width() + 40) continue;
    const bool chosen = m == selected_ && markersEnabled_;
    p.setPen(QPen(markerColour, chosen ? 3 : 1));
    p.drawLine(x, waves.top(), x, waves.bottom());
    QFont font = p.font();
    font.setBold(chosen);
    // Measured with the font just chosen, since the selected marker's bold text is wider.
    p.setFont(font);
    // The label right of its line, or left of it where the view ends.
    const int labelWidth = QFontMetrics(font).horizontalAdvance(marker.label) + 6;
    const bool leftOfLine = x + 3 + labelWidth > area.width();
    const QRect label(leftOfLine ? x - 3 - labelWidth : x + 3, area.top(), labelWidth, labelHeight);
    p.setPen(chosen && hasFocus() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Text));
    p.drawText(label, (leftOfLine ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, marker.label);
  }
  if (playPosition_ >= 0) {
    const int x = XOf(playPosition_);
    p.setPen(QPen(pal.color(QPalette::WindowText), 2));
    p.drawLine(x, area.top(), x, area.bottom());
  }
  if (!caption_.isEmpty()) {
    QFont font = p.font();
    // The painter still has the last marker's font, which is bold if that marker was the selected
    // one.
    font.setBold(false);
    p.setFont(font);
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRect(area.left() + 4, area.top(), area.width() - 8, labelHeight), Qt::AlignRight | Qt::AlignVCenter,
               caption_);
  }
  if (hasFocus()) {
    p.setPen(QPen(pal.color(QPalette::Highlight), 1));
    // One less in width and height, because drawRect with a pen one pixel wide covers an extra
    // column and row.
    p.drawRect(area.adjusted(0, 0, -1, -1));
  }
}

// Returns the index of the closest marker within reach, or -1. Apart from the selected marker,
// which wins a tie, the first of several equally close ones is kept, because a later one has to be
// strictly closer.
int WaveformView::MarkerNear(int x) const {
  int best = -1;
  int bestDistance = kGrabDistance + 1;
  for (int m = 0; m < static_cast<int>(markers_.size()); ++m) {
    const int distance = std::abs(XOf(markers_[static_cast<size_t>(m)].frame) - x);
    // Of two markers on one spot, the selected one.
    if (distance < bestDistance || (distance == bestDistance && m == selected_)) {
      best = m;
      bestDistance = distance;
    }
  }
  return best;
}

// The path for moves by the user. The frame is compared after SetMarkerFrame has limited it, so
// pushing against the start or end of the file does not call onMarkerMoved.
void WaveformView::MoveMarker(int marker, int64_t frame) {
  const int64_t before = MarkerFrame(marker);
  SetMarkerFrame(marker, frame);
  if (MarkerFrame(marker) != before && onMarkerMoved) onMarkerMoved(marker, MarkerFrame(marker));
}

void WaveformView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  const int x = static_cast<int>(event->position().x());
  const int near = markersEnabled_ ? MarkerNear(x) : -1;
  // Taking a marker uses up the press, so onClicked gets only presses away from markers, or all of
  // them while markers are disabled.
  if (near >= 0) {
    selected_ = near;
    dragging_ = near;
    viewport()->update();
    return;
  }
  if (onClicked && summary_ != nullptr) onClicked(FrameAt(x));
}

void WaveformView::mouseMoveEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  // A move event names no button of its own, so the held ones are asked for. The drag goes on by
  // index, even when the pointer crosses another marker.
  if (dragging_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    MoveMarker(dragging_, FrameAt(x));
    return;
  }
  const bool over = markersEnabled_ && MarkerNear(x) >= 0;
  viewport()->setCursor(over ? Qt::SizeHorCursor : (onClicked ? Qt::PointingHandCursor : Qt::ArrowCursor));
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = -1;
}

void WaveformView::wheelEvent(QWheelEvent* event) {
  // A wheel that turns sideways counts as well, but only when there is no vertical part.
  const int steps = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  if (steps == 0) return;
  // A view without a scroll bar shows the whole file, always.
  if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) return;
  if (event->modifiers() & Qt::ControlModifier) {
    // The frame under the pointer is passed as the one to keep, so the zoom closes in on it. A
    // wheel step of 120 changes the scale by 1.25, and smaller steps by the matching root.
    const double at = FirstFrame() + event->position().x() * framesPerPixel_;
    SetFramesPerPixel(framesPerPixel_ / std::pow(kWheelZoom, steps / 120.0), at);
  } else {
    QScrollBar* bar = horizontalScrollBar();
    // A step of 120 scrolls an eighth of the page: 120 * 640 / 8 / 120 = 80 pixels. Multiplying
    // first keeps small steps from being lost: 15 still gives 10 pixels.
    bar->setValue(bar->value() - steps * bar->pageStep() / 8 / 120);
  }
  event->accept();
}

void WaveformView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Left || key == Qt::Key_Right) && markersEnabled_ && selected_ >= 0) {
    const int64_t step = (event->modifiers() & Qt::ShiftModifier) ? blockFrames_ : 1;
    // The target may lie outside the file, since SetMarkerFrame brings it back into range.
    const int64_t target = MarkerFrame(selected_) + (key == Qt::Key_Left ? -step : step);
    MoveMarker(selected_, target);
    const int x = XOf(MarkerFrame(selected_));
    // The view follows only when the marker has left it, so small moves do not shift the waves.
    if (x < 0 || x >= viewport()->width()) CenterOn(MarkerFrame(selected_));
    return;
  }
  if ((key == Qt::Key_Up || key == Qt::Key_Down) && markersEnabled_ && !markers_.empty()) {
    // Up and Down choose the marker the arrows move.
    const int count = static_cast<int>(markers_.size());
    // Adding count - 1 steps back without going negative: of three markers with 0 selected, Up
    // gives (0 + 2) % 3 = 2. With none selected, counting starts from 0.
    SelectMarker(((selected_ < 0 ? 0 : selected_) + (key == Qt::Key_Down ? 1 : count - 1)) % count);
    return;
  }
  const bool zoomable = horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  if (zoomable && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
    ZoomBy(2);
    // ZoomBy keeps the middle of the view, so the selected marker could slip out of sight without
    // this.
    if (selected_ >= 0) CenterOn(MarkerFrame(selected_));
    return;
  }
  if (zoomable && key == Qt::Key_Minus) {
    ZoomBy(0.5);
    return;
  }
  // The scroll area handles what is left, so Left and Right scroll the view when no marker takes
  // them.
  QAbstractScrollArea::keyPressEvent(event);
}

// ---- the seam ----

SeamView::SeamView(QWidget* parent) : QWidget(parent) {
  setObjectName("seam");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SeamView::SetSummary(std::shared_ptr<const PeakSummary> summary) {
  summary_ = std::move(summary);
  update();
}

void SeamView::SetLoop(int64_t start, int64_t end) {
  start_ = start;
  end_ = end;
  update();
}

void SeamView::SetPixelsPerFrame(int pixels) {
  // paintEvent divides by this, so it must not fall below 1.
  pixelsPerFrame_ = std::max(pixels, 1);
  update();
}

QSize SeamView::sizeHint() const { return QSize(240, 8 * fontMetrics().height()); }

QSize SeamView::minimumSizeHint() const { return QSize(120, 4 * fontMetrics().height()); }

void SeamView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QRect area = rect();
  p.fillRect(area, pal.color(QPalette::Base));
  p.setPen(pal.color(QPalette::Mid));
  p.drawRect(area.adjusted(0, 0, -1, -1));
  const int joint = area.width() / 2;
  const QColor heard = pal.color(QPalette::Text);
  const QColor own = pal.color(QPalette::Link);
  // Without samples or a loop of at least one frame, only the background and its frame are shown.
  if (summary_ == nullptr || summary_->Channels() == 0 || start_ < 0 || end_ <= start_) return;
  const int lanes = summary_->Channels();
  const int laneHeight = area.height() / lanes;
  // One frame more than fits, so the lines reach both edges: 240 pixels at 4 per frame give joint
  // 120 and side 31, with x running from -4 to 240.
  const int side = joint / pixelsPerFrame_ + 1;
  for (int ch = 0; ch < lanes; ++ch) {
    const QRect lane(area.left(), area.top() + ch * laneHeight, area.width(), laneHeight);
    p.setPen(Faded(heard, 90));
    p.drawLine(lane.left(), LaneY(lane, 0), lane.right(), LaneY(lane, 0));
    // k < 0: the frames before the joint; k >= 0: those after it.
    QPolygon heardLine, ownLine;
    for (int k = -side; k < side; ++k) {
      const int x = joint + k * pixelsPerFrame_;
      // The heard line follows playback over the jump, the own line what the file holds around
      // each loop point. For a loop from 1000 to 5000, k -1 takes frame 4999 as heard and 999 as
      // own; k 0 takes 1000 and 5000. The end is thus the first frame not played.
      const int64_t heardFrame = k < 0 ? end_ + k : start_ + k;
      const int64_t ownFrame = k < 0 ? start_ + k : end_ + k;
      heardLine << QPoint(x, LaneY(lane, SampleAt(*summary_, ch, heardFrame)));
      // Past the file's ends the own line stops instead of running on as silence, as there is
      // nothing there to compare with.
      if (ownFrame >= 0 && static_cast<uint64_t>(ownFrame) < summary_->Frames())
        ownLine << QPoint(x, LaneY(lane, SampleAt(*summary_, ch, ownFrame)));
    }
    // The dashed line goes first, so the heard one stays visible where the two meet.
    p.setPen(QPen(Faded(own, 160), 1, Qt::DashLine));
    p.drawPolyline(ownLine);
    p.setPen(QPen(heard, 2));
    p.drawPolyline(heardLine);
  }
  p.setPen(QPen(pal.color(QPalette::Highlight), 1));
  p.drawLine(joint, area.top(), joint, area.bottom());
}

}  // namespace qel::qtui

// A sound file's waveform over its peak summary: one lane per channel, drawn in the
// desktop palette's colours, with markers the user may drag (or move with the arrow keys:
// one frame, with Shift a block), fixed cue points and sampler loops, a shaded region and
// a play position. Ctrl+wheel or +/- zooms around the pointer (down to single samples),
// the wheel and the scroll bar scroll; with the scroll bar turned off the view always
// shows the whole file.
//
// Threads: the window thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loop/seam/peaks.h"

namespace qel::qtui {

using seam::PeakSummary;

// Cue points and sampler loops of a file, in sample frames.
struct FileMarks {
  std::vector<int64_t> cues;
  struct Loop {
    int64_t start = 0;
    int64_t end = 0;  // exclusive
  };
  std::vector<Loop> loops;
};
// The cue points (or AIFF markers) and sampler loops of a WAV or AIFF file; none when the
// reader refuses it.
FileMarks ReadFileMarks(const std::string& path);
// One sample of a summary's kept frames (0 outside them).
int16_t SampleAt(const PeakSummary& summary, int32_t channel, int64_t frame);

class WaveformView : public QAbstractScrollArea {
 public:
  explicit WaveformView(QWidget* parent = nullptr);

  void SetSummary(std::shared_ptr<const PeakSummary> summary);
  const PeakSummary* Summary() const { return summary_.get(); }
  // Cue points and sampler loops, drawn fixed.
  void SetMarks(const FileMarks& marks);

  // A marker the user may drag or move with the keys; its index in order of adding.
  int AddMarker(const QString& label, int64_t frame);
  void SetMarkerFrame(int marker, int64_t frame);
  int64_t MarkerFrame(int marker) const;
  void SelectMarker(int marker);
  int SelectedMarker() const { return selected_; }
  void SetMarkersEnabled(bool on);
  // Frames one Shift+arrow moves a marker.
  void SetBlockFrames(int64_t frames) { blockFrames_ = frames; }

  // The shaded region [start, end) (start < 0: none) and the play position (< 0: none).
  void SetRegion(int64_t start, int64_t end);
  int64_t RegionStart() const { return regionStart_; }
  int64_t RegionEnd() const { return regionEnd_; }
  void SetPlayPosition(int64_t frame);
  int64_t PlayPosition() const { return playPosition_; }
  // A short text at the top right (the player's loop pass).
  void SetCaption(const QString& caption);
  const QString& Caption() const { return caption_; }

  // Zoom: frames per pixel column (below 1: samples drawn wider than a pixel).
  double FramesPerPixel() const { return framesPerPixel_; }
  void SetFramesPerPixel(double framesPerPixel, double keepFrame = -1);
  void ZoomBy(double factor);
  void ShowAll();
  // Scrolls so that `frame` is in the middle of the view.
  void CenterOn(int64_t frame);
  double FirstFrame() const;
  // The viewport's pixel column of a frame and the frame under a column.
  int XOf(int64_t frame) const;
  int64_t FrameAt(int x) const;

  // A marker moved by the user (drag or key), with its new frame.
  std::function<void(int marker, int64_t frame)> onMarkerMoved;
  // A click away from the markers, with the frame under it (empty: clicks only select).
  std::function<void(int64_t frame)> onClicked;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Marker {
    QString label;
    int64_t frame = 0;
  };
  void UpdateScrollBar(double keepFrame, int keepX);
  void MoveMarker(int marker, int64_t frame);
  int MarkerNear(int x) const;
  int64_t Frames() const;
  double MinFramesPerPixel() const;
  double MaxFramesPerPixel() const;

  std::shared_ptr<const PeakSummary> summary_;
  FileMarks marks_;
  std::vector<Marker> markers_;
  int selected_ = -1;
  int dragging_ = -1;
  bool markersEnabled_ = true;
  int64_t blockFrames_ = 32;
  int64_t regionStart_ = -1;
  int64_t regionEnd_ = -1;
  int64_t playPosition_ = -1;
  QString caption_;
  double framesPerPixel_ = 1;
  bool fitWhole_ = true;  // zoomed out to the whole file: follows the view's width
};

// The seam of a loop at sample scale: what is heard across the jump from the loop's end
// back to its start (the frames before the end, then those from the start on), drawn over
// what the file itself has around the start (before it) and the end (after it). A loop
// without a click has the two traces on top of each other at the joint.
class SeamView : public QWidget {
 public:
  explicit SeamView(QWidget* parent = nullptr);
  void SetSummary(std::shared_ptr<const PeakSummary> summary);
  // The loop: first looped frame and the frame after the last one heard.
  void SetLoop(int64_t start, int64_t end);
  // Pixels per sample (at least 1).
  void SetPixelsPerFrame(int pixels);
  int PixelsPerFrame() const { return pixelsPerFrame_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const PeakSummary> summary_;
  int64_t start_ = -1;
  int64_t end_ = -1;
  int pixelsPerFrame_ = 4;
};

}  // namespace qel::qtui

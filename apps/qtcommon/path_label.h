// A label for a file or folder path that may be far wider than the screen: it asks for the
// whole path's width but is content with a few words, and shows the path shortened in the
// middle (with the whole path as its tooltip) when it gets less.
#pragma once

#include <QLabel>
#include <QString>

namespace qel::qtui {

class PathLabel : public QLabel {
 public:
  explicit PathLabel(const QString& path = {}, QWidget* parent = nullptr);

  void SetPath(const QString& path);
  const QString& Path() const { return path_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();

  QString path_;
};

}  // namespace qel::qtui

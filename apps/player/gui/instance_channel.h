// The hand-over between two starts of the player: the first instance listens on a local
// socket beside its lock file (in the owner-only runtime folder); a later start sends it
// the files of its command line, waits for the answer and ends. The first instance brings
// its window to the front and takes the files.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace vokplayer::gui {

// The socket that belongs to a lock file.
QString InstanceSocketPath(const std::string& lockPath);

class InstanceListener : public QObject {
 public:
  explicit InstanceListener(QObject* parent = nullptr);
  // Called on the window thread with the files of each later start (possibly none).
  std::function<void(const QStringList&)> onStart;
  // Listens at `path`, replacing a socket left by an instance that ended without removing
  // it (the caller holds the lock, so no live instance owns it). False when it cannot
  // listen: the program runs without the hand-over.
  bool Listen(const QString& path);

 private:
  void Accept();

  QLocalServer server_;
};

// Sends `files` to the first instance and waits for its answer; false when no instance
// answered within `timeoutMs` (it may still be starting: connecting is tried again).
bool SendToFirstInstance(const QString& path, const QStringList& files, int timeoutMs);

}  // namespace vokplayer::gui

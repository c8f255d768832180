// A folder on a full file system, for the tests of write failures: a small tmpfs mounted in
// a mount namespace of this process alone (so nothing outside sees it and it goes with the
// process), then filled, so that creating a file still works and writing to it fails with
// ENOSPC. Needs the right to mount (root, as in CI); elsewhere the caller skips.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qeltest {

// The full folder (under `parent`), or empty with the reason in `why`.
inline QString FullDiskFolder(const QString& parent, QString* why) {
  static bool privateMounts = false;
  if (!privateMounts) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      *why = QString("no private mount namespace: %1").arg(std::strerror(errno));
      return {};
    }
    privateMounts = true;
  }
  const QString folder = parent + "/full";
  QDir().mkpath(folder);
  if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0) {
    *why = QString("cannot mount a small tmpfs: %1").arg(std::strerror(errno));
    return {};
  }
  QFile filler(folder + "/filler");
  if (!filler.open(QIODevice::WriteOnly)) {
    *why = "cannot fill the tmpfs";
    return {};
  }
  const QByteArray block(4096, 'x');
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();
  return folder;
}

// Unmounts what FullDiskFolder mounted (the namespace would drop it at exit anyway).
inline void ReleaseFullDisk(const QString& folder) {
  if (!folder.isEmpty()) ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

}  // namespace qeltest

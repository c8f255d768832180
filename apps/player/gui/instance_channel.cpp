/*
 * Carries file paths from a later process to the first one over a local socket. The sender retries
 * until it connects, writes one encoded message and waits for a one-byte answer. The listener
 * gathers each connection's bytes until DecodeHandOver reports a whole message, then answers and
 * passes the paths to onStart.
 */
#include "apps/player/gui/instance_channel.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>
#include <memory>
#include <vector>

#include "apps/player/hand_over.h"
#include "apps/qtcommon/desktop.h"

namespace vokplayer::gui {

using qel::qtui::FromPath;
using qel::qtui::ToPath;

namespace {

constexpr char kAnswer = 'K';
constexpr int kReadWaitMs = 5000;

}  // namespace

QString InstanceSocketPath(const std::string& lockPath) { return FromPath(lockPath) + ".sock"; }

InstanceListener::InstanceListener(QObject* parent) : QObject(parent) {
  // Limits connections to the same user. Qt applies the option when listening starts, so it is set
  // before Listen.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceListener::Accept);
}

bool InstanceListener::Listen(const QString& path) {
  QLocalServer::removeServer(path);
  return server_.listen(path);
}

void InstanceListener::Accept() {
  // One signal may stand for several waiting connections, so the loop takes them until none is
  // left.
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A message can arrive in pieces, so each connection has its own buffer, kept alive by the
    // handler that captures it.
    auto held = std::make_shared<std::string>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, held] {
      const QByteArray bytes = socket->readAll();
      held->append(bytes.constData(), static_cast<size_t>(bytes.size()));
      std::vector<std::string> paths;
      size_t used = 0;
      switch (DecodeHandOver(*held, &paths, &used)) {
        case HandOverRead::kIncomplete:
          return;
        case HandOverRead::kInvalid:
          socket->abort();  // not one of ours
          return;
        case HandOverRead::kComplete:
          break;
      }
      held->clear();
      // The answer is flushed before onStart runs, so the sender does not wait for whatever the
      // callback does.
      socket->write(&kAnswer, 1);
      socket->flush();
      QStringList files;
      for (const std::string& path : paths) files << FromPath(path);
      if (onStart) onStart(files);
    });
  }
}

bool SendToFirstInstance(const QString& path, const QStringList& files, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(path);
    // At least 1 ms, so a deadline that passed during the sleep still gets one last try. The
    // deadline covers connecting only; the later waits use kReadWaitMs.
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) break;
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);  // the first instance holds its lock but does not listen yet
  }
  std::vector<std::string> paths;
  for (const QString& file : files) paths.push_back(ToPath(file));
  const std::string message = EncodeHandOver(paths);
  socket.write(message.data(), static_cast<qint64>(message.size()));
  if (!socket.waitForBytesWritten(kReadWaitMs)) return false;
  char answer = 0;
  // The byte may already be buffered by the time the write ends, so this looks before it waits for
  // more.
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(kReadWaitMs)) return false;
  }
  return socket.read(&answer, 1) == 1 && answer == kAnswer;
}

}  // namespace vokplayer::gui

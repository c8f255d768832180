/*
 * Hands a later start's file list to the program already running, over a local socket.
 * SendToFirstInstance connects, writes kMagic and the list, and returns true only after the
 * one-byte answer. InstanceListener reads the message, answers and then passes the list to
 * onStart. Both ends have to use the same mark and stream version.
 */
#include "apps/qtcommon/instance_channel.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>

namespace qel::qtui {

namespace {

constexpr quint32 kMagic = 0x51454C53;  // "QELS"
constexpr char kAnswer = 'K';
// A command line of 1024 paths of 4096 bytes fits; anything larger is not ours.
constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
constexpr int kReadWaitMs = 5000;

// Reads one message from a connected socket as it arrives; true once it is whole.
bool ReadMessage(QLocalSocket* socket, QStringList* files) {
  QDataStream in(socket);
  in.setVersion(QDataStream::Qt_6_0);
  // An incomplete message makes the commit fail and puts the bytes back, so the next readyRead
  // reads it again from the start.
  in.startTransaction();
  quint32 magic = 0;
  in >> magic >> *files;
  return in.commitTransaction() && magic == kMagic;
}

}  // namespace

QString InstanceSocketPath(const std::string& lockPath) {
  return QString::fromLocal8Bit(lockPath.c_str()) + ".sock";
}

InstanceListener::InstanceListener(QObject* parent) : QObject(parent) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceListener::Accept);
}

bool InstanceListener::Listen(const QString& path) {
  // A socket file left by a process that ended abruptly would make listen fail. Call this only as
  // the first instance, or a live listener loses its path.
  QLocalServer::removeServer(path);
  return server_.listen(path);
}

void InstanceListener::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() > kMaxMessageBytes) {
        socket->abort();
        return;
      }
      QStringList files;
      if (!ReadMessage(socket, &files)) return;  // more to come
      // Answered before onStart, so the sender need not wait while the files are handled.
      socket->write(&kAnswer, 1);
      socket->flush();
      if (onStart) onStart(files);
    });
  }
}

bool SendToFirstInstance(const QString& path, const QStringList& files, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(path);
    // Waits at least 1 ms, so a timeout of 0 still makes one attempt.
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) break;
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);  // the first instance holds its lock but does not listen yet
  }
  QByteArray message;
  QDataStream out(&message, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_6_0);
  out << kMagic << files;
  socket.write(message);
  if (!socket.waitForBytesWritten(kReadWaitMs)) return false;
  char answer = 0;
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(kReadWaitMs)) return false;
  }
  return socket.read(&answer, 1) == 1 && answer == kAnswer;
}

}  // namespace qel::qtui

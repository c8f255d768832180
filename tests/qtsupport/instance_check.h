// Starting a window program as a first instance and waiting until it holds its lock.
#pragma once

#include <QProcess>
#include <QTest>

#include "platform/instance.h"

namespace qeltest {

// Starts `program` and returns once it holds the lock `mutexName` (false after about 20 s).
// The probe takes the lock for an instant; a start that met the probe ends at once and is
// simply started again.
inline bool StartFirstInstance(QProcess& process, const QString& program, const char* mutexName,
                               const QStringList& args = {}) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (process.state() == QProcess::NotRunning) {
      process.start(program, args);
      if (!process.waitForStarted(10000)) return false;
    }
    QTest::qWait(100);
    if (process.state() == QProcess::NotRunning) continue;
    qel::PlatInstanceLock probe;
    if (probe.Acquire(mutexName) == qel::PlatInstanceLock::Result::kHeldElsewhere) return true;
  }
  return false;
}

}  // namespace qeltest

// QELDLG internals that tests reach, to make a scheduling case happen on purpose. Not for
// product code.
#pragma once

#include "runtime/qeldlg.h"

namespace qel {

// Until DlgReleaseWorkerForTest the worker thread starts no job, so QELDLG_Complete finds a
// submitted job unstarted and runs it on the calling thread.
void DlgHoldWorkerForTest(QelDlgHandle worker);
void DlgReleaseWorkerForTest(QelDlgHandle worker);

}  // namespace qel

// QELDLG internals that tests reach, to make a scheduling case happen on purpose. Not for
// product code.
#pragma once

#include "runtime/qeldlg.h"

namespace qel {

// The calling thread holds the worker's job lock until DlgReleaseWorker: the worker thread
// cannot start a job meanwhile, so QELDLG_Complete on this thread finds the job unstarted.
void DlgHoldWorker(QelDlgHandle worker);
void DlgReleaseWorker(QelDlgHandle worker);

}  // namespace qel

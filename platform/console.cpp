#include "platform/console.h"

#include <unistd.h>

namespace qel {

bool PlatStderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace qel

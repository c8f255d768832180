// The mark on every public function of a library that other projects link against. A
// shared build defines it to the compiler's export attribute; a static one leaves it empty.
#pragma once

#ifndef QEL_API
#define QEL_API
#endif

// QEL_PRINTF_FORMAT(f, a): the compiler checks the calls of a printf-like function (format
// string at argument f, values from a) against the printf the program uses: on Windows
// MinGW's C99 one (__USE_MINGW_ANSI_STDIO, so %zu and %lld), not msvcrt's.
#pragma once

#if defined(__MINGW32__)
#define QEL_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define QEL_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define QEL_PRINTF_FORMAT(f, a)
#endif

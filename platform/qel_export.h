// QEL_API marks the functions of the installed headers that libqelaudio exports. The
// library is built with hidden visibility, so anything unmarked stays inside it.
//   QEL_BUILDING_LIBRARY  set while the library's own sources compile (export)
//   QEL_STATIC            set for users of the static archives (nothing to import)
//   neither               a user of the shared library (import on Windows)
// A QEL_API defined beforehand wins.
#ifndef QEL_API
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(QEL_BUILDING_LIBRARY)
#define QEL_API __declspec(dllexport)
#elif defined(QEL_STATIC)
#define QEL_API
#else
#define QEL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && (defined(QEL_BUILDING_LIBRARY) || !defined(QEL_STATIC))
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif
#endif

#include "runtime/qelerr.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void IgnoreReport(void*, const char*) {}

// Registration is not synchronised with reporting by contract, but atomics keep a late
// registration from tearing the (func, obj) pair into undefined behaviour.
std::atomic<QelErrFunc> g_func{IgnoreReport};
std::atomic<void*> g_obj{nullptr};

// Each report composes in a buffer of its own on the caller's stack, so two threads
// reporting at once never mix their texts.
using MessageBuffer = char[QELERR_MAX_TEXT + 1];

}  // namespace

extern "C" {

void QELERR_SetCallback(QelErrFunc func, void* obj) {
  g_obj.store(obj);
  g_func.store(func != nullptr ? func : IgnoreReport);
}

void QELERR_Report(const char* text) { g_func.load()(g_obj.load(), text); }

void QELERR_ReportCopy(const char* text) {
  MessageBuffer buffer;
  size_t n = strnlen(text, QELERR_MAX_TEXT);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  QELERR_Report(buffer);
}

void QELERR_ReportFmt(const char* format, ...) {
  MessageBuffer buffer = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  QELERR_Report(buffer);
}

}  // extern "C"

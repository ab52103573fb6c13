/*
 * Routes DbgPrint texts and debugger stops to one process-wide sink, held in an atomic pointer
 * where null stands for the stderr default. CaptureDebuggerSink installs itself for its lifetime
 * and records what arrives, with a mutex because several threads may print while another reads.
 */
#include "platform/nt/debug_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/nt/kernel_printf.h"

namespace zvnt {
namespace {

class StderrSink : public DebuggerSink {
 public:
  void Print(const char* text) override { std::fputs(text, stderr); }
  void Break() override { std::fputs("*** debugger stop\n", stderr); }
};

StderrSink g_stderrSink;
std::atomic<DebuggerSink*> g_sink{nullptr};

DebuggerSink& Sink() {
  DebuggerSink* s = g_sink.load();
  return s ? *s : g_stderrSink;
}

}  // namespace

DebuggerSink* SetDebuggerSink(DebuggerSink* sink) { return g_sink.exchange(sink); }

CaptureDebuggerSink::CaptureDebuggerSink() : m_previous(SetDebuggerSink(this)) {}
// Puts back the sink found at construction, so nested captures must end in the reverse order of
// their creation.
CaptureDebuggerSink::~CaptureDebuggerSink() { SetDebuggerSink(m_previous); }

void CaptureDebuggerSink::Print(const char* text) {
  std::lock_guard<std::mutex> g(m_lock);
  m_texts.emplace_back(text);
}

void CaptureDebuggerSink::Break() {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_breaks;
}

// Returns a copy, so the caller can read it without the lock while printing goes on.
std::vector<std::string> CaptureDebuggerSink::Texts() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_texts;
}

std::string CaptureDebuggerSink::All() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::string all;
  for (auto& t : m_texts) all += t;
  return all;
}

int CaptureDebuggerSink::Breaks() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_breaks;
}

void CaptureDebuggerSink::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_texts.clear();
  m_breaks = 0;
}

}  // namespace zvnt

ULONG DbgPrint(PCSTR format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  // The text is cut to fit the buffer, terminator included, so at most 511 characters reach the
  // sink.
  RtlStringCbVPrintfA(text, sizeof(text), format, ap);
  va_end(ap);
  zvnt::Sink().Print(text);
  return 0;
}

void DbgBreakPoint() { zvnt::Sink().Break(); }

// The system debugger: the place DbgPrint texts and debugger stops go. By default texts go to stderr and a stop
// is only reported there; tests install a capture sink. A stop never ends the process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/kernel_types.h"

ULONG DbgPrint(PCSTR format, ...);
void DbgBreakPoint();

namespace zvnt {

class DebuggerSink {
 public:
  virtual ~DebuggerSink() = default;
  virtual void Print(const char* text) = 0;
  virtual void Break() = 0;
};

// Installs a sink and returns the previous one; nullptr restores the default.
DebuggerSink* SetDebuggerSink(DebuggerSink* sink);

class CaptureDebuggerSink : public DebuggerSink {
 public:
  CaptureDebuggerSink();
  ~CaptureDebuggerSink() override;
  CaptureDebuggerSink(const CaptureDebuggerSink&) = delete;
  CaptureDebuggerSink& operator=(const CaptureDebuggerSink&) = delete;

  void Print(const char* text) override;
  void Break() override;

  std::vector<std::string> Texts() const;
  std::string All() const;  // every text, concatenated
  int Breaks() const;
  void Clear();

 private:
  DebuggerSink* m_previous;
  mutable std::mutex m_lock;
  std::vector<std::string> m_texts;
  int m_breaks = 0;
};

}  // namespace zvnt

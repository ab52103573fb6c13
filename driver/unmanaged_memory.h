// Finds RAM the system does not manage, once per driver start: RAM that the firmware's memory map names above the
// highest address the system manages, of which the first page holds test patterns. A memory cache may keep its
// data there. Nothing is ever written to an address the firmware map does not call RAM.
#pragma once

#include <atomic>

#include "driver/bios_memory_map.h"
#include "driver/control_records.h"

class UnMemChecker {
 public:
  // A checker that has not started (code 64); nullptr when memory is short. `bios` nullptr: the real-mode
  // routines were not bound.
  static UnMemChecker* Create(ULONG systemMajorVersion, const X86BiosRoutines* bios);
  static void Delete(UnMemChecker* checker);

  // Lets the next CheckMemory run the detection (code 64 becomes 0). Until then every answer is "none".
  void AllowDetection();
  // True when unmanaged RAM is available; runs the detection first when it may and has not run. A caller that
  // comes while another detects gets false.
  bool CheckMemory();
  // (start, min(wanted, size)) and true when CheckMemory gives true; else (0, 0) and false.
  bool GetRange(ULONGLONG wanted, ULONGLONG& start, ULONGLONG& size);

  ULONG Code() const { return m_code.load(); }
  ULONGLONG Size() const { return m_size.load(); }

  // The control request's answer: (code after CheckMemory, size) and true; without a checker (512, 0) and false.
  static bool Query(UnMemChecker* checker, zv::DioUnmanagedMemory& reply);

 private:
  UnMemChecker(ULONG systemMajorVersion, const X86BiosRoutines* bios);
  ULONG Detect();
  bool SetManagedMemoryEnd();
  bool SetBiosUnmanagedMemoryParams();
  bool TestPage(ULONGLONG page);

  std::atomic<ULONG> m_code{zv::DIO_UM_NOT_RUN};
  std::atomic<ULONGLONG> m_size{0};
  std::atomic<ULONGLONG> m_start{0};  // while detecting: the end of managed memory
  ULONG* m_testPage = nullptr;
  ULONG m_systemMajorVersion;
  X86BiosRoutines m_bios{};
  bool m_biosBound;
};

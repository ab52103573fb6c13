// User-mode reads and writes of a cache file: a scrambled file is scrambled from byte 0, header included, and
// user mode always sees it plain. Byte 0 tells which kind a file is.
#include "driver/cache_header_check.h"
#include "driver/context_item.h"
#include "driver/scramble_table.h"
#include "driver/trace_channel.h"

namespace {

ULONG Smaller(ULONG a, ULONG b) { return a < b ? a : b; }

}  // namespace

NTSTATUS CContextItem::PrepareOrgBufferedRead(ULONGLONG offset, ULONG length) {
  if (!m_entry->HasState(FE_SCRAMBLED) && offset != 0) return STATUS_SUCCESS;
  if (!HasScrambleTable()) {
    etrace.Write(TRACE_WARNING, "CContextItem:PrepareOrgBufferedRead: No scramble table\n");
    return STATUS_DEVICE_NOT_READY;
  }
  m_buffer.SetRanges(offset, length, static_cast<ULONGLONG>(m_entry->FileSize()), length);
  if (!m_buffer.AllocateOwnBuffer()) {
    m_buffer.Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_buffer.SwapWithRequest(m_request);
  SetFlags(CI_READ_REDIRECTED);
  return STATUS_SUCCESS;
}

bool CContextItem::CompleteOrgBufferedRead(ULONG bytesRead) {
  if (!(InterlockedAnd(&m_flags, ~static_cast<LONG>(CI_READ_REDIRECTED)) & CI_READ_REDIRECTED)) return true;
  m_buffer.SwapWithRequest(m_request);
  ScrambleBuffer(&m_buffer, bytesRead);
  if (m_buffer.DeviceFilePosition() == 0) {
    ULONG header = Smaller(m_buffer.UsefulLength(), bytesRead);
    if (HeaderLooksValid(m_buffer.DeviceBytes(), header)) {
      m_entry->SetState(FE_SCRAMBLED);
      etrace.Write(TRACE_INFORMATION, "CContextItem:CompleteOrgBufferedRead: Switch to scrambled data\n");
    } else {
      ScrambleBuffer(&m_buffer, bytesRead);  // back to the bytes as read
      ClearHeaderScrambleFlag(m_buffer.DeviceBytes(), header);
      m_entry->ClearState(FE_SCRAMBLED);
      etrace.Write(TRACE_INFORMATION, "CContextItem:CompleteOrgBufferedRead: Switch to plain data\n");
    }
  }
  m_buffer.LimitRequestedLength(bytesRead);  // the caller's buffer past the read is not ours to fill
  bool copied = CopyFromBuffer();
  m_buffer.Release();
  return copied;
}

NTSTATUS CContextItem::PrepareOrgBufferedWrite(ULONGLONG offset, ULONG length) {
  if (!m_entry->HasState(FE_SCRAMBLED) && offset != 0) return STATUS_SUCCESS;
  if (!HasScrambleTable()) {
    etrace.Write(TRACE_WARNING, "CContextItem:PrepareOrgBufferedWrite: No scramble table\n");
    return STATUS_DEVICE_NOT_READY;
  }
  // A write past the recorded size is scrambled whole, or its tail would be stored plain.
  ULONGLONG size = static_cast<ULONGLONG>(m_entry->FileSize());
  if (size < offset + length) size = offset + length;
  m_buffer.SetRanges(offset, length, size, length);
  if (!m_buffer.AllocateOwnBuffer()) {
    m_buffer.Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!CopyToBuffer()) {
    m_buffer.Release();
    return STATUS_INVALID_USER_BUFFER;
  }
  if (offset != 0) {
    ScrambleBuffer(&m_buffer, length);
  } else if (NeedHeaderTransformation(m_buffer.DeviceBytes(), Smaller(m_buffer.UsefulLength(), length))) {
    ScrambleBuffer(&m_buffer, length);
    m_entry->SetState(FE_SCRAMBLED);
    etrace.Write(TRACE_INFORMATION, "CContextItem:PrepareOrgBufferedWrite: Switch to scrambled data\n");
  } else {
    m_entry->ClearState(FE_SCRAMBLED);
    etrace.Write(TRACE_INFORMATION, "CContextItem:PrepareOrgBufferedWrite: Switch to plain data\n");
  }
  m_buffer.SwapWithRequest(m_request);
  SetFlags(CI_WRITE_REDIRECTED);
  return STATUS_SUCCESS;
}

bool CContextItem::CompleteOrgBufferedWrite() {
  if (!(InterlockedAnd(&m_flags, ~static_cast<LONG>(CI_WRITE_REDIRECTED)) & CI_WRITE_REDIRECTED)) return true;
  m_buffer.SwapWithRequest(m_request);
  m_buffer.Release();
  return true;
}

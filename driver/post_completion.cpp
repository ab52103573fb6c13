/*
 * Lets a poster wait for its message with a time limit, on an event that both sides share.
 * Complete and WaitAndDrop each give up one of the two initial references, so each may run only
 * once.
 */
#include "driver/post_completion.h"

#include <new>

#include "driver/driver_pool.h"
#include "platform/nt/dispatcher.h"
#include "platform/nt/irql.h"

CPostCompletion* CPostCompletion::Create() {
  void* memory = ZvAllocatePool(sizeof(CPostCompletion));
  if (memory == nullptr) return nullptr;
  auto* completion = new (memory) CPostCompletion;
  KeInitializeEvent(&completion->m_done, NotificationEvent, FALSE);
  return completion;
}

void CPostCompletion::Complete() {
  // The event is set before the reference goes, since Drop may free it.
  KeSetEvent(&m_done, IO_NO_INCREMENT, FALSE);
  Drop();
}

bool CPostCompletion::WaitAndDrop(ULONG timeoutMs) {
  PAGED_CODE();
  LARGE_INTEGER timeout;
  // A negative value is a relative time in units of 100 ns: 250 ms becomes -2,500,000.
  timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10'000;
  const bool completed = KeWaitForSingleObject(&m_done, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
  Drop();
  return completed;
}

void CPostCompletion::Drop() {
  if (m_references.fetch_sub(1) - 1 != 0) return;
  this->~CPostCompletion();
  ZvFreePool(this);
}

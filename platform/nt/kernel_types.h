// Scalar types, processor levels and the doubly linked list that every piece of the kernel model shares.
#pragma once

#include <cstddef>

#include "platform/base/win_types.h"

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using CCHAR = char;
using CSHORT = SHORT;
using ACCESS_MASK = ULONG;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PCHAR = CHAR*;
using PCSTR = const CHAR*;
using PULONG = ULONG*;
using PULONG_PTR = ULONG_PTR*;
using PLONG = LONG*;
using PUCHAR = UCHAR*;
using PLARGE_INTEGER = LARGE_INTEGER*;
using PHANDLE = HANDLE*;

// The numeric order matters: the level checks compare these values directly.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 15;

// The CCHAR base keeps the mode to one byte inside structures such as IRP.
enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };

constexpr ULONG PAGE_SIZE = 4096;

constexpr ACCESS_MASK DELETE = 0x00010000;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr ACCESS_MASK FILE_ALL_ACCESS = 0x001F01FF;
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;
constexpr ACCESS_MASK KEY_READ = 0x00020019;
constexpr ACCESS_MASK KEY_WRITE = 0x00020006;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;

// Links of a circular list, embedded in the records they connect. The head is a bare LIST_ENTRY
// that belongs to no record.
struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// An empty list is a head pointing at itself, so this must run before any other list call.
inline void InitializeListHead(LIST_ENTRY* head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  entry->Flink = head;
  // The old tail is read through head->Blink here and in the next step, so head->Blink must change
  // last.
  entry->Blink = head->Blink;
  head->Blink->Flink = entry;
  head->Blink = entry;
}
inline void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  entry->Flink = head->Flink;
  entry->Blink = head;
  head->Flink->Blink = entry;
  head->Flink = entry;
}
// Returns true when the list is now empty, since both neighbours are then the head. The entry is
// left linked to itself, so removing it again does not touch the list.
inline bool RemoveEntryList(LIST_ENTRY* entry) {
  LIST_ENTRY* next = entry->Flink;
  LIST_ENTRY* prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  entry->Flink = entry->Blink = entry;
  return next == prev;
}
// On an empty list this returns the head itself, which is no record, so check IsListEmpty first.
inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head) {
  LIST_ENTRY* entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}

// Steps back from the embedded field to its record: a field at offset 16 found at 0x1010 gives
// 0x1000.
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

#define UNREFERENCED_PARAMETER(p) ((void)(p))

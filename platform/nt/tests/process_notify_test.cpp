// Process notifications: both kinds of routine in registration order, refused registrations and removals, a
// refused creation, and the limit on routines.
#include "platform/nt/process_notify.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Log of what Plain and Extended heard, in call order. The routines receive no context pointer, so
// they need a global, and a test that reads it must clear it first.
std::vector<std::string> g_calls;

// The handles here are plain numbers in pointer form and refer to no object. Num turns them back
// for the log.
HANDLE Id(ULONG_PTR n) { return reinterpret_cast<HANDLE>(n); }
ULONG_PTR Num(HANDLE h) { return reinterpret_cast<ULONG_PTR>(h); }

void Plain(HANDLE parent, HANDLE process, BOOLEAN create) {
  g_calls.push_back("plain " + std::to_string(Num(parent)) + ">" + std::to_string(Num(process)) +
                    (create ? " created" : " ended"));
}

void Extended(PEPROCESS p, HANDLE process, PPS_CREATE_NOTIFY_INFO info) {
  ASSERT_EQ(p->UniqueProcessId, process);
  // A null info is how an extended routine learns that the process ended; it must be tested before
  // any field is read.
  if (info == nullptr) {
    g_calls.push_back("ex " + std::to_string(Num(process)) + " ended");
    return;
  }
  ASSERT_EQ(info->Size, sizeof *info);
  g_calls.push_back("ex " + std::to_string(Num(info->ParentProcessId)) + ">" + std::to_string(Num(process)) +
                    " created");
}

void Refuse(PEPROCESS, HANDLE process, PPS_CREATE_NOTIFY_INFO info) {
  // The routine returns nothing, so it refuses by writing a failure into CreationStatus, which
  // ReportProcessCreate hands to its caller. Exits carry no info and are left alone.
  if (info != nullptr && Num(process) == 13) info->CreationStatus = STATUS_ACCESS_DENIED;
}

// Volatile keeps the store in each Numbered body, although its value is never read.
volatile std::size_t g_last = 0;

template <std::size_t N>
void Numbered(HANDLE, HANDLE, BOOLEAN) {
  g_last = N;  // a body of its own, so that no two share an address
}

template <std::size_t... I>
std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> Routines(std::index_sequence<I...>) {
  // Expands the index pack into one function pointer per index: 65 indices give &Numbered<0>
  // through &Numbered<64>, in that order.
  return {&Numbered<I>...};
}

TEST(ProcessNotify, RoutinesOfBothKindsHearCreationsAndExitsInRegistrationOrderUntilRemoved) {
  g_calls.clear();
  ASSERT_EQ(PsSetCreateProcessNotifyRoutineEx(&Extended, FALSE), STATUS_SUCCESS);
  ASSERT_EQ(PsSetCreateProcessNotifyRoutine(&Plain, FALSE), STATUS_SUCCESS);
  // A second registration of the same routine is refused and leaves the first in place, so the log
  // below has one plain entry per event, not two.
  EXPECT_EQ(PsSetCreateProcessNotifyRoutine(&Plain, FALSE), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(PsSetCreateProcessNotifyRoutine(nullptr, FALSE), STATUS_INVALID_PARAMETER);

  EXPECT_EQ(zvnt::ReportProcessCreate(Id(4), Id(100)), STATUS_SUCCESS);
  zvnt::ReportProcessExit(Id(4), Id(100));
  ASSERT_EQ(PsSetCreateProcessNotifyRoutineEx(&Extended, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(PsSetCreateProcessNotifyRoutineEx(&Extended, TRUE), STATUS_PROCEDURE_NOT_FOUND);
  // Only Plain is still registered, so process 200 appears once in the log. Process 300 is
  // reported after both removals and leaves no entry.
  zvnt::ReportProcessCreate(Id(4), Id(200));
  ASSERT_EQ(PsSetCreateProcessNotifyRoutine(&Plain, TRUE), STATUS_SUCCESS);
  zvnt::ReportProcessCreate(Id(4), Id(300));

  EXPECT_EQ(g_calls, (std::vector<std::string>{"ex 4>100 created", "plain 4>100 created", "ex 100 ended",
                                               "plain 4>100 ended", "plain 4>200 created"}));
}

TEST(ProcessNotify, AnExtendedRoutineCanRefuseACreation) {
  ASSERT_EQ(PsSetCreateProcessNotifyRoutineEx(&Refuse, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::ReportProcessCreate(Id(4), Id(12)), STATUS_SUCCESS);
  // The same routine lets process 12 through and refuses 13, so the status comes from this one
  // call and does not carry over from another.
  EXPECT_EQ(zvnt::ReportProcessCreate(Id(4), Id(13)), STATUS_ACCESS_DENIED);
  ASSERT_EQ(PsSetCreateProcessNotifyRoutineEx(&Refuse, TRUE), STATUS_SUCCESS);
}

TEST(ProcessNotify, AtMostSixtyFourRoutinesAndARemovalFreesRoom) {
  const auto routines = Routines(std::make_index_sequence<65>());
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(PsSetCreateProcessNotifyRoutine(routines[i], FALSE), STATUS_SUCCESS);
  // With 64 registered the table is full. The extended kind is refused as well, so both kinds
  // count against one limit.
  EXPECT_EQ(PsSetCreateProcessNotifyRoutine(routines[64], FALSE), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(PsSetCreateProcessNotifyRoutineEx(&Refuse, FALSE), STATUS_INVALID_PARAMETER);
  // Leaves 63 registered, so the routine refused before now fits and brings the count back to 64.
  ASSERT_EQ(PsSetCreateProcessNotifyRoutine(routines[10], TRUE), STATUS_SUCCESS);
  EXPECT_EQ(PsSetCreateProcessNotifyRoutine(routines[64], FALSE), STATUS_SUCCESS);
  // Registrations outlast a test, so each must be taken out again or the later tests would start
  // with a full table. Index 10 is already gone, and removing it again would fail.
  for (std::size_t i = 0; i < 65; ++i) {
    if (i != 10) {
      EXPECT_EQ(PsSetCreateProcessNotifyRoutine(routines[i], TRUE), STATUS_SUCCESS);
    }
  }
}

}  // namespace

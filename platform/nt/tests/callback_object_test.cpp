// Callback objects: opening the system's power-state object by name, registering and unregistering routines, and
// the sleep and resume announcements tests make through it.
#include "platform/nt/callback_object.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/nt/pool.h"

namespace {

struct Seen {
  std::vector<std::pair<ULONG_PTR, ULONG_PTR>> calls;
  // The context given at registration is the record itself, so it has to outlive that
  // registration; both arguments are kept as plain integers for comparison.
  static void Routine(PVOID context, PVOID argument1, PVOID argument2) {
    static_cast<Seen*>(context)->calls.emplace_back(reinterpret_cast<ULONG_PTR>(argument1),
                                                    reinterpret_cast<ULONG_PTR>(argument2));
  }
};

// The name and attributes live on this stack frame and serve only for the call; the caller owns
// the reference returned in `out` on success.
NTSTATUS Open(const char16_t* name, ULONG attributes, BOOLEAN create, BOOLEAN allowMultiple, PCALLBACK_OBJECT* out) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &text, attributes, nullptr, nullptr);
  return ExCreateCallback(out, &oa, create, allowMultiple);
}

TEST(CallbackObject, PowerStateObjectAnnouncesSleepAndResumeToEveryRegistrationUntilUnregistered) {
  zvnt::PoolSnapshot leaks;
  PCALLBACK_OBJECT object = nullptr;
  ASSERT_EQ(Open(u"\\callback\\powerstate", OBJ_CASE_INSENSITIVE, FALSE, TRUE, &object), STATUS_SUCCESS);
  Seen first, second;
  PVOID a = ExRegisterCallback(object, Seen::Routine, &first);
  PVOID b = ExRegisterCallback(object, Seen::Routine, &second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // Both routines are registered here, so each records the pair ending in 0.
  zvnt::AnnounceSleep();
  ExUnregisterCallback(a);
  // The first registration has just gone, so only the second records the pair ending in 1.
  zvnt::AnnounceResume();
  ExUnregisterCallback(b);
  // Nobody is registered any more; a call still delivered would show up as an extra pair in one of
  // the lists.
  zvnt::AnnounceSleep();
  ObDereferenceObject(object);

  using Calls = std::vector<std::pair<ULONG_PTR, ULONG_PTR>>;
  EXPECT_EQ(first.calls, (Calls{{PO_CB_SYSTEM_STATE_LOCK, 0}}));
  EXPECT_EQ(second.calls, (Calls{{PO_CB_SYSTEM_STATE_LOCK, 0}, {PO_CB_SYSTEM_STATE_LOCK, 1}}));
  EXPECT_EQ(leaks.Describe(), "");
}

TEST(CallbackObject, NamesAreFoundOnlyAsAskedAndCreatedOnlyWhenAsked) {
  PCALLBACK_OBJECT object = nullptr;
  // Differs only in case from the name that opens below, so without OBJ_CASE_INSENSITIVE it must
  // not match.
  EXPECT_EQ(Open(u"\\callback\\powerstate", 0, FALSE, TRUE, &object), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Open(u"\\Callback\\ZvNoSuchObject", OBJ_CASE_INSENSITIVE, FALSE, TRUE, &object),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // Neither failed open may have stored a pointer.
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(Open(u"\\Callback\\PowerState", 0, FALSE, TRUE, &object), STATUS_SUCCESS);
  ObDereferenceObject(object);
}

TEST(CallbackObject, ObjectForOneRoutineRefusesASecondAndFailedPoolGivesNoRegistration) {
  zvnt::PoolSnapshot leaks;
  PCALLBACK_OBJECT object = nullptr;
  // Without attributes the object has no name, and the last argument limits it to one registration
  // at a time.
  ASSERT_EQ(ExCreateCallback(&object, nullptr, TRUE, FALSE), STATUS_SUCCESS);
  Seen seen;
  PVOID one = ExRegisterCallback(object, Seen::Routine, &seen);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(ExRegisterCallback(object, Seen::Routine, &seen), nullptr);
  // This is the single call that `seen` should hold at the end: a refused registration that took
  // effect after all would make it two.
  ExNotifyCallback(object, reinterpret_cast<PVOID>(7), nullptr);
  ExUnregisterCallback(one);

  // The only registration is gone by now, so the refusal that follows comes from the failed
  // allocation and not from the limit of one.
  zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("CbRg"));
  EXPECT_EQ(ExRegisterCallback(object, Seen::Routine, &seen), nullptr);
  zvnt::ClearPoolFailure();
  ObDereferenceObject(object);
  EXPECT_EQ(seen.calls.size(), 1u);
  EXPECT_EQ(leaks.Describe(), "");
}

}  // namespace

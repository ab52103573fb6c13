// A ControlHandlers that records every call in order and answers with values a test sets.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/control_handlers.h"

namespace zv::test {

// Owns its text, because the views given to TraceText need not outlive the call.
struct TraceLine {
  ULONG Level;
  std::string Text;
  std::u16string Tail;
};

// Keeps no lock, so calls must come from one thread at a time. Plain getters leave no entry in
// calls, and neither do CopyStatImage, QueryUnmanagedMemory and QueryProcessImage, although those
// three do run onHandler.
class FakeControlHandlers : public ControlHandlers {
 public:
  // Calls in order, one word each ("SetCaching(1)", "PostBarrier(3000)", ...).
  std::vector<std::string> calls;
  std::vector<TraceLine> traces;

  // Answers.
  LONGLONG uptime = 0;
  // Both an answer and a result: SetCaching overwrites what the test put here.
  bool cachingOn = true;
  DioStat statImage{};
  ULONG idlePeriods = 0;
  std::u16string cacheFilePath = u"\\ZENVARO\\00000001.DAT";
  NTSTATUS journalStatus = STATUS_SUCCESS;
  ULONG journalCount = 0;
  NTSTATUS volumeInfoStatus = STATUS_SUCCESS;
  DioVolumeInfo volumeInfo{};
  MeasureReply measureReply{};
  // Answers each measurement command in place of the fixed reply when set.
  std::function<MeasureReply(ULONG command)> measure;
  bool hasUnmanagedChecker = false;
  DioUnmanagedMemory unmanaged{};
  ProcessImageResult processResult = ProcessImageResult::NoProcess;
  std::u16string processNativeName;
  NTSTATUS processQueryStatus = STATUS_SUCCESS;
  bool dosPathFound = true;
  std::u16string dosPath;

  // What the handlers were given.
  VolumeId lastVolumeId = NO_VOLUME_ID;
  ULONG lastCommand = 0;
  std::vector<ULONG> measureCommands;
  ULONG lastDurationMs = 0;
  ULONG lastFillLevel = 0;
  std::u16string preloadName;
  CallerIdentity preloadCaller{};

  // Fills the volume list in place of the fixed answer when set.
  std::function<void(DioVolumeList&)> volumeList;

  // Fills each journal reply in place of the fixed count when set.
  std::function<NTSTATUS(DioJornal&)> journal;

  // Runs inside the next handler call that reaches the fake (then cleared).
  std::function<void()> onHandler;

  void TraceText(ULONG level, std::string_view text, std::u16string_view tail) override {
    // Kept apart from calls, so tracing does not disturb the recorded order of commands.
    traces.push_back({level, std::string(text), std::u16string(tail)});
  }
  LONGLONG Uptime() override { return uptime; }

  void SetCaching(bool on) override {
    // The hook runs before the state changes and before the call is recorded, so it sees the old
    // cachingOn, and calls it makes itself come first in the list.
    Hook();
    cachingOn = on;
    calls.push_back(on ? "SetCaching(1)" : "SetCaching(0)");
  }
  bool IsCachingOn() override { return cachingOn; }
  void LoadAllCaches() override { calls.push_back("LoadAllCaches"); }
  void PostReleaseAll() override { calls.push_back("PostReleaseAll"); }
  void PostBarrier(ULONG timeoutMs) override { calls.push_back("PostBarrier(" + std::to_string(timeoutMs) + ")"); }
  void PostVerify() override { calls.push_back("PostVerify"); }
  void CopyStatImage(DioStat& image) override {
    Hook();
    std::memcpy(&image, &statImage, sizeof image);
  }
  ULONG IdlePeriods() override { return idlePeriods; }
  void SetPowerSave(bool on) override { calls.push_back(on ? "SetPowerSave(1)" : "SetPowerSave(0)"); }
  std::u16string_view CacheFilePath() override { return cacheFilePath; }

  NTSTATUS CollectJournal(DioJornal& reply) override {
    Hook();
    calls.push_back("CollectJournal");
    // The function's own status is returned and journalStatus is ignored. Without it the count is
    // filled in even when journalStatus is a failure.
    if (journal) return journal(reply);
    reply.Count = journalCount;
    return journalStatus;
  }

  void SetTraceLevel(ULONG level) override { calls.push_back("SetTraceLevel(" + std::to_string(level) + ")"); }
  void SetKeepTimeout(ULONG units) override { calls.push_back("SetKeepTimeout(" + std::to_string(units) + ")"); }

  void ToggleVolume(VolumeId id) override {
    Hook();
    // Shared by the handlers that take a volume id, so it shows the latest of them whichever that
    // was.
    lastVolumeId = id;
    calls.push_back("ToggleVolume");
  }
  void FillVolumeList(DioVolumeList& list) override {
    Hook();
    calls.push_back("FillVolumeList");
    if (volumeList) volumeList(list);
    else list.VolumeMask = 0x5;
  }
  NTSTATUS GetVolumeInformation(VolumeId id, DioVolumeInfo& reply) override {
    Hook();
    lastVolumeId = id;
    calls.push_back("GetVolumeInformation");
    // A failing status leaves the reply as the caller passed it.
    if (NT_SUCCESS(volumeInfoStatus)) std::memcpy(&reply, &volumeInfo, sizeof reply);
    return volumeInfoStatus;
  }
  void SetFillLevel(VolumeId id, ULONG fillLevel) override {
    Hook();
    lastVolumeId = id;
    lastFillLevel = fillLevel;
    calls.push_back("SetFillLevel");
  }
  MeasureReply MeasureCommand(VolumeId id, ULONG command, ULONG durationMs) override {
    Hook();
    lastVolumeId = id;
    lastCommand = command;
    lastDurationMs = durationMs;
    calls.push_back("MeasureCommand");
    // lastCommand keeps just the newest command, while this list keeps the whole sequence for
    // tests that run several.
    measureCommands.push_back(command);
    return measure ? measure(command) : measureReply;
  }
  bool NativeToDosPath(std::u16string_view, WCHAR (&out)[DIO_PATH_CHARS]) override {
    if (!dosPathFound) return false;
    // The native path is ignored. copy adds no terminator and at most DIO_PATH_CHARS - 1
    // characters are written, so the text ends properly when the caller passes a zeroed buffer.
    std::u16string_view(dosPath).copy(out, DIO_PATH_CHARS - 1);
    return true;
  }

  bool QueryUnmanagedMemory(DioUnmanagedMemory& reply) override {
    Hook();
    // False leaves the reply untouched, standing for a driver that has no checker.
    if (!hasUnmanagedChecker) return false;
    reply = unmanaged;
    return true;
  }

  ProcessImageResult QueryProcessImage(ULONG, WCHAR (&nativeName)[DIO_PATH_CHARS], NTSTATUS& status) override {
    Hook();
    // Name and status are filled in whatever the result is, so a test can pair a failure with
    // leftover data. Here too the caller's zeroed buffer ends the text.
    std::u16string_view(processNativeName).copy(nativeName, DIO_PATH_CHARS - 1);
    status = processQueryStatus;
    return processResult;
  }

  void PreloadFile(std::u16string_view ntName, const CallerIdentity& caller) override {
    Hook();
    preloadName = std::u16string(ntName);
    preloadCaller = caller;
    calls.push_back("PreloadFile");
  }

  // Compares whole entries, arguments included: after SetCaching(true), "SetCaching(1)" counts 1
  // and "SetCaching" counts 0.
  int CountCalls(const std::string& name) const {
    int n = 0;
    for (const std::string& c : calls) n += c == name;
    return n;
  }

 private:
  void Hook() {
    if (onHandler) {
      // Taken out before it runs, so a handler called from inside the hook does not start it
      // again. The hook may also set a new onHandler for the call after this one.
      auto hook = std::move(onHandler);
      // A moved-from std::function may still hold something, so it is cleared explicitly.
      onHandler = nullptr;
      hook();
    }
  }
};

}  // namespace zv::test

/*
 * Calls RunControlPanel in the test process with one command line after another and checks what it
 * did through the ports handed to it, the settings store, the named instance events and its return
 * value. The fixture keeps one set of ports for a whole test, so a scripted main window decides
 * when the loop ends, and its hook looks at the state while the start is still running. Other
 * instances are played by holding the named event they would hold, by a second thread or by a
 * nested call. The erase functions are tested last, directly against files under a private root.
 */
#include "controlpanel/program_start.h"

#include "common/handle_holder.h"
#include "common/language_packs.h"
#include "common/settings_store.h"
#include "controlpanel/crash_exit.h"
#include "controlpanel/erase_data.h"
#include "controlpanel/instance_events.h"
#include "controlpanel/tests/volume_list_fixture.h"
#include "platform/base/utf.h"
#include "platform/win32/module_api.h"
#include "platform/win32/sync_api.h"
#include "service/crash_report.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"
#include "testsupport/program_stand_in.h"
#include "ui/testsupport/recording_messages.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using zv::HandleHolder;

// The state at one call of RunMainWindow. The folder and the setting are read on entry, so they
// show what was in place before the window was made, not what the start left behind.
struct WindowRun {
  bool startHidden;
  std::u16string languageFolder;
  std::u16string installLang;
};

// The main window: records how it was made and ends its loop with the scripted codes.
class ScriptedMainWindow : public zv::MainWindowRunner {
 public:
  // Takes one code from the front of the queue per call. An empty queue gives kMainLoopExit, so a
  // test that scripts nothing still ends after one window, and an unexpected extra window shows up
  // as an extra entry in runs.
  int RunMainWindow(bool startHidden, HANDLE singleInstanceEvent) override {
    runs.push_back({startHidden, zv::CurrentLanguageFolder(),
                    zv::CSettingsStore::CurrentUser().GetString(u"Settings", u"InstallLang", u"")});
    event = singleInstanceEvent;
    // Runs inside RunControlPanel's call, after the snapshot is taken, so a test can probe events
    // that exist only while the start is running.
    if (during) during();
    if (codes.empty()) return zv::kMainLoopExit;
    const int code = codes.front();
    codes.pop_front();
    return code;
  }

  std::deque<int> codes;
  std::function<void()> during;
  std::vector<WindowRun> runs;
  HANDLE event = nullptr;
};

class CountingCaching : public zv::CachingSwitch {
 public:
  void Stop() override { ++stops; }
  void Resume() override { ++resumes; }
  int stops = 0, resumes = 0;
};

// A private root and program folder, the language state reset, and ports that count what they are asked.
class ProgramStart : public ::testing::Test {
 protected:
  ProgramStart() { ResetLanguage(); }
  ~ProgramStart() override { ResetLanguage(); }

  // The language folder and the resource instance belong to the process, so a language loaded by
  // one test would carry over into the next. The exchange returns the former instance, which is
  // freed only if it is a loaded module: the program's own handle from GetModuleHandleW carries no
  // reference to give back.
  static void ResetLanguage() {
    zv::SetCurrentLanguageFolder(u"");
    const HINSTANCE previous = zv::ExchangeResourceInstance(GetModuleHandleW(nullptr));
    if (previous != GetModuleHandleW(nullptr)) FreeLibrary(previous);
  }

  void AddPack(const std::string& folder, const std::string& english) {
    program.WriteFile("lang/" + folder + "/info.ini", "[Language]\nText=" + english + "\nEnglishName=" + english + "\n");
    program.WriteFile("lang/" + folder + "/zenvarorc.dll", "ZVRES 1\nstring 128 " + english + "\n");
  }
  // The mixed separators are deliberate: the tests compare this text exactly with
  // CurrentLanguageFolder, which has a slash before "lang" and a backslash after it.
  std::u16string PackFolder(const std::string& folder) const {
    return zv::Utf8ToUtf16(program.folder() + "/lang\\" + folder);
  }

  // The counters behind the ports are not reset here, so they add up over all calls in a test,
  // nested ones included.
  int Run(std::u16string_view commandLine) { return zv::RunControlPanel(commandLine, ports); }

  // Members are built in this order and destroyed in reverse, so the private root is there before
  // the others and outlasts them.
  zvtest::PrivateRoot root;
  zvtest::ProgramStandIn program{"ZVRES 1\nstring 128 Zenvaro : Control Panel\n"};
  ScriptedMainWindow window;
  zvtest::RecordingMessages messages;
  CountingCaching caching;
  int updateChecks = 0, rebootPrompts = 0, loopsWithoutWindow = 0, erasures = 0, shortcutScans = 0;
  DWORD installResult = 0;
  std::function<void()> duringPrompt, duringLoopWithoutWindow;
  // Declared after the objects it refers to, so they are destroyed later than the ports that use
  // them.
  zv::ProgramStartPorts ports{
      .MainWindow = window,
      .Messages = messages,
      .StartUpdateCheck = [this] { ++updateChecks; },
      .ShowRebootPrompt =
          [this] {
            ++rebootPrompts;
            if (duringPrompt) duringPrompt();
          },
      .RunLoopWithoutWindow =
          [this] {
            ++loopsWithoutWindow;
            if (duringLoopWithoutWindow) duringLoopWithoutWindow();
            return 0;
          },
      .Caching = caching,
      .EraseData = [this] { ++erasures; },
      .InstallDriver = [this] { return installResult; },
      .StartShortcutScan = [this] { ++shortcutScans; },
  };
};

// The temporary holder lets go of the handle at the end of the expression. A named event lives as
// long as any handle to it is open, so a probe that kept its handle would itself make later checks
// succeed.
bool Exists(const char16_t* name) { return HandleHolder().Set(zv::OpenInstanceEvent(name)) != nullptr; }

TEST_F(ProgramStart, FirstStartRunsTheWindowHiddenUnlessShownAndHoldsTheInstanceEvent) {
  // The switch must be the whole command line, in either case of letters: "-showwindow x" is not
  // recognised and starts hidden, just as an empty line does.
  const struct {
    const char16_t* commandLine;
    bool hidden;
  } cases[] = {{u"", true}, {u"-showwindow", false}, {u"-SHOWWINDOW", false}, {u"-showwindow x", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hidden);
    window.runs.clear();
    bool heldWhileRunning = false;
    window.during = [&] { heldWhileRunning = Exists(zv::kSingleInstanceEvent); };
    EXPECT_EQ(Run(c.commandLine), zv::kMainLoopExit);
    ASSERT_EQ(window.runs.size(), 1u);
    EXPECT_EQ(window.runs[0].startHidden, c.hidden);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_NE(window.event, nullptr);
    EXPECT_FALSE(Exists(zv::kSingleInstanceEvent));  // gone with the instance
  }
  // One scan for each of the four starts; the loop clears the window's runs but not this counter.
  EXPECT_EQ(shortcutScans, 4);
  EXPECT_EQ(caching.stops, 0);
}

TEST_F(ProgramStart, ALanguageChoiceMakesTheWindowAgainShownInThatLanguage) {
  AddPack("German", "German");
  zv::CSettingsStore::CurrentUser().SetString(u"Settings", u"InstallLang", u"Klingon");  // no such pack
  zv::CSettingsStore::CurrentUser().SetDword(u"Settings", u"Autoupdate", 1);
  // A code from kMainLoopFirstLanguage on is an index into the language list: 0 is the built-in
  // English and 1 the only pack. So the first window ends by choosing German, the second by
  // choosing English, and the third ends the loop, which makes three runs.
  window.codes = {zv::kMainLoopFirstLanguage + 1, zv::kMainLoopFirstLanguage, zv::kMainLoopExit};
  EXPECT_EQ(Run(u""), zv::kMainLoopExit);
  ASSERT_EQ(window.runs.size(), 3u);
  // An unknown InstallLang gives the built-in English, and says so.
  EXPECT_TRUE(window.runs[0].startHidden);
  EXPECT_EQ(window.runs[0].languageFolder, u"");
  EXPECT_EQ(window.runs[0].installLang, u"English");
  EXPECT_FALSE(window.runs[1].startHidden);
  EXPECT_EQ(window.runs[1].languageFolder, PackFolder("German"));
  EXPECT_EQ(window.runs[1].installLang, u"German");
  EXPECT_FALSE(window.runs[2].startHidden);
  EXPECT_EQ(window.runs[2].languageFolder, u"");
  EXPECT_EQ(window.runs[2].installLang, u"English");
  EXPECT_EQ(updateChecks, 3);  // the choice is read at every creation
}

TEST_F(ProgramStart, TheStoredLanguageIsUsedAtStartAndCodesOutsideTheListEndTheLoop) {
  AddPack("German", "German");
  zv::CSettingsStore::CurrentUser().SetString(u"Settings", u"InstallLang", u"German");
  // With one pack the valid indexes are 0 and 1, so kMainLoopFirstLanguage + 2 is the first code
  // past the list. Such codes are handed back as the result instead of making another window.
  for (const int code : {zv::kMainLoopQuit, zv::kMainLoopExit, zv::kMainLoopFirstLanguage + 2, 98, -1}) {
    SCOPED_TRACE(code);
    window.runs.clear();
    window.codes = {code};
    EXPECT_EQ(Run(u""), code);
    ASSERT_EQ(window.runs.size(), 1u);
    EXPECT_EQ(window.runs[0].languageFolder, PackFolder("German"));
  }
  window.runs.clear();
  // This code makes the window again without choosing a language: German stays, but the second
  // window is shown although the start was hidden.
  window.codes = {zv::kMainLoopAgain, zv::kMainLoopExit};
  EXPECT_EQ(Run(u""), zv::kMainLoopExit);
  ASSERT_EQ(window.runs.size(), 2u);
  EXPECT_FALSE(window.runs[1].startHidden);
  EXPECT_EQ(window.runs[1].languageFolder, PackFolder("German"));
}

TEST_F(ProgramStart, AutoupdateIsAskedTheStartAfterTheFirst) {
  window.codes = {zv::kMainLoopExit};
  Run(u"");
  EXPECT_TRUE(messages.shown.empty());
  // The first start asks nothing and only stores this value. The second start finds it, shows one
  // message, and the answer Yes leads to the update check within that same start.
  EXPECT_EQ(zv::CSettingsStore::CurrentUser().GetDword(u"Settings", u"Autoupdate", 0), 3u);
  messages.yesNoAnswer = zv::ui::MessageAnswer::Yes;
  Run(u"");
  EXPECT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(updateChecks, 1);
}

TEST_F(ProgramStart, ALaterStartSignalsTheRunningInstanceAndEnds) {
  HandleHolder running;
  // Holding the event under this name is all it takes for a start to believe that another instance
  // is running.
  running.Set(zv::CreateInstanceEvent(zv::kSingleInstanceEvent));
  for (const char16_t* commandLine : {u"", u"-showwindow", u"-checkreboot"}) {
    EXPECT_EQ(Run(commandLine), 0);
    // A timeout of 0 only tests the event: it must already be signalled when Run returns. Taking
    // the request afterwards leaves nothing over for the next command line.
    EXPECT_EQ(WaitForSingleObject(running.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(zv::AnswerInstanceSignal(), zv::InstanceRequest::ShowWindow);
  }
  EXPECT_TRUE(window.runs.empty());
  EXPECT_EQ(shortcutScans, 0);
  EXPECT_EQ(loopsWithoutWindow, 0);
  EXPECT_FALSE(Exists(zv::kCheckRebootEvent));  // the "-checkreboot" start took its event with it
  EXPECT_EQ(caching.stops, 0);
}

TEST_F(ProgramStart, QuitStopsCachingAndEndsTheRunningInstanceOnceItConfirms) {
  HandleHolder running;
  running.Set(zv::CreateInstanceEvent(zv::kSingleInstanceEvent));
  // The running instance's side: it sees the signal and confirms that it ends.
  auto instance = std::async(std::launch::async, [&] {
    // If no signal comes, the task returns the wrong request on purpose, so the comparison with
    // Quit fails instead of the test hanging.
    if (WaitForSingleObject(running.Get(), 60000) != WAIT_OBJECT_0) return zv::InstanceRequest::ShowWindow;
    return zv::AnswerInstanceSignal();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(u"-QUIT"), 0);
  EXPECT_EQ(instance.get(), zv::InstanceRequest::Quit);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(caching.stops, 1);
  EXPECT_FALSE(Exists(zv::kCloseInstanceEvent));  // only while the quitting start waits
  EXPECT_TRUE(window.runs.empty());
}

TEST_F(ProgramStart, QuitWithoutARunningInstanceStopsCachingAndEnds) {
  // Caching is stopped even though there is no instance to end, and the start leaves no instance
  // event of its own.
  EXPECT_EQ(Run(u"-quit"), 0);
  EXPECT_EQ(caching.stops, 1);
  EXPECT_TRUE(window.runs.empty());
  EXPECT_EQ(shortcutScans, 0);
  EXPECT_FALSE(Exists(zv::kSingleInstanceEvent));
}

TEST_F(ProgramStart, WhileARebootIsPendingAStartShowsThePromptOnceAtATime) {
  HandleHolder pending;
  pending.Set(zv::CreateInstanceEvent(zv::kCheckRebootEvent));
  AddPack("German", "German");
  zv::CSettingsStore::CurrentUser().SetString(u"Settings", u"InstallLang", u"German");
  // Starts at -1 so that a nested start that never ran cannot pass for one that returned 0.
  int nestedResult = -1;
  std::u16string folderDuringPrompt;
  // The nested start goes through the same ports. If it showed the prompt too, it would enter this
  // function again, so it has to notice the open prompt and return.
  duringPrompt = [&] {
    folderDuringPrompt = zv::CurrentLanguageFolder();
    nestedResult = Run(u"");  // a second start while the prompt is open
  };
  EXPECT_EQ(Run(u""), 0);
  EXPECT_EQ(rebootPrompts, 1);
  EXPECT_EQ(nestedResult, 0);
  EXPECT_EQ(folderDuringPrompt, PackFolder("German"));
  EXPECT_FALSE(Exists(zv::kRebootPromptOpenEvent));
  EXPECT_TRUE(window.runs.empty());
  // "-quit" is not held up by the pending reboot.
  EXPECT_EQ(Run(u"-quit"), 0);
  EXPECT_EQ(rebootPrompts, 1);
  EXPECT_EQ(caching.stops, 1);
}

TEST_F(ProgramStart, CheckRebootHoldsItsEventsWithoutAWindow) {
  bool pendingHeld = false, instanceHeld = false;
  // The events have to be probed from inside the loop, since they are held only while it runs.
  duringLoopWithoutWindow = [&] {
    pendingHeld = Exists(zv::kCheckRebootEvent);
    instanceHeld = Exists(zv::kSingleInstanceEvent);
  };
  EXPECT_EQ(Run(u"-checkreboot"), 0);
  EXPECT_EQ(loopsWithoutWindow, 1);
  EXPECT_TRUE(pendingHeld);
  EXPECT_TRUE(instanceHeld);
  EXPECT_TRUE(window.runs.empty());
}

TEST_F(ProgramStart, EraseDataAndInstallDriverDoOnlyThat) {
  EXPECT_EQ(Run(u"-erasedata"), 0);
  EXPECT_EQ(erasures, 1);
  // A nonzero result shows that the installer's error code becomes the exit code unchanged.
  installResult = ERROR_SERVICE_EXISTS;
  EXPECT_EQ(Run(u"-installdriver"), static_cast<int>(ERROR_SERVICE_EXISTS));
  EXPECT_TRUE(window.runs.empty());
  EXPECT_EQ(caching.stops, 0);
  EXPECT_FALSE(Exists(zv::kSingleInstanceEvent));
}

TEST_F(ProgramStart, ACrashOfTheWindowEndsTheProcessWithAFailureAndAReport) {
  window.during = [] { ::raise(SIGSEGV); };
  // The crash ends the process it happens in, so the start runs in a child. The hook is set
  // beforehand so that the child has it, and the exit code tells the signal by its offset from
  // kCrashExitCode.
  zvtest::ChildProcess child([this] { return Run(u""); });
  EXPECT_EQ(child.Wait(), zv::kCrashExitCode + SIGSEGV);
  EXPECT_TRUE(std::filesystem::exists(zv::CCrashReportWriter::Folder() + "/ZenvaroCP_000.dmp"));
}

TEST(EraseDataFolder, DeletesTheFilesInTheFolderAndTheFolderWhenEmpty) {
  zvtest::PrivateRoot root;
  const std::string folder = root.path() + "/var/lib/zenvaro";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/settings.ini") << "x";
  std::ofstream(folder + "/filestat.dat") << "x";
  zv::EraseDataFolder();
  EXPECT_FALSE(std::filesystem::exists(folder));

  // The first erasure removed the folder, so it is made again, now with a subfolder. Only files
  // directly inside are deleted; the subfolder stays with its report and keeps the folder from
  // being empty.
  std::filesystem::create_directories(folder + "/crash");
  std::ofstream(folder + "/crash/ZenvaroCP_000.dmp") << "x";
  std::ofstream(folder + "/exclude.ini") << "x";
  zv::EraseDataFolder();
  EXPECT_FALSE(std::filesystem::exists(folder + "/exclude.ini"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/crash/ZenvaroCP_000.dmp"));
}

}  // namespace

namespace {

// A suite name of its own, distinct from EraseCacheData below, because GoogleTest does not allow
// TEST and TEST_F to share one suite name.
class EraseCacheDataTest : public zvtest::VolumeListTest {};

// Every listed volume loses its cache file and the emptied folder; a volume the driver does not list keeps its.
TEST_F(EraseCacheDataTest, DeletesTheCacheFileOfEveryListedVolume) {
  const std::string listed = peer.Root().AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  const std::string alsoListed = peer.Root().AddVolume(u"\\Device\\HarddiskVolume2", u'D');
  const std::string unlisted = peer.Root().AddVolume(u"\\Device\\HarddiskVolume3", u'E');
  for (const std::string& volume : {listed, alsoListed, unlisted}) {
    std::filesystem::create_directories(volume + "/ZENVARO");
    std::ofstream(volume + "/ZENVARO/00000001.DAT") << "cache";
  }
  // A foreign file beside the cache file: the erasure must leave it alone, and therefore the
  // folder too.
  std::ofstream(alsoListed + "/ZENVARO/notes.txt") << "kept";
  zv::DioVolumeList list{};
  // The question mark stands for the drive letter, so one path serves all volumes: for C it means
  // C:\ZENVARO\00000001.DAT.
  zvtest::PutCachePath(list, u"?:\\ZENVARO\\00000001.DAT");
  zvtest::PutSlot(list, {0, u"\\Device\\HarddiskVolume1", u'C', u"", 1});
  zvtest::PutSlot(list, {3, u"\\Device\\HarddiskVolume2", u'D', u"", 2});
  Serve(list);

  zv::EraseCacheData();

  EXPECT_FALSE(std::filesystem::exists(listed + "/ZENVARO"));
  EXPECT_FALSE(std::filesystem::exists(alsoListed + "/ZENVARO/00000001.DAT"));
  EXPECT_TRUE(std::filesystem::exists(alsoListed + "/ZENVARO/notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(unlisted + "/ZENVARO/00000001.DAT"));
}

TEST(EraseCacheData, WithoutTheDriverNothingIsDeleted) {
  // The driver link is shared by the whole process. It is reset first so that a link from an
  // earlier test does not answer here, and again at the end for the tests that follow.
  zv::ResetDriverLinkForTests();
  zvtest::PrivateRoot root;
  const std::string volume = root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  std::filesystem::create_directories(volume + "/ZENVARO");
  std::ofstream(volume + "/ZENVARO/00000001.DAT") << "cache";
  zv::EraseCacheData();
  EXPECT_TRUE(std::filesystem::exists(volume + "/ZENVARO/00000001.DAT"));
  zv::ResetDriverLinkForTests();
}

}  // namespace

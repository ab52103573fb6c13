// The service framework without the service manager: the command line, console mode with its control keys,
// the crash filter around RunService, and events with their message texts.
#include "platform/base/utf.h"
#include "platform/win32/command_line_words.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/error_text.h"
#include "platform/win32/nt_service.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zvtest;
using Action = CNTServiceCommandLineInfo::Action;

namespace {

// Builds an argv as main would get it. The pointers borrow from the by-value words, which live
// until the return, and there is no null entry at the end, so the count alone bounds the list.
CNTServiceCommandLineInfo Parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  CNTServiceCommandLineInfo info;
  info.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  return info;
}

TEST(ServiceCommandLine, EveryActionWithDashOrSlash) {
  // The words mix dashes, slashes and upper and lower case, since none of these may change the
  // action.
  const struct {
    const char* word;
    Action action;
  } cases[] = {
      {"-install", Action::Install},   {"/install", Action::Install},     {"-uninstall", Action::Uninstall},
      {"/remove", Action::Uninstall},  {"-start", Action::Start},         {"/pause", Action::Pause},
      {"-continue", Action::Continue}, {"/stop", Action::Stop},          {"-help", Action::ShowHelp},
      {"/?", Action::ShowHelp},        {"-?", Action::ShowHelp},         {"-debug", Action::RunInConsole},
      {"/app", Action::RunInConsole},  {"-Application", Action::RunInConsole}, {"/CONSOLE", Action::RunInConsole},
  };
  for (const auto& c : cases) {
    const CNTServiceCommandLineInfo info = Parse({"prog", c.word});
    EXPECT_EQ(info.m_action, c.action) << c.word;
    // The action switch is consumed, which leaves the program's name as the only argument.
    EXPECT_EQ(info.m_arguments, std::vector<std::u16string>{u"prog"}) << c.word;
  }
  EXPECT_EQ(Parse({"prog"}).m_action, Action::RunAsService);
  EXPECT_EQ(Parse({"prog", "-install", "-start"}).m_action, Action::Start);  // the last one wins
}

TEST(ServiceCommandLine, ValueSwitchesFlagsAndWhatRunServiceKeeps) {
  // A value is everything behind the colon of one word, spaces and quotes included; the -z inside
  // -SCL is therefore text and not a switch. "/T:soon" is no number: it leaves the timeout at the
  // 2500 set before and is kept as an unknown switch.
  const CNTServiceCommandLineInfo info =
      Parse({"prog", "first", "-auto", "/SILENT", "-SN:Name", "-sdn:Display Name", "/SD:About it",
             "-SCL:\"/x y\" -z", "-U:user", "-P:pw", "-T:2500", "-console", "-unknown", "/T:soon", "last"});
  EXPECT_EQ(info.m_action, Action::RunInConsole);
  EXPECT_TRUE(info.m_autoStart);
  EXPECT_TRUE(info.m_silent);
  EXPECT_EQ(info.m_serviceName, u"Name");
  EXPECT_EQ(info.m_displayName, u"Display Name");
  EXPECT_EQ(info.m_description, u"About it");
  EXPECT_EQ(info.m_serviceCommandLine, u"\"/x y\" -z");
  EXPECT_EQ(info.m_userName, u"user");
  EXPECT_EQ(info.m_password, u"pw");
  EXPECT_EQ(info.m_timeout, 2500u);
  // The console switch and the framework's switches are gone; unknown switches and plain words stay in order.
  EXPECT_EQ(info.m_arguments, (std::vector<std::u16string>{u"prog", u"first", u"-unknown", u"/T:soon", u"last"}));
}

TEST(ServiceCommandLine, WordsSplitAndQuoteAsTheSystemDoes) {
  // Backslashes count only in front of a quote. Two of them and a quote give one backslash and
  // open a quoted part, so a\\"b c" is the single word a\b c. One backslash makes the quote a
  // plain character, so a\"b c still splits at the space. A pair of quotes with nothing between
  // them is an empty word.
  const struct {
    std::u16string line;
    std::vector<std::u16string> words;
  } cases[] = {
      {u"  a\tb  ", {u"a", u"b"}},
      {u"\"/opt/my prog\" -x", {u"/opt/my prog", u"-x"}},
      {u"a\\\\\"b c\" d", {u"a\\b c", u"d"}},
      {u"a\\\"b c", {u"a\"b", u"c"}},
      {u"a\\b \"\"", {u"a\\b", u""}},
  };
  for (const auto& c : cases) EXPECT_EQ(zv::win32::SplitCommandLine(c.line), c.words);
  // Quoting and splitting have to cancel out. The hard cases are the empty word, which needs
  // quotes to exist at all, and a backslash at the end, which must not turn a closing quote into
  // text.
  for (const std::u16string word : {u"plain", u"two words", u"quote\"in", u"tail\\", u"", u"\\\"\\"}) {
    EXPECT_EQ(zv::win32::SplitCommandLine(zv::win32::QuoteCommandLineWord(word)),
              std::vector<std::u16string>{word});
  }
}

// A service that tells what happened to it through its exit code, for runs in a forked child.
class ConsoleService : public CNTService {
 public:
  // Selects how RunService ends; the value is fixed at construction, before the run starts.
  enum class Behaviour { StopOnCtrlC, Segfault, Abort, SegfaultOnOtherThread, Throw, Terminate };
  explicit ConsoleService(Behaviour behaviour)
      : CNTService(u"ZvConsole", u"Console", SERVICE_ACCEPT_STOP, u""), m_behaviour(behaviour) {}

  void RunService(DWORD argc, LPWSTR* argv) override {
    // Copied before the switch, so that the arguments are on record however the run ends.
    for (DWORD i = 0; i < argc; ++i) m_arguments.push_back(argv[i]);
    switch (m_behaviour) {
      // SIGINT sent to the own process stands for Ctrl-C in a terminal.
      case Behaviour::StopOnCtrlC:
        ::kill(::getpid(), SIGINT);
        // Gives the stop request at least ten seconds in steps of a millisecond. Without one the
        // loop ends anyway, m_stop stays 0 and the verdict can report it instead of hanging.
        for (int i = 0; i < 10000 && m_stop == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
      case Behaviour::Segfault:
        ::raise(SIGSEGV);
        return;
      case Behaviour::Abort:
        std::abort();
      case Behaviour::SegfaultOnOtherThread:
        // raise signals the calling thread, so the fault hits the new thread and not the one in
        // RunService.
        std::thread([] { ::raise(SIGSEGV); }).join();
        return;
      case Behaviour::Throw:
        throw std::runtime_error("lost");
      case Behaviour::Terminate:
        throw CNTServiceTerminateException(7);
    }
  }
  void RequestStop() override { m_stop = 1; }
  void OnUnhandledException(DWORD code) override { m_crashCode = code; }

  Behaviour m_behaviour;
  std::vector<std::u16string> m_arguments;
  // Atomic because the request may arrive on another thread while RunService polls it.
  std::atomic<int> m_stop{0};
  // Stays 0 as long as the crash hook has not been called, which is how a verdict tells an orderly
  // end from a crash.
  DWORD m_crashCode = 0;
};

// Runs the service in console mode in a child; the child's exit code is what `verdict` makes of the run.
int RunInChild(ConsoleService::Behaviour behaviour, int (*verdict)(ConsoleService&, DWORD)) {
  PrivateRoot root;  // a console run holds the service's pid file there
  // The service is built and run inside the child, so a fatal signal or a changed signal handler
  // does not touch the test process. The verdict has to be a lambda without captures to fit the
  // function pointer.
  ChildProcess child([behaviour, verdict] {
    ConsoleService service(behaviour);
    const DWORD result = service.ProcessShellCommand(Parse({"prog", "a", "-console", "b"}));
    return verdict(service, result);
  });
  return child.Wait(std::chrono::seconds(60));
}

TEST(ServiceConsoleMode, CtrlCStopsTheServiceAndTheConsoleSwitchIsGone) {
  EXPECT_EQ(RunInChild(ConsoleService::Behaviour::StopOnCtrlC,
                       [](ConsoleService& service, DWORD result) {
                         // The codes 10 and 11 tell which check failed; otherwise the result of
                         // the run itself becomes the exit code, and 0 is expected.
                         if (service.m_stop != 1) return 10;
                         if (service.m_arguments != std::vector<std::u16string>{u"prog", u"a", u"b"}) return 11;
                         return static_cast<int>(result);
                       }),
            0);
}

// After a fatal signal the filter has run and the process has ended with 0: the verdict never runs.
TEST(ServiceConsoleMode, FatalSignalsOnTheServiceThreadRunTheCrashFilter) {
  PrivateRoot root;
  for (const auto behaviour : {ConsoleService::Behaviour::Segfault, ConsoleService::Behaviour::Abort}) {
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    // The process ends inside ProcessShellCommand, so nothing can be returned from the run. The
    // crash code travels through a pipe instead.
    ChildProcess child([behaviour, &pipes] {
      struct Reporting : ConsoleService {
        using ConsoleService::ConsoleService;
        int fd = -1;
        void OnUnhandledException(DWORD code) override {
          // One byte is enough for the signal numbers compared below, and write is a call that
          // POSIX allows inside a signal handler.
          const unsigned char byte = static_cast<unsigned char>(code);
          (void)!::write(fd, &byte, 1);
        }
      } service(behaviour);
      service.fd = pipes[1];
      service.ProcessShellCommand(Parse({"prog", "-console"}));
      // Reached only if ProcessShellCommand returns, so an exit code of 0 shows that the process
      // ended before this.
      return 99;
    });
    ::close(pipes[1]);
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0);
    unsigned char code = 0;
    // The parent has closed its write end, so if the ended child wrote nothing, this read returns
    // 0 and fails the check instead of blocking.
    EXPECT_EQ(::read(pipes[0], &code, 1), 1);
    EXPECT_EQ(code, behaviour == ConsoleService::Behaviour::Segfault ? SIGSEGV : SIGABRT);
    ::close(pipes[0]);
  }
}

TEST(ServiceConsoleMode, AFatalSignalOnAnotherThreadKeepsItsDefaultAction) {
  // The verdict would give 0. The expected -1 stands for a child that a signal ended, so neither
  // the filter nor the verdict had its say.
  EXPECT_EQ(RunInChild(ConsoleService::Behaviour::SegfaultOnOtherThread, [](ConsoleService&, DWORD) { return 0; }),
            -1);
}

TEST(ServiceConsoleMode, ExceptionsLeavingRunService) {
  EXPECT_EQ(RunInChild(ConsoleService::Behaviour::Throw,
                       [](ConsoleService& service, DWORD result) {
                         // An ordinary exception reaches the crash hook with its own code, but the
                         // process lives on: ProcessShellCommand returns 0 and the verdict runs.
                         return service.m_crashCode == kCppExceptionCode && result == 0 ? 0 : 1;
                       }),
            0);
  EXPECT_EQ(RunInChild(ConsoleService::Behaviour::Terminate,
                       [](ConsoleService& service, DWORD result) {
                         // The terminate exception is an orderly end. The hook is not called, and
                         // the 7 it carries comes back as the result and then as the child's exit
                         // code.
                         return service.m_crashCode == 0 ? static_cast<int>(result) : 1;
                       }),
            7);
}

TEST(ServiceShell, HelpCallsShowUsage) {
  // Counts the calls, because the result of 0 alone would not show that the usage text was asked
  // for.
  struct Usage : ConsoleService {
    Usage() : ConsoleService(Behaviour::Throw) {}
    void ShowUsage() override { ++shown; }
    int shown = 0;
  } service;
  EXPECT_EQ(service.ProcessShellCommand(Parse({"prog", "/?"})), 0u);
  EXPECT_EQ(service.ProcessShellCommand(Parse({"prog", "-HELP"})), 0u);
  EXPECT_EQ(service.shown, 2);
}

// The second text packs the special cases together: a doubled percent sign, %1 directly followed
// by %10, and a single percent sign at the end.
constexpr EventMessage kTable[] = {
    {0x40000001, EVENTLOG_INFORMATION_TYPE, u"\"%1\" started, %2 of %3.\r\n"},
    {0xC0000002, EVENTLOG_ERROR_TYPE, u"100%% sure %1%10 %"},
};

TEST(ServiceEvents, TextsFromTheMessageTable) {
  using zv::win32::FormatEventMessage;
  EXPECT_EQ(FormatEventMessage(kTable, 0x40000001, {u"Svc", u"one", u"two"}), u"\"Svc\" started, one of two.\r\n");
  // A missing string leaves its insertion as it stands; %10 is the tenth, not the first and a zero.
  EXPECT_EQ(FormatEventMessage(kTable, 0x40000001, {u"Svc"}), u"\"Svc\" started, %2 of %3.\r\n");
  // With one string, %% becomes a single sign and %1 becomes x, while %10 and the last percent
  // sign stay as they are.
  EXPECT_EQ(FormatEventMessage(kTable, 0xC0000002, {u"x"}), u"100% sure x%10 %");
  // An id that is not in the table gives no text at all, which differs from an empty one.
  EXPECT_EQ(FormatEventMessage(kTable, 0xC0000003, {}), std::nullopt);
}

TEST(ServiceEvents, TheSinkGetsEachEventWhole) {
  std::vector<ServiceEvent> events;
  // The sink refers to the local vector, so it has to be removed before this test returns.
  SetServiceEventSink([&](const ServiceEvent& event) { events.push_back(event); });
  ConsoleService service(ConsoleService::Behaviour::Throw);
  EXPECT_EQ(service.ReportEvent(EVENTLOG_ERROR_TYPE, 0xC0000002, {u"a", u"b"}), 1);
  // Done ahead of the ASSERT below, which leaves the function on failure and would otherwise keep
  // a sink with a dangling reference.
  SetServiceEventSink(nullptr);
  ASSERT_EQ(events.size(), 1u);
  // The source is the service name given to the constructor, not the display name.
  EXPECT_EQ(events[0].source, u"ZvConsole");
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].id, 0xC0000002u);
  EXPECT_EQ(events[0].strings, (std::vector<std::u16string>{u"a", u"b"}));
}

}  // namespace

TEST(ServiceShell, EveryErrorOfTheServiceManagerHasItsCauseInWords) {
  for (const DWORD error :
       {ERROR_INVALID_SERVICE_CONTROL, ERROR_SERVICE_REQUEST_TIMEOUT, ERROR_SERVICE_ALREADY_RUNNING,
        ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, ERROR_SERVICE_NOT_ACTIVE,
        ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, ERROR_SERVICE_EXISTS, ERROR_DUPLICATE_SERVICE_NAME}) {
    // "unknown error" is the text for codes without an entry, so each code in this list needs a
    // text of its own.
    EXPECT_STRNE(zv::win32::Win32ErrorText(error), "unknown error") << error;
  }
  EXPECT_EQ(zv::win32::Win32ErrorWithText(ERROR_SERVICE_NOT_ACTIVE), "Error:1062 (the service is not running)");
}

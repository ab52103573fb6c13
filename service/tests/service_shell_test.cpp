// The cache service's shell: its usage text, its event-log messages, and the crash filter with its report.
#include "platform/base/utf.h"
#include "platform/win32/nt_service.h"
#include "service/crash_report.h"
#include "service/service_crash_filter.h"
#include "service/service_identity.h"
#include "service/service_messages.h"
#include "platform/host/admin_group.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zv;
using namespace zvtest;

namespace {

TEST(ServiceShell, UsageTextOnStandardOutput) {
  // Capture starts before the call because GetCapturedStdout returns only what was written since
  // CaptureStdout, and ends the capture.
  testing::internal::CaptureStdout();
  WriteServiceUsage();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Zenvaro service which manage disk cache\n"
            "Usage: ZenvrSvc [ -install | -uninstall | -remove | -start | -pause | -continue | -stop | -help | -? ]\n");
}

// The top two bits of an id carry its severity, as in Windows message ids: 0x4... is
// informational, 0x8... a warning, 0xC... an error. The type in each row agrees with them, so a
// new row has to keep the two in step.
TEST(ServiceShell, EventMessagesWithTheirInsertions) {
  const struct {
    DWORD id;
    WORD type;
    // Insertions go by their position, not by where they show up in the text: the 0x80000011 row
    // passes maxfilesize before big, yet the sentence names big first.
    std::vector<std::u16string> strings;
    std::u16string text;
  } cases[] = {
      {0x40000001, EVENTLOG_INFORMATION_TYPE, {u"Zenvaro Service"}, u"\"Zenvaro Service\" started successfully.\r\n"},
      {0xC0000004, EVENTLOG_ERROR_TYPE, {u"SQLITE_BUSY", u"database is locked"},
       u"SQLite Exception in Zenvaro Service, Code: \"SQLITE_BUSY\", Msg: \"database is locked\".\r\n"},
      {0xC0000005, EVENTLOG_ERROR_TYPE, {}, u"Driver Exception in Zenvaro Service.\r\n"},
      {0xC0000006, EVENTLOG_ERROR_TYPE, {u"C0000005"}, u"System Exception C0000005 in Zenvaro Service.\r\n"},
      {0xC0000007, EVENTLOG_ERROR_TYPE, {u"/tmp/ZenvaroService_000.dmp"},
       u"Dump file created (\"/tmp/ZenvaroService_000.dmp\"). Please contact product support.\r\n"},
      {0x80000010,
       EVENTLOG_WARNING_TYPE,
       {u"/var/lib/zenvaro/filestat.dat", u"SQLITE_NOTADB", u"file is not a database"},
       u"The statistics database \"/var/lib/zenvaro/filestat.dat\" could not be read (SQLITE_NOTADB: file is not a "
       u"database) and was replaced by a new one.\r\n"},
      {0x80000011, EVENTLOG_WARNING_TYPE, {u"maxfilesize", u"big", u"/var/lib/zenvaro/settings.ini", u"2147483647"},
       u"The value \"big\" of \"maxfilesize\" in \"/var/lib/zenvaro/settings.ini\" is not a number the service can "
       u"use; it takes its default, 2147483647.\r\n"},
      {0x80000012, EVENTLOG_WARNING_TYPE, {u"/var/lib/zenvaro/filestat.dat", u"SQLITE_BUSY", u"database is locked"},
       u"The statistics database \"/var/lib/zenvaro/filestat.dat\" keeps its smaller pages (SQLITE_BUSY: database "
       u"is locked): its writes stay slower until a later start of the service rewrites it.\r\n"},
      {0xC0000010, EVENTLOG_ERROR_TYPE, {u"Global\\ZenvaroCacheNowEvent", u"Error:5 (access denied)"},
       u"The build event \"Global\\ZenvaroCacheNowEvent\" could not be made as the service's own: Error:5 (access "
       u"denied). Builds start on the service's schedule only.\r\n"},
  };
  // The ids of the rows differ and each is looked up below, so equal sizes mean that the table
  // holds these messages and no others. A message added to the service fails here until it gets a
  // row.
  ASSERT_EQ(ServiceMessageTable().size(), std::size(cases));
  for (const auto& c : cases) {
    EXPECT_EQ(FormatServiceMessage(c.id, c.strings), c.text);
    // FormatServiceMessage takes no type, so a wrong type would not show in its text; the scan
    // wants one entry that matches both id and type.
    bool typed = false;
    for (const EventMessage& message : ServiceMessageTable()) typed = typed || (message.id == c.id && message.type == c.type);
    EXPECT_TRUE(typed) << std::hex << c.id;
  }
  // An id without a message gives nullopt, which a caller can tell from an empty text.
  EXPECT_EQ(FormatServiceMessage(0xC0000008, {}), std::nullopt);
}

// A root of the test's own; the temporary folder, where anyone may lay names, is one of its own too.
class CrashReportTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so m_tmp already has a path to put in TMPDIR. The
  // old value is copied into a string, since setenv may invalidate what getenv returned.
  CrashReportTest() {
    if (const char* old = std::getenv("TMPDIR")) m_oldTmp = old;
    setenv("TMPDIR", m_tmp.path().c_str(), 1);
  }
  // An empty saved value means there is nothing to put back, so the variable is removed. This runs
  // before the members are destroyed, so TMPDIR stops naming m_tmp while that folder still exists.
  ~CrashReportTest() override {
    if (m_oldTmp.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", m_oldTmp.c_str(), 1);
  }
  // The two zeros are fixed, so n has to be a single digit: 1 gives ZenvaroService_001.dmp.
  static std::string Name(int n) {
    return CCrashReportWriter::Folder() + "/ZenvaroService_00" + std::to_string(n) + ".dmp";
  }
  // A file that can't be opened reads as an empty string, so a missing report shows up as a failed
  // find or comparison, not as an exception.
  static std::string Read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  PrivateRoot m_root;
  TempDir m_tmp{"tmp"};
  std::string m_oldTmp;
};

TEST_F(CrashReportTest, ReportsTakeTheFirstFreeOfThreeNamesAndStopThere) {
  std::filesystem::create_directories(CCrashReportWriter::Folder());
  // The mode is set explicitly because create_directories leaves it to the umask, and a folder
  // that others may write in gets no report.
  std::filesystem::permissions(CCrashReportWriter::Folder(), std::filesystem::perms(0750));
  // With the first name taken, the writer has to move on to 001 and leave this text as it is.
  std::ofstream(Name(0)) << "an older report";
  const CCrashReportWriter writer;
  const char* second = writer.Write(SIGSEGV, reinterpret_cast<const void*>(0x1234));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second), Name(1));
  EXPECT_EQ(Read(Name(0)), "an older report");
  struct stat facts {};
  ASSERT_EQ(::stat(second, &facts), 0);
  // The mask drops the file type bits that st_mode also carries; what is left must be read and
  // write for the owner alone.
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  const std::string report = Read(second);
  // The code appears in hexadecimal with eight digits and again in decimal: SIGSEGV is 11, or
  // 0x0000000B. The address is padded to sixteen digits.
  EXPECT_NE(report.find("code: 0x0000000B (11)"), std::string::npos) << report;
  EXPECT_NE(report.find("address: 0x0000000000001234"), std::string::npos);
  EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
  EXPECT_NE(report.find("[stack]"), std::string::npos);  // the memory map

  // This takes 002, the last name, so the next call has nowhere to go and returns null instead of
  // overwriting a report.
  ASSERT_NE(writer.Write(SIGABRT, nullptr), nullptr);
  EXPECT_EQ(writer.Write(SIGABRT, nullptr), nullptr);  // all three exist
  // The older report counts too: 000 from the test, 001 and 002 from the writer. A fourth file
  // left by the refused call would show here.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CCrashReportWriter::Folder()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 3);
  EXPECT_TRUE(std::filesystem::is_empty(m_tmp.path()));
}

TEST_F(CrashReportTest, TheFolderIsMadeForRootAndTheAdminGroup) {
  // The group is named in a configuration file, which has to be in place before AdminGroupId is
  // asked and before the writer makes its folder.
  std::filesystem::create_directories(std::filesystem::path(zv::AdminGroupConfigPath()).parent_path());
  std::ofstream(zv::AdminGroupConfigPath()) << "adm\n";
  const auto admins = zv::AdminGroupId();
  if (!admins) GTEST_SKIP() << "no group adm here";
  // Unlike the test above, this one does not create the folder, so its mode, owner and group are
  // the writer's doing.
  const CCrashReportWriter writer;
  const char* report = writer.Write(SIGSEGV, nullptr);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(std::string(report), Name(0));
  struct stat facts {};
  ASSERT_EQ(::stat(CCrashReportWriter::Folder().c_str(), &facts), 0);
  // The wider mask takes in the setuid, setgid and sticky bits: a folder with setgid would read
  // 02750 and fail.
  EXPECT_EQ(facts.st_mode & 07777, 0750u);
  EXPECT_EQ(facts.st_uid, ::geteuid());
  EXPECT_EQ(facts.st_gid, *admins);
}

// A folder that someone else could have laid names in gets no report; a name laid as a link is passed over.
TEST_F(CrashReportTest, NoReportGoesWhereOthersCouldLayItsNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const std::string folder = CCrashReportWriter::Folder();
  const std::string elsewhere = m_tmp / "elsewhere";
  const struct {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"another user's folder", [&] { ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0); }},
      {"a folder everyone may write in", [&] { std::filesystem::permissions(folder, std::filesystem::perms(0777)); }},
      {"a group other than the admins may write in",
       [&] {
         // Root stays the owner, so write access for a foreign group is the only thing left to
         // refuse. An ASSERT in these lambdas leaves just the lambda; the loop carries on with the
         // case.
         ASSERT_EQ(::chown(folder.c_str(), 0, 4242), 0);
         std::filesystem::permissions(folder, std::filesystem::perms(0770));
       }},
      {"a link in the folder's place",
       [&] {
         // A plain remove is enough because the loop has just made the folder empty. The link
         // leads to a real folder, so a writer that followed it would leave its report in
         // elsewhere.
         std::filesystem::remove(folder);
         std::filesystem::create_symlink(elsewhere, folder);
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from a folder that would be accepted, so a refusal comes from what arrange
    // changed. remove_all takes away a link itself, not the folder it leads to.
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::permissions(folder, std::filesystem::perms(0750));
    c.arrange();
    const CCrashReportWriter writer;
    EXPECT_EQ(writer.Write(SIGSEGV, nullptr), nullptr) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Name(0))) << c.what;
  }

  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0750));
  // The link's target does not exist, so a test that follows links would call the name free, and
  // creating the file through it would put the report in elsewhere. The writer must treat the name
  // as taken and use 001.
  std::filesystem::create_symlink(elsewhere + "/laid", Name(0));
  const CCrashReportWriter writer;
  const char* report = writer.Write(SIGSEGV, nullptr);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(std::string(report), Name(1));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A service whose crash filter is the cache service's, its events written to a file, run in console mode.
class CrashingService : public CNTService {
 public:
  explicit CrashingService(bool fault)
      : CNTService(u"ZENVAROSVC", u"Zenvaro Service", SERVICE_ACCEPT_STOP, u""), m_fault(fault) {}
  void RunService(DWORD, LPWSTR*) override {
    // The two ways to fail: a signal raised in the service's own thread, or a C++ exception that
    // leaves RunService.
    if (m_fault) ::raise(SIGSEGV);
    throw std::logic_error("lost");
  }
  // Both failures arrive here as a code: 0xB for the signal, 0xE06D7363 for the exception.
  void OnUnhandledException(DWORD code) override { m_filter.Run(*this, code, CrashAddress()); }

 private:
  bool m_fault;
  CServiceCrashFilter m_filter;
};

TEST_F(CrashReportTest, TheCrashFilterReportsTheCodeWritesTheReportAndNamesIt) {
  const std::string events = m_root.path() + "/events.txt";
  for (const bool fault : {true, false}) {
    ChildProcess child([&events, fault] {
      // The sink runs in the child, so events reach the test through a file. Opening it in append
      // mode for each event closes every line before the process ends and puts the second child's
      // lines after the first's.
      SetServiceEventSink([&events](const ServiceEvent& event) {
        std::ofstream out(events, std::ios::app);
        out << std::hex << std::uppercase << event.id << " " << event.type;
        for (const auto& s : event.strings) out << " " << Utf16ToUtf8(s);
        out << "\n";
      });
      CrashingService service(fault);
      char program[] = "ZenvrSvc";
      char console[] = "-console";
      char* argv[] = {program, console};
      CNTServiceCommandLineInfo info;
      info.ParseCommandLine(2, argv);
      return static_cast<int>(service.ProcessShellCommand(info)) + 40;  // a fault never gets here
    });
    // Adding 40 tells a normal return from an end inside the crash filter: the exception case
    // returns 0 + 40, while the fault ends the child with 0 before the lambda returns.
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), fault ? 0 : 40);
  }
  // Each failure gives two events, first the code and then the path of the report. Both children
  // share one root, so the second finds 000 taken and writes 001.
  EXPECT_EQ(Read(events), "C0000006 1 B\n"
                          "C0000007 1 " + Name(0) + "\n"
                          "C0000006 1 E06D7363\n"
                          "C0000007 1 " + Name(1) + "\n");
  // The event carries the bare code, B, while the report pads it to eight digits.
  EXPECT_NE(Read(Name(0)).find("code: 0x0000000B"), std::string::npos);
  EXPECT_NE(Read(Name(1)).find("code: 0xE06D7363"), std::string::npos);
}

}  // namespace

// A driver's error-log entry without a capture sink goes to the system log: to the root's log file when no
// syslog listens (the socket is one the test names in its own root).
#include "platform/base/system_log.h"
#include "platform/nt/device_object.h"
#include "platform/nt/event_log.h"
#include "platform/nt/object_manager.h"
#include "testsupport/file_text.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EventLog, WithoutSyslogAnEntryLandsInTheRootsLogFile) {
  zvtest::PrivateRoot root;
  const std::string previous = zv::SetSyslogSocketForTests(root.path() + "/no-syslog.sock");
  PDRIVER_OBJECT driver = zvnt::CreateDriverObject(u"\\Driver\\Zenvar");
  auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, sizeof(IO_ERROR_LOG_PACKET)));
  ASSERT_NE(entry, nullptr);
  entry->ErrorCode = static_cast<NTSTATUS>(0xC0040007);
  IoWriteErrorLogEntry(entry);
  ObDereferenceObject(driver);
  zv::SetSyslogSocketForTests(previous);

  const std::string text =
      zvtest::FileText(root.path() + "/var/log/zenvaro/" + program_invocation_short_name + ".log");
  EXPECT_NE(text.find(" error: Zenvar: event 0xC0040007\n"), std::string::npos) << text;
}

}  // namespace

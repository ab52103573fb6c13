// The system log the service and the driver write to: syslog when its socket takes the line, else the file
// $ZENVARO_ROOT/var/log/zenvaro/<program>.log, so that a machine without a syslog daemon (a container without
// /dev/log) still keeps every message.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// priority: a syslog facility and level, as LOG_DAEMON | LOG_ERR. Whether the line went to either place.
bool WriteSystemLogLine(int priority, std::string_view line);

// The file lines go to when syslog cannot take them.
std::string SystemLogFilePath();

// Where syslog listens: "/dev/log" unless a test names another socket. Returns the previous path.
std::string SetSyslogSocketForTests(std::string path);

}  // namespace zv

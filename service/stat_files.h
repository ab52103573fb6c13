// The file work around the statistics database: its folder, its removal and SQLite's leftovers.
#pragma once

#include <string>

namespace zv {

// The POSIX form of a path in the platform's naming (Windows or POSIX); the path unchanged when it cannot be
// resolved.
std::string HostPath(const std::string& path);
// Creates the folder and its parents when missing; true when it exists afterwards. A folder it makes holds the
// database alone and is kept to root and the admin group.
bool CreateFolder(const std::string& path);
// The database names the files every user read: it is made before SQLite opens it, and it and the files
// SQLite keeps beside it are kept to root and the admin group, never through a link.
void KeepDatabaseToAdmins(const std::string& path);
// Deletes a database file together with its rollback journal, so a stale journal is never applied to the new
// file that takes its place.
void DeleteDatabaseFile(const std::string& path);
// Deletes SQLite's temporary files ("etilqs*") that an earlier run left in the folder.
void DeleteTempLeftovers(const std::string& folder);

}  // namespace zv

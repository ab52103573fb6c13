// Inside the access layer: turn a failed SQLite call into CppSQLite3Exception with the connection's text.
#pragma once

struct sqlite3;

[[noreturn]] void ThrowSqliteError(sqlite3* db, int code);
[[noreturn]] void ThrowSqliteError(int code, const char* message);

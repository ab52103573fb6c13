/*
 * Keeps one text allocated by SQLite; format frees the old one before it reads its arguments, so
 * none of them may point into that text.
 */
#include "service/sqlite_buffer.h"

#include "service/sqlite_exception.h"

#include <sqlite3.h>

#include <cstdarg>

CppSQLite3Buffer::~CppSQLite3Buffer() { clear(); }

void CppSQLite3Buffer::clear() {
  sqlite3_free(m_text);
  m_text = nullptr;
}

const char* CppSQLite3Buffer::format(const char* fmt, ...) {
  clear();
  va_list args;
  va_start(args, fmt);
  m_text = sqlite3_vmprintf(fmt, args);
  va_end(args);
  if (!m_text) throw CppSQLite3Exception(SQLITE_NOMEM, "out of memory formatting SQL");
  return m_text;
}

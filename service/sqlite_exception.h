// The one failure type of the SQLite access layer: thrown by value, carrying SQLite's result code and text.
#pragma once

#include <string>

class CppSQLite3Exception {
 public:
  CppSQLite3Exception(int code, std::string message);
  virtual ~CppSQLite3Exception() = default;

  virtual int errorCode() const { return m_code; }
  virtual const char* errorMessage() const { return m_message.c_str(); }

  // The name of a result code ("SQLITE_BUSY"); extended codes are named by their primary code.
  static const char* errorCodeAsString(int code);

 private:
  int m_code;
  std::string m_message;
};

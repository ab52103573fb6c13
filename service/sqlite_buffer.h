// SQL text built with SQLite's own printf: %Q quotes a text as an SQL literal (NULL for a null pointer), %q
// doubles its quotes, %d, %u and %lld as usual. Outside input reaches SQL only through %Q or bound values.
#pragma once

class CppSQLite3Buffer {
 public:
  CppSQLite3Buffer() = default;
  ~CppSQLite3Buffer();
  CppSQLite3Buffer(const CppSQLite3Buffer&) = delete;
  CppSQLite3Buffer& operator=(const CppSQLite3Buffer&) = delete;

  // The text, kept until the next format or destruction. Throws CppSQLite3Exception when out of memory.
  // No printf format attribute: the compiler does not know %Q.
  const char* format(const char* fmt, ...);
  operator const char*() const { return m_text; }
  void clear();

 private:
  char* m_text = nullptr;
};

// The statistics database's schema, version 7: the statements that create a new file, in their order.
#pragma once

#include <cstddef>

namespace zv {

inline constexpr int kStatSchemaVersion = 7;
inline constexpr std::size_t kStatSchemaStatementCount = 20;
extern const char* const kStatSchema[kStatSchemaStatementCount];

}  // namespace zv

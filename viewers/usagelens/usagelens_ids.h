// The statistics viewer's resource and command identifiers.
#pragma once

#include "platform/base/win_types.h"

namespace zv::usagelens {

inline constexpr UINT IDS_DATABASE_BUSY = 129;
inline constexpr UINT IDS_TITLE_APPLICATIONS = 130;
inline constexpr UINT IDS_TITLE_FILE_READERS = 131;
inline constexpr UINT IDS_TITLE_FILES = 132;
inline constexpr UINT IDS_CANNOT_OPEN_STATISTICS = 133;
inline constexpr UINT IDS_COLUMN_NAME = 134;
inline constexpr UINT IDS_COLUMN_WEIGHT = 135;
inline constexpr UINT IDS_COLUMN_CACHED = 136;
inline constexpr UINT IDS_COLUMN_PATHNAME = 137;
inline constexpr UINT IDS_COLUMN_PRIORITY = 138;
inline constexpr UINT IDS_YES = 139;
inline constexpr UINT IDS_NO = 140;
inline constexpr UINT IDS_LIST_FILE_TOO_LARGE = 141;
inline constexpr UINT IDS_LIST_FILE_NOT_READABLE = 142;
inline constexpr UINT IDS_LIST_FILE_READ_FAILED = 143;

// Menu 201, the applications list's context menu; its items' texts are the strings of their commands.
inline constexpr UINT IDR_PRIORITY_MENU = 201;
inline constexpr UINT ID_PRIORITY_HIGH = 32777;
inline constexpr UINT ID_PRIORITY_MEDIUM = 32778;
inline constexpr UINT ID_PRIORITY_LOW = 32779;

}  // namespace zv::usagelens

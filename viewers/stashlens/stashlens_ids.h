// Resource ids of the cache content viewer: strings, commands and the exclude dialog's controls.
#pragma once

namespace zv {

constexpr unsigned IDS_STASHLENS_TITLE = 128;
// Column headers, in the order of StashColumn.
constexpr unsigned kColumnHeaderIds[] = {129, 135, 133, 132, 131, 134, 130};
constexpr int kColumnWidths[] = {50, 500, 150, 100, 150, 100, 100};
constexpr unsigned IDS_UNSUPPORTED_VERSION = 136;
constexpr unsigned IDS_MARK_FOR_DELETION = 137;
constexpr unsigned IDS_UPDATE_HEADERS_FAILED = 138;
constexpr unsigned IDS_TABLES_CONSISTENT = 139;
constexpr unsigned IDS_TABLES_INCONSISTENT = 140;
constexpr unsigned IDS_EXCLUDE_TITLE = 201;

constexpr unsigned ID_VERIFY_CONTENT = 32775;
constexpr unsigned ID_COMPARE_WITH_SOURCES = 32778;
constexpr unsigned ID_SAVE_CONTENT = 32784;
constexpr unsigned ID_CHECK_TABLES = 32787;
constexpr unsigned ID_COMPARE_WITH_CACHE_FILE = 32781;
constexpr unsigned ID_SELECT_ALL = 32789;
constexpr unsigned ID_MARK_FOR_DELETION = 32792;
constexpr unsigned ID_EMPTY_CACHE_FILE = 32795;
constexpr unsigned ID_EXCLUDE_BY_MASK = 32798;
constexpr unsigned ID_EXCLUDE_BY_PATH = 32799;
constexpr unsigned ID_COPY = 57634;

constexpr unsigned IDC_EXCLUDE_RULE = 1000;

}  // namespace zv

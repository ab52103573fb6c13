// Resource ids of the cache content viewer: strings, commands and the exclude dialog's controls.
#pragma once

#include "viewers/frame/accelerators.h"

#include <vector>

namespace zv {

// Column headers, in the order of StashColumn.
constexpr unsigned kColumnHeaderIds[] = {129, 135, 133, 132, 131, 134, 130};
// The status column is wide enough for its longest status, " Content".
constexpr int kColumnWidths[] = {72, 500, 150, 100, 150, 100, 100};
constexpr unsigned IDS_UNSUPPORTED_VERSION = 136;
constexpr unsigned IDS_MARK_FOR_DELETION = 137;
constexpr unsigned IDS_UPDATE_HEADERS_FAILED = 138;
constexpr unsigned IDS_TABLES_CONSISTENT = 139;
constexpr unsigned IDS_TABLES_INCONSISTENT = 140;
// The exclude dialog (201): its title and its buttons' texts.
constexpr unsigned IDS_EXCLUDE_TITLE = 201;
constexpr unsigned IDS_EXCLUDE_OK = 202;
constexpr unsigned IDS_EXCLUDE_CANCEL = 203;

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

constexpr unsigned IDC_EXCLUDE_RULE = 1000;

// Accelerator table 128: the frame's copy and select all, and the commands of the list.
std::vector<viewers::Accelerator> StashlensAccelerators();

}  // namespace zv

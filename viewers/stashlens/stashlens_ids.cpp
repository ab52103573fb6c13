/*
 * Builds the viewer's keyboard table: the shared accelerators come first, set up with this
 * viewer's select-all command, and the Ctrl+Alt combinations and Delete are appended to them.
 */
#include "viewers/stashlens/stashlens_ids.h"

namespace zv {

namespace {

viewers::Accelerator ControlAlt(char key, unsigned command) { return {{key, true, true, false}, command}; }

}  // namespace

std::vector<viewers::Accelerator> StashlensAccelerators() {
  std::vector<viewers::Accelerator> table = viewers::SharedAccelerators(ID_SELECT_ALL);
  table.push_back(ControlAlt('C', ID_VERIFY_CONTENT));
  table.push_back(ControlAlt('A', ID_COMPARE_WITH_SOURCES));
  table.push_back(ControlAlt('F', ID_CHECK_TABLES));
  table.push_back(ControlAlt('S', ID_SAVE_CONTENT));
  table.push_back(ControlAlt('T', ID_COMPARE_WITH_CACHE_FILE));
  // Delete works without modifiers, and its command asks for confirmation before touching the
  // file.
  table.push_back({{viewers::VK_DELETE, false, false, false}, ID_MARK_FOR_DELETION});
  table.push_back(ControlAlt('0', ID_EMPTY_CACHE_FILE));
  return table;
}

}  // namespace zv

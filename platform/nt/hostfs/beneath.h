// Names below a volume's directory, resolved from its fd so that nothing (no "..", no symbolic link) leads out
// of the volume.
#pragma once

#include "platform/base/open_beneath.h"

namespace zvnt::hostfs {

using zv::Links;
using zv::OpenBeneath;
using zv::ParentBeneath;

}  // namespace zvnt::hostfs

// Whether the volume under a file object still has its media.
#pragma once

#include "platform/nt/file_object.h"

BOOLEAN IsMediaPresentForFile(PFILE_OBJECT file);

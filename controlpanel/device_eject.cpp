#include "controlpanel/device_eject.h"

namespace zv {

int EjectCacheDevice(std::u16string_view) { return 1; }  // stand-in until eject is built

}  // namespace zv

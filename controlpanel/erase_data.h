// "-erasedata": what the control panel deletes when the system is removed.
#pragma once

namespace zv {

// Deletes the cache file of every volume that the driver lists, cache volume or not; nothing when the driver
// does not answer.
void EraseCacheData();

// Deletes every file directly in the data folder, then the folder when nothing is left in it. Sub-folders and
// what they hold stay.
void EraseDataFolder();

}  // namespace zv

// Asking the service for a cache build now, through its cache-now event.
#pragma once

namespace zv {

// Sets the event when the service made it and it is not set already (a build asked for is left alone);
// whether the event was found.
bool RequestCacheBuild();

}  // namespace zv

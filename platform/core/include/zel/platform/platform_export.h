// zelplatform builds with hidden visibility: only what ZEL_PLATFORM_EXPORT marks
// leaves the library.
#pragma once

#define ZEL_PLATFORM_EXPORT __attribute__((visibility("default")))

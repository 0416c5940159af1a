// zelgovx builds with hidden visibility: only what ZEL_GOVX_EXPORT marks
// leaves the library.
#pragma once

#define ZEL_GOVX_EXPORT __attribute__((visibility("default")))

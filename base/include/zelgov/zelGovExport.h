// zelGov16_b6 builds with hidden visibility: only what ZEL_GOV16_EXPORT marks
// leaves the library.
#pragma once

#define ZEL_GOV16_EXPORT __attribute__((visibility("default")))

// zelCFeSat_b12 builds with hidden visibility: only what this marks leaves
// the library.
#pragma once

#define ZEL_CFESAT_EXPORT __attribute__((visibility("default")))

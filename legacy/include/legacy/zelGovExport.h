// zelGov_b6 builds with hidden visibility: only what ZEL_GOV_EXPORT marks
// leaves the library; ZEL_GOV_NO_EXPORT keeps a member of an exported class
// (a test seam) inside.
#pragma once

#define ZEL_GOV_EXPORT __attribute__((visibility("default")))
#define ZEL_GOV_NO_EXPORT __attribute__((visibility("hidden")))

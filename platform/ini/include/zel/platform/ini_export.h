// zelini builds with hidden visibility: only what ZEL_INI_EXPORT marks leaves
// the library; ZEL_INI_NO_EXPORT keeps a member of an exported class (its
// private implementation) inside.
#pragma once

#define ZEL_INI_EXPORT __attribute__((visibility("default")))
#define ZEL_INI_NO_EXPORT __attribute__((visibility("hidden")))

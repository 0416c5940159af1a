// zelhttp builds with hidden visibility: only what ZEL_HTTP_EXPORT marks leaves
// the library; ZEL_HTTP_NO_EXPORT keeps a member of an exported class (its
// private implementation) inside.
#pragma once

#define ZEL_HTTP_EXPORT __attribute__((visibility("default")))
#define ZEL_HTTP_NO_EXPORT __attribute__((visibility("hidden")))

// zelxml builds with hidden visibility: only what ZEL_XML_EXPORT marks
// leaves the library.
#pragma once

#define ZEL_XML_EXPORT __attribute__((visibility("default")))

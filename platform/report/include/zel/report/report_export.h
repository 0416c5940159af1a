// zelreport builds with hidden visibility: only what ZEL_REPORT_EXPORT marks
// leaves the library.
#pragma once

#define ZEL_REPORT_EXPORT __attribute__((visibility("default")))

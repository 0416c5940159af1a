// zeldataset builds with hidden visibility: only what ZEL_DATASET_EXPORT marks
// leaves the library.
#pragma once

#define ZEL_DATASET_EXPORT __attribute__((visibility("default")))

// zelGov_b6_forms builds with hidden visibility: only what this marks leaves
// the library.
#pragma once

#define ZEL_GOV_FORMS_EXPORT __attribute__((visibility("default")))

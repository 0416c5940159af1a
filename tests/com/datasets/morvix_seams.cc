// The test build of the Morvix library: its object files and this file, which
// exports the seams the tests use. The shipped library exports none.
#include "morvix_seams.h"

// Every model created from now on fails with `message` (null: none).
extern "C" __attribute__((visibility("default"))) void TEST_MorvixFailModelCreation(const char* message) {
  zel::datasets::seams::model_failure.store(message);
}

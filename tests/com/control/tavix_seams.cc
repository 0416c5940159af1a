// The test build of the Tavix library: its object files and this file, which
// exports the seams the tests use. The shipped library exports none.
#include "tavix_seams.h"

extern "C" __attribute__((visibility("default"))) void TEST_TavixSetComponentFactory(
    zel::control::seams::ComponentFactory factory) {
  zel::control::seams::component_factory.store(factory);
}

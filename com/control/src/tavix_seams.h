// What a test build of the Tavix library can reach inside it. The shipped
// library exports none of it; tests link these object files with a file of
// their own that does.
#pragma once

#include <atomic>

namespace zel {
class TzelCFeSat;
}

namespace zel::control::seams {

// Makes the component of each new control; null: a plain TzelCFeSat.
using ComponentFactory = TzelCFeSat* (*)();
extern std::atomic<ComponentFactory> component_factory;

}  // namespace zel::control::seams

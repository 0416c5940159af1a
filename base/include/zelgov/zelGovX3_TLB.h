// Creation and destruction of zelGovX client objects under one process-wide
// lock, for host programs. Every creation and destruction, of either kind,
// runs alone; the lock is re-entrant for the thread that holds it and is
// held only for the constructor or destructor call, never for the objects'
// other members.
#pragma once

#include "zelgov/zelGovExport.h"

#include <cstddef>
#include <memory>

#include "zel/platform/exception.h"
#include "zelgov/zelGovX.h"

namespace zel {

// A new main object; the caller owns it.
ZEL_GOV16_EXPORT std::unique_ptr<TzelGovX> CreateGovX();
// Frees the object under the lock; a null object is ignored.
ZEL_GOV16_EXPORT void DestroyGovX(std::unique_ptr<TzelGovX> govX);

// A new utility object; the caller owns it. Throws EOleException when the
// server cannot create its object; the lock is free again either way.
ZEL_GOV16_EXPORT std::unique_ptr<TzelGovUtils> CreateGovUtils();
// Frees the object under the lock; a null object is ignored.
ZEL_GOV16_EXPORT void DestroyGovUtils(std::unique_ptr<TzelGovUtils> govUtils);

// Tests only: the number of threads now waiting for the lock.
std::size_t TEST_FactoryLockWaiters();

}  // namespace zel

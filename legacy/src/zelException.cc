/*
 * Builds the exception text from a code, shown as eight hex digits (-1 gives FFFFFFFF), and a
 * reason, moved into its field only after the base class has read it.
 */
#include "legacy/zelException.h"

#include <cstdio>

namespace zel::gov {

namespace {

std::string ValidateMessage(std::int32_t code, const std::string& reason) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%.8X", static_cast<std::uint32_t>(code));
  return std::string("Validate XML Error (") + hex + "), Reason: " + reason;
}

}  // namespace

EValidateXMLError::EValidateXMLError(std::int32_t AErrorCode, std::string AReason)
    : Exception(ValidateMessage(AErrorCode, AReason)), fErrorCode(AErrorCode), fReason(std::move(AReason)) {}

}  // namespace zel::gov

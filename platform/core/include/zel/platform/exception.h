// Root of every exception the suite raises. It carries a message and reports
// its run-time class name, which the error logs write.
#pragma once

#include <exception>
#include <string>

#include "zel/platform/platform_export.h"

namespace zel {

class ZEL_PLATFORM_EXPORT Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// A failure inside the zelGovX server (or the server being unreachable).
class ZEL_PLATFORM_EXPORT EOleException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOleException"; }
};

}  // namespace zel

// The internal-error exception: raised only for states that cannot happen when the
// code is right. It never crosses the C boundary: every exported function catches it
// and returns its failure value.
#pragma once

#include <stdexcept>
#include <string>

namespace dravik {

class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& what) : std::runtime_error(what) {}
};

// Stops the current computation with a message (thrown, never abort()).
[[noreturn]] inline void internal_error(const std::string& what) { throw InternalError(what); }

}  // namespace dravik

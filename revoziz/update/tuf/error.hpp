// The error of the update-repository client: any metadata or target that fails a check, and
// any request that fails. The message says which file and which check.
#pragma once

#include <string>

#include "revoziz/exceptions.hpp"

namespace revoziz::update::tuf {

class TufError : public RevozizException {
 public:
  explicit TufError(std::string message = {}, std::exception_ptr cause = nullptr) {
    init(std::move(message), std::move(cause));
  }
};

}  // namespace revoziz::update::tuf

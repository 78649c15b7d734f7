// A firmware identity as GetVersion1 and GetVersion2 report it.
#pragma once

namespace devsim {

struct Version {
  int major_id = 0;
  int minor_id = 0;
  int major_version = 0;
  int pre_version = 0;
  int product_family = 0;  // GetVersion2 only
};

}  // namespace devsim

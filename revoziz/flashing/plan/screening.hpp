// The outcome of screening one offer against one MCU of a profile.
#pragma once

namespace revoziz::flashing::plan {

struct ScreeningVerdict {
  bool mcu_in_scope = false;
  bool project_compared = false;
  bool project_allowed = false;
  bool interpretability_knowable = false;
  bool interpretable = false;

  friend bool operator==(const ScreeningVerdict&, const ScreeningVerdict&) = default;
};

}  // namespace revoziz::flashing::plan

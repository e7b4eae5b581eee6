// Virtual time: nothing ticks; devices compute their state from `now_us`.
#pragma once

#include <cstdint>

namespace vpc {

class VirtualClock {
 public:
  uint64_t now_us() const { return now_us_; }
  void Advance(uint64_t us) { now_us_ += us; }
  // Time never runs backwards.
  void AdvanceTo(uint64_t us) {
    if (us > now_us_) now_us_ = us;
  }

 private:
  uint64_t now_us_ = 0;
};

}  // namespace vpc

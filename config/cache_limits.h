// The solid cache's settings, MB where they are sizes; stored and shown as
// they are, nothing is range-checked.
#pragma once

#include <cstdint>

namespace config {

struct CacheLimits {
  std::int32_t lookahead = -1;  // items a run decodes past the last one asked for; -1: all
  std::int32_t memory = 100;
  std::int32_t disk = 1024;
  std::int32_t purgeMemory = 10;
  std::int32_t purgeDisk = 10;
};

}  // namespace config

#include <gtest/gtest.h>

#include "platform/module_reference.h"

namespace {

// Linked into the test program, the module is the program itself, which can
// be referenced like a plug-in (its own file, loaded once more by path).
TEST(ModuleReference, CanBeTakenAgainAndGivenBack) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(platform::TakeModuleReference()) << "reference " << i;
    platform::ReleaseModuleReference();
  }
}

}  // namespace

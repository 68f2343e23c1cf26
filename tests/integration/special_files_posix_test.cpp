// Files that are not regular files given as the archive: each is refused as
// a file that cannot be read, without waiting on it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/plugin_under_test.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;

namespace {

// Opening a FIFO for reading waits for a writer; none ever comes here.
TEST(SpecialFiles, FifoOrDeviceIsAFileReadError) {
  TempFolder tmp;
  const std::string fifo = tmp / "pipe.7z";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  host::Plugin& p = PluginUnderTest();
  for (const std::string& source : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(source);
    host::HLOCAL listing = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(p.getArchiveInfo(source.c_str(), 0, 0, &listing), 6);
    EXPECT_EQ(listing, nullptr);
    listing = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(p.getArchiveInfoW(Wide(source).c_str(), 0, 0, &listing), 6);
    EXPECT_EQ(listing, nullptr);
    host::HLOCAL item = nullptr;
    EXPECT_EQ(p.getFile(source.c_str(), 0, &item, 0x100, nullptr, 0), 6);
    EXPECT_EQ(item, nullptr);
  }
}

}  // namespace

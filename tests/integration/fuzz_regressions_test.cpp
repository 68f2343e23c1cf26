// The inputs with which the fuzzing harnesses found faults, kept in
// tests/fuzz/regressions/<harness>/, replayed through the same routes
// (tests/fuzz/fuzz_routes.h) against the module as a host loads it, on both
// targets: none may fault, and no route may answer success with bytes that
// disagree with the record or with another route.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_routes.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/temp_folder.h"

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Inputs for which the engine's own code asks for exabytes (its WIM handler
// believes the header): a real allocator refuses, the engine fails the open
// and the module answers 6; AddressSanitizer's allocator reports the request
// and ends the process instead. Their name says so; they are replayed by
// every build but that one.
bool EngineAsksForExabytes(const fs::path& input) {
  return input.filename().u8string().find("claims-exabytes") != std::string::npos;
}

std::vector<fs::path> KeptInputs(const std::string& folder) {
  std::vector<fs::path> inputs;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(fs::u8path(TAVU_FUZZ_INPUTS_DIR "/" + folder), missing)) {
    if (!entry.is_regular_file() || (kAddressSanitizer && EngineAsksForExabytes(entry.path()))) continue;
    inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::string> gFindings;
void Collect(const std::string& what) { gFindings.push_back(what); }

std::string Listed(const std::vector<std::string>& findings) {
  std::string text;
  for (const std::string& f : findings) text += "\n  " + f;
  return text;
}

void ReplayListings(const std::string& folder) {
  for (const fs::path& input : KeptInputs(folder)) {
    const std::string bytes = ReadFile(input.u8string());
    gFindings.clear();
    fuzz_routes::ListFromMemory(PluginUnderTest(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                Collect);
    EXPECT_TRUE(gFindings.empty()) << input.filename().u8string() << Listed(gFindings);
  }
}

// Each input as a file of its kept name (whose extension is the one the
// harness gave it), in a folder of its own.
void ReplayItemRoutes(const std::string& folder) {
  for (const fs::path& input : KeptInputs(folder)) {
    const std::string bytes = ReadFile(input.u8string());
    TempFolder tmp;
    const std::string archive = tmp / input.filename().u8string();
    WriteFile(archive, bytes);
    gFindings.clear();
    fuzz_routes::ItemRoutes(PluginUnderTest(), archive, fs::u8path(tmp.path()),
                            fuzz_routes::CrcIsOfTheBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                         bytes.size()),
                            Collect);
    EXPECT_TRUE(gFindings.empty()) << input.filename().u8string() << Listed(gFindings);
  }
}

TEST(FuzzRegressions, ListingFromMemory) {
  ReplayListings("regressions/memory_listing_fuzz");
  // The archives of the item routes, listed from memory as well.
  ReplayListings("regressions/item_routes_fuzz");
}

// Among them folders that a damaged header gives a size or a CRC (7z, zip):
// the engine writes nothing for a folder and calls that a success, so they
// must not be listed as items at all.
TEST(FuzzRegressions, ItemRoutes) { ReplayItemRoutes("regressions/item_routes_fuzz"); }

}  // namespace

// Minisign verification on Windows, against signatures the real minisign
// tool made on the build machine.
#include <gtest/gtest.h>

#include "test_files.hpp"
#include "updater/minisign.hpp"
#include "windows_fixture.hpp"

namespace kelnir::updater {
namespace {

using testing::base64;
using testing::fixture_dir;
using testing::read_file;

// The package, the two public keys and three signatures are all read from the fixture folder. Two
// signatures are made with the right key in the prehashed and the legacy format, and one with the
// other key.
TEST(MinisignOnWindows, VerifiesOnlyTheRightKeysSignature) {
  ASSERT_FALSE(fixture_dir().empty()) << "run through windows_fixture.js";
  const auto text = read_file(fixture_dir() / "package.bin");
  const std::vector<std::uint8_t> package(text.begin(), text.end());
  const auto key = base64(read_file(fixture_dir() / "update.pub"));
  const auto other_key = base64(read_file(fixture_dir() / "other.pub"));
  const auto prehashed = base64(read_file(fixture_dir() / "package.minisig"));
  const auto legacy = base64(read_file(fixture_dir() / "package.legacy.minisig"));
  const auto by_other = base64(read_file(fixture_dir() / "package.other.minisig"));

  // Both signature formats must verify the untouched package under the right key.
  auto ok = verify_minisign(package, key, prehashed);
  EXPECT_TRUE(ok.has_value()) << ok.error();
  auto ok_legacy = verify_minisign(package, key, legacy);
  EXPECT_TRUE(ok_legacy.has_value()) << ok_legacy.error();

  auto changed = package;
  // Flipping the lowest bit of the last byte changes the package by one bit, and both formats must
  // notice it.
  changed.back() ^= 1;
  EXPECT_EQ(verify_minisign(changed, key, prehashed).error(), "The signature verification failed");
  EXPECT_EQ(verify_minisign(changed, key, legacy).error(), "The signature verification failed");
  // A key mismatch is reported whichever side differs, the signature's key or the one provided.
  EXPECT_EQ(verify_minisign(package, key, by_other).error(),
            "The signature was created with a different key than the one provided");
  EXPECT_EQ(verify_minisign(package, other_key, prehashed).error(),
            "The signature was created with a different key than the one provided");
  // A single line is not minisign signature data, so decoding fails before any key is compared.
  EXPECT_EQ(verify_minisign(package, key, base64("just one line")).error(), "Invalid encoding in minisign data");
}

}  // namespace
}  // namespace kelnir::updater

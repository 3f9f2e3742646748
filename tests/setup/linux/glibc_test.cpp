/*
 * Checks how a required glibc version is parsed and compared with the one the system reports
 * through getconf. The fixture writes the requirement into a bundle folder and a script in place
 * of getconf, then passes both to check_minimum_glibc. A verdict is the required text and comes
 * back only when the system is provably older; std::nullopt covers both a new enough system and
 * anything that cannot be read. Since those two look alike, some tests also check for a marker
 * file that shows whether the script ran.
 */
#include "setup/linux/glibc.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/setup/linux/sys_test_support.hpp"

namespace kestrano {
namespace {

using test::TempDir;
using testing::write_script;
using testing::write_text;

// One to three parts are accepted and absent ones count as zero, so "2" equals 2.0.0. White space
// is trimmed at both ends, Unicode spaces included, but not inside. Each part may have one plus
// sign and leading zeros, and must fit in 32 bits: 4294967296 is refused and does not wrap to 0.
TEST(ParseVersionTriple, Table) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> triple;
  };
  const Case cases[] = {
      {"2.31", VersionTriple{2, 31, 0}},
      {"2", VersionTriple{2, 0, 0}},
      {"2.31.1", VersionTriple{2, 31, 1}},
      {" \t2.31\n", VersionTriple{2, 31, 0}},
      {"\u00a02.31\u3000", VersionTriple{2, 31, 0}},
      {"2.+31", VersionTriple{2, 31, 0}},
      {"+2.031.+0", VersionTriple{2, 31, 0}},
      {"4294967295.0.4294967295", VersionTriple{4294967295u, 0, 4294967295u}},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"2.31.0.1", std::nullopt},
      {"2.31.", std::nullopt},
      {".31", std::nullopt},
      {"2..31", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"2.-1", std::nullopt},
      {"-2", std::nullopt},
      {"2.+", std::nullopt},
      {"2.-", std::nullopt},
      {"2.++31", std::nullopt},
      {"2.31a", std::nullopt},
      {"2. 31", std::nullopt},
      {"2,31", std::nullopt},
      {"２.31", std::nullopt},  // full-width digit
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version_triple(c.text), c.triple) << c.text;
}

// A later part matters only when the earlier ones are equal, so 2.99.99 is still below 3.0.0.
TEST(VersionTriple, ComparesMajorFirst) {
  EXPECT_LT((VersionTriple{2, 99, 99}), (VersionTriple{3, 0, 0}));
  EXPECT_LT((VersionTriple{2, 30, 9}), (VersionTriple{2, 31, 0}));
  EXPECT_LT((VersionTriple{2, 31, 0}), (VersionTriple{2, 31, 1}));
  EXPECT_EQ((VersionTriple{2, 31, 0}), (VersionTriple{2, 31, 0}));
}

class MinimumGlibc : public ::testing::Test {
 protected:
  std::filesystem::path bundle() const { return dir_ / "bundle"; }
  std::filesystem::path getconf() const { return dir_ / "getconf"; }
  std::filesystem::path marker() const { return dir_ / "getconf-ran"; }

  void SetUp() override { std::filesystem::create_directory(bundle()); }
  void require(const std::string& content) { write_text(bundle() / "minimum-glibc", content); }
  // A stand-in getconf that notes that it ran and checks it was asked the right question.
  void system_prints(const std::string& body) {
    // The marker is touched before the arguments are checked, so it appears even if the question
    // was wrong. Exit code 9 then makes the answer unusable, and cases that expect a verdict fail.
    // The body comes last, so its exit status becomes the script's.
    write_script(getconf(), "touch '" + marker().string() +
                                "'\n[ \"$#\" = 1 ] && [ \"$1\" = GNU_LIBC_VERSION ] || exit 9\n" + body);
  }

  TempDir dir_;
};

// Uses the machine's own getconf, with bounds so far apart that any real glibc lies between them.
// The last call shows that naming the default path gives the same answer as leaving it out.
TEST_F(MinimumGlibc, RealGetconf) {
  require("2.0\n");
  EXPECT_EQ(check_minimum_glibc(bundle()), std::nullopt);
  require("999.0\n");
  EXPECT_EQ(check_minimum_glibc(bundle()), "999.0");
  EXPECT_EQ(check_minimum_glibc(bundle(), default_getconf_path), "999.0");
}

TEST_F(MinimumGlibc, RequirementAgainstSystemVersion) {
  struct Case {
    const char* required;
    const char* system;
    std::optional<std::string> verdict;
  };
  // Some rows work in pairs: std::nullopt for 2.40 with a carriage return could also mean an
  // unreadable answer, but the verdict for 2.41 proves that the line was understood. Only the
  // first output line counts, and output from a command that failed or was killed is ignored even
  // if it looks right.
  const Case cases[] = {
      {"2.31\n", "echo 'glibc 2.30'", "2.31"},
      {"2.31\n", "echo 'glibc 2.31'", std::nullopt},
      {"2.31\n", "echo 'glibc 2.35'", std::nullopt},
      {"2.31", "echo 'glibc 2.31.1'", std::nullopt},
      {"3", "echo 'glibc 2.99'", "3"},
      {"  2.31 \n\n", "echo 'glibc 2.30'", "2.31"},  // the trimmed text, as written
      {"2.+31", "echo 'glibc 2.30'", "2.+31"},
      {"2.031", "echo 'glibc 2.30'", "2.031"},
      {"2.41", "printf 'glibc 2.40\\r\\n'", "2.41"},
      {"2.40", "printf 'glibc 2.40\\r\\n'", std::nullopt},
      {"2.41", "printf 'glibc 2.40'", "2.41"},  // no line feed at all
      {"2.41", "printf '  glibc 2.40  \\nsecond line\\n'", "2.41"},
      // Unreadable requirements.
      {"2.31.0.1", "echo 'glibc 2.30'", std::nullopt},
      {"2.31.", "echo 'glibc 2.30'", std::nullopt},
      {"2.-31", "echo 'glibc 2.30'", std::nullopt},
      {"2.31a", "echo 'glibc 2.30'", std::nullopt},
      {"", "echo 'glibc 2.30'", std::nullopt},
      // Unexpected answers of the system.
      {"2.31", "echo 'GLIBC 2.30'", std::nullopt},
      {"2.31", "echo 'glibc2.30'", std::nullopt},
      {"2.31", "echo 'musl 1.2'", std::nullopt},
      {"2.31", "echo 'glibc 2.30-beta'", std::nullopt},
      {"2.31", "printf 'other\\nglibc 2.30\\n'", std::nullopt},
      {"2.31", "printf '\\nglibc 2.30\\n'", std::nullopt},
      {"2.31", "printf ''", std::nullopt},
      {"2.31", "printf 'glibc 2.30\\377\\n'", std::nullopt},
      {"2.31", "echo 'glibc 2.30'; exit 1", std::nullopt},
      {"2.31", "echo 'glibc 2.30'; kill -KILL $$", std::nullopt},
      {"2.31", "echo 'glibc 2.30' >&2", std::nullopt},
  };
  // Both files are rewritten for each row, so no requirement or script carries over from the row
  // before.
  for (const Case& c : cases) {
    require(c.required);
    system_prints(c.system);
    EXPECT_EQ(check_minimum_glibc(bundle(), getconf()), c.verdict)
        << "required '" << c.required << "', system: " << c.system;
  }
}

// The script reports 2.30, which is older than the 2.31 in the second case, so accepting that text
// despite its bad byte would give a verdict.
TEST_F(MinimumGlibc, NoCommandRunsWithoutAReadableRequirement) {
  system_prints("echo 'glibc 2.30'");
  EXPECT_EQ(check_minimum_glibc(bundle(), getconf()), std::nullopt);  // no file
  require("2.31\xff\n");
  EXPECT_EQ(check_minimum_glibc(bundle(), getconf()), std::nullopt);  // not UTF-8
  // The file has to go first, because a folder cannot be created under a name that is taken.
  std::filesystem::remove(bundle() / "minimum-glibc");
  std::filesystem::create_directory(bundle() / "minimum-glibc");
  EXPECT_EQ(check_minimum_glibc(bundle(), getconf()), std::nullopt);  // not a file
  // One check at the end covers all three calls, since nothing removes the marker in between.
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(MinimumGlibc, AFileOver4KiBIsNoRequirement) {
  system_prints("echo 'glibc 2.35'");
  // 4,094 spaces and two digits make exactly 4,096 bytes, which is still accepted. One more space
  // makes 4,097, and the file is refused although its trimmed text would be the same.
  require(std::string(4094, ' ') + "99");  // 4,096 bytes
  EXPECT_EQ(check_minimum_glibc(bundle(), getconf()), "99");
  // The first call ran the script, so its marker is cleared to let the last check speak for the
  // second call alone.
  std::filesystem::remove(marker());
  require(std::string(4095, ' ') + "99");
  EXPECT_EQ(check_minimum_glibc(bundle(), getconf()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// The requirement is far above any real version, so std::nullopt can only come from the command
// not running. The installation is not held up by a broken or absent getconf.
TEST_F(MinimumGlibc, GetconfThatCannotRunGivesNoVerdict) {
  require("999\n");
  EXPECT_EQ(check_minimum_glibc(bundle(), dir_ / "missing-getconf"), std::nullopt);
  write_text(getconf(), "#!/bin/sh\necho 'glibc 2.0'\n");  // not executable
  EXPECT_EQ(check_minimum_glibc(bundle(), getconf()), std::nullopt);
}

TEST_F(MinimumGlibc, SlowGetconfIsWaitedFor) {
  require("2.31");
  // The answer arrives after three seconds and still leads to a verdict, so a time limit shorter
  // than that would break this test.
  system_prints("sleep 3; echo 'glibc 2.30'");
  EXPECT_EQ(check_minimum_glibc(bundle(), getconf()), "2.31");
}

}  // namespace
}  // namespace kestrano

/*
 * Checks the text tables and the functions that read them. JSON is parsed into one table per
 * language, TextTables looks a key up with English as the fallback, and tr, tr_args and size_mb do
 * the same for the language of the process. The tests in this process rely on no language having
 * been set, so the Russian checks set it in a child that reports through its exit code. The key
 * list must match both JSON files exactly.
 */
#include "setup/ui/app/texts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kestrano {
namespace {

// Every key the screens, buttons and window title read.
const std::set<std::string> kKeys = {
    "window.install",
    "window.uninstall",
    "welcome.title",
    "welcome.body",
    "welcome.desktop",
    "welcome.desktop_note_linux",
    "welcome.install",
    "common.cancel",
    "common.close",
    "common.done",
    "common.retry",
    "progress.title",
    "progress.checking",
    "progress.downloading",
    "progress.closing",
    "progress.unpacking",
    "progress.finishing",
    "done.title",
    "done.body_linux",
    "done.launch",
    "done.launch_note",
    "running.title",
    "running.install_body",
    "running.uninstall_body",
    "running.close_install",
    "running.close_uninstall",
    "error.install_title",
    "error.uninstall_title",
    "error.space",
    "error.still_running",
    "error.io",
    "error.no_key",
    "error.offline_title",
    "error.offline_body",
    "error.no_release",
    "error.rejected",
    "error.old_system_linux",
    "uninstall.title",
    "uninstall.body",
    "uninstall.confirm",
    "uninstall.progress",
    "uninstall.done_title",
    "uninstall.done_body",
    "size.mb",
};

// A file that can't be opened gives an empty string, which parses to an empty table, so a wrong
// path shows up as a mismatch of keys. Binary mode keeps the bytes as they are.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> keys_of(const TextTable& table) {
  std::set<std::string> keys;
  for (const auto& [key, text] : table) keys.insert(key);
  return keys;
}

TEST(TextTablesTest, BothTablesHoldExactlyTheKeysTheProgramReads) {
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    const TextTable table =
        parse_text_table(read_file(std::string(KESTRANO_SOURCE_DIR) + "/assets/texts/" + language + ".json"));
    // Comparing sets fails for a missing key as well as for an extra one, so a new text must go
    // into both JSON files and kKeys together.
    EXPECT_EQ(keys_of(table), kKeys);
    // What the program carries is what the repository holds.
    for (const auto& [key, text] : table) {
      EXPECT_EQ(text_tables().find(language, key), text) << key;
    }
  }
}

TEST(TextTablesTest, TextsKeepTheirExactCharacters) {
  struct Case {
    const char* language;
    const char* key;
    std::string text;
  };
  // Escapes spell out the characters that look alike: U+2026 "…", U+2014 "—", U+00A0 no-break
  // space, and the Cyrillic letters (including ё) around the Latin product word.
  const std::vector<Case> cases = {
      {"en", "size.mb", "{n} MB"},
      {"ru", "size.mb", "{n}\u00A0\u041C\u0411"},
      {"en", "progress.title", "Installing Kestrano\u2026"},
      {"ru", "progress.finishing",
       "\u0415\u0449\u0451 \u043F\u0430\u0440\u0430 "
       "\u0441\u0435\u043A\u0443\u043D\u0434\u2026"},
      {"en", "progress.downloading", "Downloading Kestrano {version} \u2014 {done} of {total}"},
      {"ru", "progress.downloading",
       "\u0421\u043A\u0430\u0447\u0438\u0432\u0430\u0435\u043C Kestrano {version} \u2014 {done} "
       "\u0438\u0437 {total}"},
      {"en", "welcome.body",
       "The latest version, just for you, without admin rights. Kestrano keeps itself up to "
       "date."},
      {"en", "done.body_linux",
       "Version {version}. You'll find it among your apps, and from now on Kestrano keeps itself "
       "up to date."},
      {"ru", "uninstall.done_title", "Kestrano \u0443\u0434\u0430\u043B\u0451\u043D"},
      {"ru", "common.cancel", "\u041E\u0442\u043C\u0435\u043D\u0430"},
      {"en", "error.still_running", "Kestrano didn't close. Close it yourself and try again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_tables().find(c.language, c.key), c.text) << c.language << " " << c.key;
  }
}

TEST(TextTablesTest, MissingKeyFallsBackToEnglishThenToEmpty) {
  // The first table is English, the second Russian. a.two is left out of the Russian one to force
  // the fallback, and a.three is in neither.
  const TextTables tables(parse_text_table(R"({"a.one": "One", "a.two": "Two"})"),
                          parse_text_table(R"({"a.one": "Один"})"));
  EXPECT_EQ(tables.find("ru", "a.one"), "Один");
  EXPECT_EQ(tables.find("ru", "a.two"), "Two");
  EXPECT_EQ(tables.find("ru", "a.three"), "");
  EXPECT_EQ(tables.find("en", "a.one"), "One");
  EXPECT_EQ(tables.find("en", "a.three"), "");
}

TEST(TextTablesTest, UnreadableTableIsEmptyAndItsLanguageFallsBack) {
  // One bad value rejects the whole table: the row with a good a.one and a null a.two gives no
  // entries, not one. Valid JSON whose top level is an array or a string is refused as well.
  const std::vector<std::string> unreadable = {
      "",
      "not json",
      R"(["a", "b"])",
      R"("text")",
      R"({"a.one": 1})",
      R"({"a.one": "Один", "a.two": null})",
      R"({"a.one": {"nested": "x"}})",
      R"({"a.one": "unterminated)",
      "{\"a.one\": \"\xFF\"}",  // not UTF-8
  };
  for (const std::string& json : unreadable) {
    SCOPED_TRACE(json);
    const TextTable table = parse_text_table(json);
    EXPECT_TRUE(table.empty());
    const TextTables tables(parse_text_table(R"({"a.one": "One"})"), table);
    EXPECT_EQ(tables.find("ru", "a.one"), "One");
  }
}

TEST(TrTest, EnglishWhileNoLanguageIsSet) {
  EXPECT_EQ(current_language(), "en");
  EXPECT_EQ(tr("common.retry"), "Try again");
  EXPECT_EQ(tr("no.such_key"), "");
  EXPECT_EQ(tr(""), "");
}

TEST(TrTest, ReturnsAViewIntoTheTables) {
  const std::string_view first = tr("common.done");
  const std::string_view second = tr("common.done");
  EXPECT_EQ(first, "Done");
  // Equal addresses show that tr hands out a view of stored text and doesn't build a new string at
  // each call.
  EXPECT_EQ(first.data(), second.data());
}

TEST(FillPlaceholdersTest, FillsNamedValues) {
  struct Case {
    std::string text;
    std::vector<TextArg> args;
    std::string expected;
  };
  // Pairs are applied one after another to the whole text, so their order counts. With a = {b} and
  // then b = x, {a} becomes {b} and then x. In {b}{a}, the first pair gives {a}{a} and the second
  // yy.
  const std::vector<Case> cases = {
      {"{n} MB", {{"n", "12"}}, "12 MB"},
      {"Couldn't write the files: {detail}",
       {{"detail", "disk full"}},
       "Couldn't write the files: disk full"},
      {"{a}{a} and {a}", {{"a", "x"}}, "xx and x"},
      // A name that does not occur changes nothing; a place without a pair stays as it is.
      {"Version {version}.", {{"size", "3"}}, "Version {version}."},
      {"{done} of {total}", {{"done", "3 MB"}}, "3 MB of {total}"},
      // A value is not rescanned by its own pair, but later pairs do scan it.
      {"{a}", {{"a", "{a}"}}, "{a}"},
      {"{a}", {{"a", "{b}"}, {"b", "x"}}, "x"},
      {"{b}{a}", {{"b", "{a}"}, {"a", "y"}}, "yy"},
      {"{{a}}", {{"a", "1"}}, "{1}"},
      {"{a}", {{"a", ""}}, ""},
      {"", {{"a", "1"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_placeholders(c.text, c.args), c.expected) << c.text;
  }
}

TEST(TrArgsTest, FillsTheCurrentLanguagesText) {
  EXPECT_EQ(tr_args("progress.downloading", {{"version", "1.2.3"}, {"done", "3 MB"}, {"total", "10 MB"}}),
            "Downloading Kestrano 1.2.3 \u2014 3 MB of 10 MB");
  EXPECT_EQ(tr_args("error.io", {{"detail", "disk full"}}), "Couldn't write the files: disk full");
  // The text has a place for size but none for version, so the pair is ignored and the place stays
  // visible.
  EXPECT_EQ(tr_args("error.space", {{"version", "2"}}), "Not enough disk space: {size} more is needed.");
  EXPECT_EQ(tr_args("no.such_key", {{"n", "1"}}), "");
}

TEST(SizeMbTest, CountsWholeMebibytesRoundingUp) {
  constexpr std::uint64_t MiB = 1048576;
  // A started mebibyte counts as a whole one: MiB + 1 gives 2. The largest value gives 2^64 / 2^20
  // = 2^44 = 17592186044416, and would wrap around to a small number if MiB - 1 were added before
  // dividing.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 MB"},       {1, "1 MB"},           {MiB - 1, "1 MB"},       {MiB, "1 MB"},
      {MiB + 1, "2 MB"}, {5 * MiB + 1, "6 MB"}, {1234 * MiB, "1234 MB"}, {UINT64_MAX, "17592186044416 MB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(size_mb(bytes), text) << bytes;
  }
}

// The language is a process-wide cell set once, so the Russian run happens in a child process.
TEST(CurrentLanguageTest, RussianIsSetOnceAndUsedByEveryLookup) {
  // Counts failures and exits with 0 or 1, because the parent sees the child's exit code and not
  // its EXPECT results.
  const auto russian_run = [] {
    int failures = 0;
    const auto check = [&failures](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
      }
    };
    // The refused codes come first to show that a failed call leaves the cell unset: English is
    // still current and ru is accepted afterwards.
    check(!set_current_language("fr"), "unknown code refused");
    check(!set_current_language("RU"), "codes are lower case");
    check(current_language() == "en", "still unset");
    check(set_current_language("ru"), "first set");
    check(!set_current_language("en"), "second set refused");
    check(current_language() == "ru", "first value kept");
    check(size_mb(1048577) == "2\u00A0\u041C\u0411", "size_mb in Russian");
    check(tr("common.done") == "\u0413\u043E\u0442\u043E\u0432\u043E", "tr in Russian");
    check(tr("no.such_key").empty(), "unknown key");
    check(tr_args("error.io", {{"detail", "x"}}) ==
              "\u041D\u0435 \u043F\u043E\u043B\u0443\u0447\u0438\u043B\u043E\u0441\u044C "
              "\u0437\u0430\u043F\u0438\u0441\u0430\u0442\u044C \u0444\u0430\u0439\u043B\u044B: x",
          "tr_args in Russian");
    std::exit(failures == 0 ? 0 : 1);
  };
  EXPECT_EXIT(russian_run(), testing::ExitedWithCode(0), "");
  // The child set Russian in its own copy of the cell, so the parent, and the tests that run after
  // this one in it, still get English.
  EXPECT_EQ(current_language(), "en");
}

}  // namespace
}  // namespace kestrano

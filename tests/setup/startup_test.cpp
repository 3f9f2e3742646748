/*
 * Checks how the installer chooses its theme, lower-cases text and reads the desktop's animation
 * setting. The first tests hand choose_theme lambdas in place of the environment and the desktop,
 * so they can compare both the result and the exact sequence of keys asked. The DesktopTool tests
 * go through query_gsettings instead: they put a shell script named gsettings in a temporary
 * folder at the front of PATH and read back the log it writes. PATH belongs to the whole test
 * process, so it is put back after each of them.
 */
#include "setup/startup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "setup/linux/commands.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrano {
namespace {

using Answers = std::map<std::string, std::string>;

struct Asked {
  std::vector<std::string> keys;
};

Theme theme_for(std::optional<std::string_view> forced, const Answers& answers, Asked& asked) {
  const EnvLookup env = [forced](const char* name) -> std::optional<std::string_view> {
    if (std::string_view(name) == "KESTRANO_SETUP_THEME") return forced;
    return std::nullopt;
  };
  const SettingQuery query = [&](const std::string& key) -> std::optional<std::string> {
    // Recorded before the lookup, so a key without an answer still counts as asked.
    asked.keys.push_back(key);
    auto it = answers.find(key);
    if (it == answers.end()) return std::nullopt;
    return it->second;
  };
  return choose_theme(env, query);
}

TEST(ChooseTheme, ExplicitThemeAsksTheDesktopNothing) {
  // The desktop would say dark both times, so the "light" case shows that the variable wins.
  for (const auto& [value, theme] : {std::pair{"dark", Theme::Dark}, std::pair{"light", Theme::Light}}) {
    Asked asked;
    EXPECT_EQ(theme_for(value, {{"color-scheme", "'prefer-dark'"}}, asked), theme) << value;
    EXPECT_TRUE(asked.keys.empty()) << value;
  }
  // Only the exact words count. A different case, a trailing space or an empty value sends the
  // choice on to the desktop.
  for (const char* value : {"Dark", "black", "", "light "}) {
    Asked asked;
    EXPECT_EQ(theme_for(value, {{"color-scheme", "'prefer-light'"}}, asked), Theme::Light) << value;
    EXPECT_EQ(asked.keys, std::vector<std::string>{"color-scheme"}) << value;
  }
}

TEST(ChooseTheme, DesktopAnswers) {
  struct Case {
    Answers answers;
    Theme expected;
    std::vector<std::string> asked;
  };
  const std::vector<std::string> scheme_only = {"color-scheme"};
  const std::vector<std::string> both = {"color-scheme", "gtk-theme"};
  // Only 'default' leads on to gtk-theme; no answer, an unknown one or one without its quotes
  // gives Dark at once. A theme name counts as dark by its lower-cased "-dark" ending: 'Yaru-Dark'
  // does, 'Darkroom' does not.
  const std::vector<Case> cases = {
      {{}, Theme::Dark, scheme_only},
      {{{"color-scheme", "'prefer-dark'"}}, Theme::Dark, scheme_only},
      {{{"color-scheme", "'prefer-light'"}}, Theme::Light, scheme_only},
      {{{"color-scheme", "prefer-light"}}, Theme::Dark, scheme_only},
      {{{"color-scheme", "'something-new'"}}, Theme::Dark, scheme_only},
      {{{"color-scheme", "'default'"}, {"gtk-theme", "'Adwaita-dark'"}}, Theme::Dark, both},
      {{{"color-scheme", "'default'"}, {"gtk-theme", "'Yaru-Dark'"}}, Theme::Dark, both},
      {{{"color-scheme", "'default'"}, {"gtk-theme", "'Adwaita'"}}, Theme::Light, both},
      {{{"color-scheme", "'default'"}, {"gtk-theme", "'Darkroom'"}}, Theme::Light, both},
      {{{"color-scheme", "'default'"}}, Theme::Light, both},
      // The Kelvin sign lower-cases to the Latin letter k.
      {{{"color-scheme", "'default'"}, {"gtk-theme", "'Arc-DAR\u212A'"}}, Theme::Dark, both},
      {{{"color-scheme", "'default'"}, {"gtk-theme", "'\u0422\u0401\u041C\u041D\u0410\u042F-dark'"}},
       Theme::Dark,
       both},
  };
  for (const Case& c : cases) {
    Asked asked;
    std::string shown;
    for (const auto& [key, value] : c.answers) shown += key + "=" + value + " ";
    EXPECT_EQ(theme_for(std::nullopt, c.answers, asked), c.expected) << shown;
    EXPECT_EQ(asked.keys, c.asked) << shown;
  }
}

TEST(UnicodeLower, FullLowerCasing) {
  EXPECT_EQ(unicode_lower("Yaru-Dark"), "yaru-dark");
  EXPECT_EQ(unicode_lower("\u0422\u0401\u041C\u041D\u0410\u042F"), "\u0442\u0451\u043C\u043D\u0430\u044F");
  EXPECT_EQ(unicode_lower("\u212A"), "k");
  // One code point becomes two here, and the Kelvin sign above shrinks from three bytes to one, so
  // the result can differ in length from the input.
  EXPECT_EQ(unicode_lower("\u0130"), "i\u0307");
  EXPECT_EQ(unicode_lower("\u00C9T\u00C9 \u0391\u03A9"), "\u00E9t\u00E9 \u03B1\u03C9");
  EXPECT_EQ(unicode_lower("\U0001F600 x"), "\U0001F600 x");
}

// The argument is the answer for enable-animations. Anything but the bare word, including no
// answer, leaves motion on.
TEST(ReduceMotion, OnlyAPlainFalse) {
  EXPECT_TRUE(reduce_motion_from(std::string("false")));
  for (const char* answer : {"true", "'false'", "False", "", "false "}) {
    EXPECT_FALSE(reduce_motion_from(std::string(answer))) << answer;
  }
  EXPECT_FALSE(reduce_motion_from(std::nullopt));
}

// A stand-in `gsettings` on PATH that answers from a table and logs every key it is asked for.
class DesktopTool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // `cases` is the body of a shell `case "$3" in ... esac`.
  void install_gsettings(const std::string& cases) {
    const std::filesystem::path tool = folder_ / "gsettings";
    std::ofstream out(tool);
    // The script is called as `gsettings get SCHEMA KEY`, which makes $3 the key. The log is
    // appended to, so it keeps the order of the calls and survives a second install_gsettings() in
    // the same test.
    out << "#!/bin/sh\necho \"$3\" >> '" << (folder_ / "asked").string() << "'\ncase \"$3\" in\n"
        << cases << "\nesac\n";
    // The text must be on disk before the script runs, and Linux refuses to execute a file that is
    // still open for writing.
    out.close();
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  }

  std::string asked() const {
    std::ifstream in(folder_ / "asked");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Theme desktop_theme() const {
    // This lookup finds no variable, so a KESTRANO_SETUP_THEME set on the machine cannot decide
    // the result.
    return choose_theme([](const char*) -> std::optional<std::string_view> { return std::nullopt; },
                        query_gsettings);
  }

  test::TempDir temp_;
  std::filesystem::path folder_;
  std::string saved_path_;
};

TEST_F(DesktopTool, ThemeThroughTheRealTool) {
  // The blanks around 'default' must be trimmed for the second key to be asked at all.
  install_gsettings("color-scheme) echo \"  'default'  \" ;;\ngtk-theme) echo \"'Yaru-Dark'\" ;;");
  EXPECT_EQ(desktop_theme(), Theme::Dark);
  EXPECT_EQ(asked(), "color-scheme\ngtk-theme\n");
}

TEST_F(DesktopTool, ColourSchemeDecidesAlone) {
  // The catch-all would report a dark theme for gtk-theme, so Light shows that it played no part.
  install_gsettings("color-scheme) echo \"'prefer-light'\" ;;\n*) echo \"'Adwaita-dark'\" ;;");
  EXPECT_EQ(desktop_theme(), Theme::Light);
  EXPECT_EQ(asked(), "color-scheme\n");
}

TEST_F(DesktopTool, FailingToolGivesTheDefaults) {
  install_gsettings("*) exit 1 ;;");
  EXPECT_EQ(desktop_theme(), Theme::Dark);
  EXPECT_EQ(asked(), "color-scheme\n");
  EXPECT_FALSE(reduce_motion_from(query_gsettings("enable-animations")));

  // Now the first key succeeds and the second fails, which gives Light where a failing first key
  // gave Dark.
  install_gsettings("color-scheme) echo \"'default'\" ;;\n*) exit 3 ;;");
  EXPECT_EQ(desktop_theme(), Theme::Light);
}

TEST_F(DesktopTool, AnimationsSwitchedOff) {
  // echo adds a newline, which must be gone before the comparison with the bare word.
  install_gsettings("enable-animations) echo false ;;");
  EXPECT_TRUE(reduce_motion_from(query_gsettings("enable-animations")));
  install_gsettings("enable-animations) echo true ;;");
  EXPECT_FALSE(reduce_motion_from(query_gsettings("enable-animations")));
}

}  // namespace
}  // namespace kestrano

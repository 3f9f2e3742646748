/*
 * Checks how the setup program picks its language and its mode, using tables of inputs with
 * expected results. Language rows are maps standing in for the environment, which language_for
 * offers to choose_language through a lookup callback, so the process's real variables play no
 * part. Mode rows are plain argument lists given straight to choose_mode. Each failure message
 * carries the inputs of its row.
 */
#include "setup/entry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kestrano {
namespace {

using Env = std::map<std::string, std::string>;

std::string_view language_for(const Env& env) {
  return choose_language([&env](const char* name) -> std::optional<std::string_view> {
    auto it = env.find(name);
    // An unset variable gives nullopt while an empty one gives an empty view, so rows can tell the
    // two apart. The views point into env's strings.
    if (it == env.end()) return std::nullopt;
    return std::string_view(it->second);
  });
}

TEST(ChooseLanguage, LocaleVariablesInOrder) {
  struct Case {
    Env env;
    std::string_view expected;
  };
  // The first variable with a candidate decides, even if it names no supported language: LC_ALL=C
  // gives "en" although LANG is Russian. An empty LC_ALL is passed over. The rows "rus" and
  // "RU_ru" show that the first two letters count, in lower case.
  const std::vector<Case> cases = {
      {{}, "en"},
      {{{"LANGUAGE", ":ru:en"}}, "ru"},
      {{{"LANGUAGE", "en_US:ru"}, {"LANG", "ru_RU.UTF-8"}}, "en"},
      {{{"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}}, "en"},
      {{{"LC_ALL", ""}, {"LANG", "ru_RU.UTF-8"}}, "ru"},
      {{{"LC_MESSAGES", "ru_UA"}, {"LANG", "en_GB"}}, "ru"},
      {{{"LANG", "rus"}}, "ru"},
      {{{"LANG", "r"}}, "en"},
      {{{"LANG", "RU_ru"}}, "en"},
      {{{"LANG", ""}}, "en"},
      // LANGUAGE with nothing but separators gives no candidate; the next variable decides.
      {{{"LANGUAGE", ""}, {"LC_ALL", "ru_RU"}}, "ru"},
      {{{"LANGUAGE", ":::"}, {"LANG", "ru_RU"}}, "ru"},
      // Values that are not UTF-8 give no candidate either.
      {{{"LANGUAGE", "en\xff"}, {"LANG", "ru_RU"}}, "ru"},
      {{{"LC_ALL", "ru\xc3"}, {"LANG", "en_US"}}, "en"},
      {{{"LANGUAGE", "ru"}, {"LC_ALL", "en_US"}}, "ru"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    EXPECT_EQ(language_for(c.env), c.expected) << shown;
  }
}

TEST(ChooseLanguage, ExplicitChoiceOverridesOnlyWithAnExactCode) {
  struct Case {
    Env env;
    std::string_view expected;
  };
  // An inexact code is ignored and does not force English: "en " with a Russian LANG gives "ru".
  const std::vector<Case> cases = {
      {{{"KESTRANO_SETUP_LANG", "ru"}, {"LANG", "en_US.UTF-8"}}, "ru"},
      {{{"KESTRANO_SETUP_LANG", "en"}, {"LANGUAGE", "ru"}}, "en"},
      {{{"KESTRANO_SETUP_LANG", "ru"}}, "ru"},
      {{{"KESTRANO_SETUP_LANG", "RU"}, {"LANG", "en_US.UTF-8"}}, "en"},
      {{{"KESTRANO_SETUP_LANG", "ru_RU"}, {"LANG", "en_US.UTF-8"}}, "en"},
      {{{"KESTRANO_SETUP_LANG", ""}, {"LANG", "ru_RU.UTF-8"}}, "ru"},
      {{{"KESTRANO_SETUP_LANG", "en "}, {"LANG", "ru_RU.UTF-8"}}, "ru"},
  };
  for (const Case& c : cases) {
    // at() throws for a missing key, so every row here must set KESTRANO_SETUP_LANG.
    EXPECT_EQ(language_for(c.env), c.expected) << c.env.at("KESTRANO_SETUP_LANG");
  }
}

TEST(ChooseMode, OnlyTheExactFlagAnywhereSelectsUninstall) {
  struct Case {
    std::vector<const char*> args;
    SetupMode expected;
  };
  // The whole argument must match, so "--uninstall=yes" still installs. An empty list installs
  // too, and bytes that are not UTF-8 do not hide a later flag.
  const std::vector<Case> cases = {
      {{"kestrano-setup"}, SetupMode::Install},
      {{}, SetupMode::Install},
      {{"kestrano-setup", "--uninstall"}, SetupMode::Uninstall},
      {{"kestrano-setup", "--uninstall=yes"}, SetupMode::Install},
      {{"kestrano-setup", "-uninstall"}, SetupMode::Install},
      {{"kestrano-setup", "--Uninstall"}, SetupMode::Install},
      {{"kestrano-setup", "--uninstall "}, SetupMode::Install},
      {{"kestrano-setup", "foo", "--uninstall", "bar"}, SetupMode::Uninstall},
      {{"kestrano-setup", "--uninstall", "--uninstall"}, SetupMode::Uninstall},
      {{"kestrano-setup", "\xff\xfe", "--uninstall"}, SetupMode::Uninstall},
      // The program's own name is compared as well.
      {{"--uninstall"}, SetupMode::Uninstall},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* arg : c.args) shown += std::string(arg) + " ";
    EXPECT_EQ(choose_mode(c.args), c.expected) << shown;
  }
}

}  // namespace
}  // namespace kestrano

/*
 * Tests how the installation folders follow from environment variables, the password entry and the
 * desktop's user-dirs.dirs file. The fixture first unsets each variable involved, and a test then
 * sets what it needs, so results do not depend on the machine. Layout tests compare whole results
 * for normal and sandbox runs, then look at how the file with the desktop folder is found and
 * read. The last two tests call the parser of that file directly with a text and a home folder,
 * without touching environment or disk.
 */
#include "setup/linux/layout.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/setup/linux/sys_test_support.hpp"

namespace kestrano {
namespace {

using test::TempDir;
using testing::EnvGuard;
using testing::write_text;

std::string password_home_of_this_user() {
  // The lookup gives null for a user without an entry, as happens in containers; the empty result
  // then makes the test expect /tmp.
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Every variable the layout may read, unset, so that no test sees the machine's own settings.
class LayoutEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "KESTRANO_SETUP_SANDBOX"})
      env_.unset(name);
  }
  EnvGuard env_;
};

TEST_F(LayoutEnv, HomeFolder) {
  const std::string from_password = password_home_of_this_user();
  // The password entry's folder counts only if it is absolute, as with HOME itself.
  const std::string password_or_tmp =
      !from_password.empty() && from_password.front() == '/' ? from_password : "/tmp";
  struct Case {
    std::optional<std::string> home;
    std::string expected;
  };
  // Only an empty or unset HOME leads to the password entry. A relative value goes straight to
  // /tmp, "~" is not expanded, and a trailing slash is kept.
  const Case cases[] = {
      {"/home/ann", "/home/ann"},
      {"/home/ann/", "/home/ann/"},
      {"/", "/"},
      {"relative/home", "/tmp"},
      {"~", "/tmp"},
      {"", password_or_tmp},
      {std::nullopt, password_or_tmp},
  };
  for (const Case& c : cases) {
    if (c.home)
      env_.set("HOME", *c.home);
    else
      env_.unset("HOME");
    EXPECT_EQ(home_folder(), c.expected) << c.home.value_or("(unset)");
  }
}

TEST_F(LayoutEnv, XdgBaseDirCountsOnlyAbsoluteValues) {
  env_.set("HOME", "/home/ann");
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  // A relative or empty value is treated like an unset one and gives the default below the home
  // folder. An absolute value is returned as it stands, trailing slash included.
  const Case cases[] = {
      {"/data", "/data"},
      {"/var/tmp/c/", "/var/tmp/c/"},
      {"data", "/home/ann/.local/share"},
      {"./data", "/home/ann/.local/share"},
      {"", "/home/ann/.local/share"},
      {std::nullopt, "/home/ann/.local/share"},
  };
  for (const Case& c : cases) {
    if (c.value)
      env_.set("XDG_DATA_HOME", *c.value);
    else
      env_.unset("XDG_DATA_HOME");
    EXPECT_EQ(xdg_base_dir("XDG_DATA_HOME", ".local/share"), c.expected) << c.value.value_or("(unset)");
  }
  // Both fallbacks apply in turn: the home folder becomes /tmp, and the default is placed below
  // it.
  env_.set("HOME", "not/absolute");
  env_.unset("XDG_DATA_HOME");
  EXPECT_EQ(xdg_base_dir("XDG_DATA_HOME", ".local/share"), "/tmp/.local/share");
}

TEST_F(LayoutEnv, NormalRun) {
  // An empty configuration folder makes the desktop fall back to Desktop in the home folder.
  TempDir config;  // no user-dirs.dirs in it
  env_.set("XDG_CONFIG_HOME", config.path().string());
  env_.set("HOME", "/home/ann");
  EXPECT_EQ(build_install_layout(), (InstallLayout{
                                        "/home/ann/.local/opt/kestrano",
                                        "/home/ann/.cache/Kestrano/Setup",
                                        "/home/ann/.local/share/applications",
                                        "/home/ann/.local/share/icons/hicolor",
                                        "/home/ann/Desktop",
                                        false,
                                    }));

  // The data folder moves the menu entries and icons, and the cache folder moves the cache. The
  // program itself stays under .local/opt in the home folder.
  env_.set("XDG_DATA_HOME", "/srv/data");
  env_.set("XDG_CACHE_HOME", "/var/tmp/c/");
  EXPECT_EQ(build_install_layout(), (InstallLayout{
                                        "/home/ann/.local/opt/kestrano",
                                        "/var/tmp/c/Kestrano/Setup",
                                        "/srv/data/applications",
                                        "/srv/data/icons/hicolor",
                                        "/home/ann/Desktop",
                                        false,
                                    }));

  // A relative and an empty value both count as unset here, and a home folder of "/" gives paths
  // with a single leading slash.
  env_.set("XDG_DATA_HOME", "data");
  env_.set("XDG_CACHE_HOME", "");
  env_.set("HOME", "/");
  EXPECT_EQ(build_install_layout(), (InstallLayout{
                                        "/.local/opt/kestrano",
                                        "/.cache/Kestrano/Setup",
                                        "/.local/share/applications",
                                        "/.local/share/icons/hicolor",
                                        "/Desktop",
                                        false,
                                    }));

  // Only the program folder is compared, because the desktop folder now depends on what
  // /tmp/.config may hold.
  env_.set("HOME", "relative");
  env_.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(build_install_layout().install_dir, "/tmp/.local/opt/kestrano");
}

TEST_F(LayoutEnv, SandboxRunReadsNothingElse) {
  TempDir config;
  // The file and the variables below all point away from the sandbox, so reading any of them would
  // show in the result.
  write_text(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"/elsewhere\"\n");
  env_.set("XDG_CONFIG_HOME", config.path().string());
  env_.set("XDG_DATA_HOME", "/srv/data");
  env_.set("XDG_CACHE_HOME", "/srv/cache");
  env_.set("HOME", "/home/ann");
  struct Case {
    const char* root;
    InstallLayout layout;
  };
  // The root is used as given: "sb" stays relative. Below it the folders are opt, cache and share,
  // without the leading dots of a normal run.
  const Case cases[] = {
      {"sb",
       {"sb/opt/kestrano", "sb/cache/Kestrano/Setup", "sb/share/applications", "sb/share/icons/hicolor",
        "sb/Desktop", true}},
      {"/tmp/root/",
       {"/tmp/root/opt/kestrano", "/tmp/root/cache/Kestrano/Setup", "/tmp/root/share/applications",
        "/tmp/root/share/icons/hicolor", "/tmp/root/Desktop", true}},
  };
  for (const Case& c : cases) {
    env_.set("KESTRANO_SETUP_SANDBOX", c.root);
    EXPECT_EQ(build_install_layout(), c.layout) << c.root;
  }
  // An empty sandbox value means a normal run, and the settings ignored until now take effect.
  env_.set("KESTRANO_SETUP_SANDBOX", "");
  const InstallLayout normal = build_install_layout();
  EXPECT_FALSE(normal.sandbox);
  EXPECT_EQ(normal.desktop_dir, "/elsewhere");
  EXPECT_EQ(normal.cache_dir, "/srv/cache/Kestrano/Setup");
}

TEST_F(LayoutEnv, DesktopFolderFromTheConfigurationFolder) {
  TempDir home;
  env_.set("HOME", home.path().string());
  std::filesystem::create_directories(home / ".config");
  // With XDG_CONFIG_HOME unset, the file is looked for in .config below the home folder. The name
  // has a space and letters outside ASCII, and both must survive.
  write_text(home / ".config" / "user-dirs.dirs",
             "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n"
             "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
  EXPECT_EQ(build_install_layout().desktop_dir, home / "Рабочий стол");

  // A set configuration folder replaces .config and is not searched in addition to it: the file
  // there still names another desktop, but is no longer read.
  TempDir config;
  env_.set("XDG_CONFIG_HOME", config.path().string());
  EXPECT_EQ(build_install_layout().desktop_dir, home / "Desktop");  // the other folder has none
  write_text(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=/data/desk\n");
  EXPECT_EQ(build_install_layout().desktop_dir, "/data/desk");
  // The byte 0xff cannot occur in valid UTF-8, so the value is not used and the default applies.
  write_text(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=/data/\xff\n");
  EXPECT_EQ(build_install_layout().desktop_dir, home / "Desktop");
}

TEST_F(LayoutEnv, UserDirsThatCannotBeReadMeanTheDefaultDesktop) {
  TempDir home;
  TempDir config;
  env_.set("HOME", home.path().string());
  env_.set("XDG_CONFIG_HOME", config.path().string());
  const std::filesystem::path user_dirs = config / "user-dirs.dirs";
  // The trailing '#' opens a comment line, so the spaces added below change the size of the file
  // but not its setting.
  const std::string line = "XDG_DESKTOP_DIR=/data/desk\n#";
  // The line has 28 bytes, so 1048576 - 28 = 1048548 spaces bring the file to exactly 1 MiB, which
  // is still accepted.
  write_text(user_dirs, line + std::string((1 << 20) - line.size(), ' '));  // 1 MiB
  EXPECT_EQ(build_install_layout().desktop_dir, "/data/desk");
  // One byte over the limit and the file counts as unreadable. It is not cut short, or the setting
  // in its first line would still be found.
  write_text(user_dirs, line + std::string((1 << 20) - line.size() + 1, ' '));
  EXPECT_EQ(build_install_layout().desktop_dir, home / "Desktop");

  std::filesystem::remove(user_dirs);
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so the layout
  // must get past it without waiting. The old file is removed first because mkfifo fails on an
  // existing name.
  ASSERT_EQ(::mkfifo(user_dirs.c_str(), 0600), 0);
  const auto layout = testing::without_hanging_on(user_dirs, [] { return build_install_layout(); });
  EXPECT_EQ(layout.desktop_dir, home / "Desktop");
}

// White space around the line and the value is dropped, Unicode spaces included, and so are all
// quotes at both ends of the value, while inner quotes stay. Only a leading $HOME is replaced;
// ${HOME} and ~ are not, which leaves a relative value. A relative or empty value, or one that
// names the home folder itself, gives Desktop in the home folder.
TEST(DesktopDirFromUserDirs, Table) {
  const std::filesystem::path home = "/home/ann";
  struct Case {
    const char* content;
    const char* expected;
  };
  // The first line with the exact key decides even if its value is unusable: "Desktop" followed by
  // "/data/desk" still gives the default. A key in small letters or with a space before '=' is no
  // match and is passed over. "$HOMEDesk" is $HOME followed by "Desk" and gives /home/ann/Desk.
  // "/home//ann/./" equals the home folder and gives the default, but "/home/ann/.." is kept,
  // since ".." is not resolved.
  const Case cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", "/home/ann/Рабочий стол"},
      {"XDG_DESKTOP_DIR=$HOME/Рабочий стол\n", "/home/ann/Рабочий стол"},
      {"XDG_DESKTOP_DIR=\"$HOME//Desk\"", "/home/ann/Desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"/home//ann/./\"\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"/home/ann/..\"\n", "/home/ann/.."},
      {"XDG_DESKTOP_DIR=/data/desk\n", "/data/desk"},
      {"XDG_DESKTOP_DIR=/data/desk/\n", "/data/desk/"},
      {"XDG_DESKTOP_DIR=Desktop\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"Стол\"\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"\"\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"\"\"/data/desk\"\"\n", "/data/desk"},
      {"XDG_DESKTOP_DIR=\"/data/\"q\"/desk\"\n", "/data/\"q\"/desk"},
      {"XDG_DESKTOP_DIR=\"${HOME}/Desk\"\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"~/Desk\"\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEDesk\"\n", "/home/ann/Desk"},
      {"  \tXDG_DESKTOP_DIR=\"$HOME/Desk\"  \n", "/home/ann/Desk"},
      {"XDG_DESKTOP_DIR= \t\"$HOME/Desk\" \n", "/home/ann/Desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\r\nXDG_MUSIC_DIR=x\r\n", "/home/ann/Desk"},
      {"\u00a0XDG_DESKTOP_DIR=/data/desk\u2003\n", "/data/desk"},
      {"#XDG_DESKTOP_DIR=\"/data/commented\"\n", "/home/ann/Desktop"},
      {"# XDG_DESKTOP_DIR=\"/data/commented\"\nXDG_DESKTOP_DIR=/data/desk", "/data/desk"},
      {"XDG_DESKTOP_DIR =\"/data/spaced\"\nXDG_DESKTOP_DIR=\"/data/desk\"\n", "/data/desk"},
      {"XDG_DESKTOP_DIR=\"Desktop\"\nXDG_DESKTOP_DIR=\"/data/desk\"\n", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=\"/data/one\"\nXDG_DESKTOP_DIR=\"/data/two\"\n", "/data/one"},
      {"xdg_desktop_dir=/data/desk\n", "/home/ann/Desktop"},
      {"XDG_DOCUMENTS_DIR=/data/docs\n", "/home/ann/Desktop"},
      {"", "/home/ann/Desktop"},
      {"XDG_DESKTOP_DIR=/data/\xff\n", "/home/ann/Desktop"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop_dir_from_user_dirs(std::string_view(c.content), home), c.expected) << c.content;
  // No text at all gives the same default as an empty text.
  EXPECT_EQ(desktop_dir_from_user_dirs(std::nullopt, home), "/home/ann/Desktop");
}

TEST(DesktopDirFromUserDirs, HomeFolderEndings) {
  struct Case {
    const char* home;
    const char* content;
    const char* expected;
  };
  // std::filesystem treats /home/ann and /home/ann/ as different paths, because the trailing slash
  // adds an empty last component. The test for "the home folder itself" must overlook that, and
  // joining must not double the slash, not even for a home folder of "/".
  const Case cases[] = {
      {"/", "XDG_DESKTOP_DIR=\"$HOME\"", "/Desktop"},
      {"/", "XDG_DESKTOP_DIR=\"/\"", "/Desktop"},
      {"/", "XDG_DESKTOP_DIR=\"$HOME/Desk\"", "/Desk"},
      {"/home/ann/", "XDG_DESKTOP_DIR=\"$HOME/Desk\"", "/home/ann/Desk"},
      {"/home/ann/", "XDG_DESKTOP_DIR=\"/home/ann\"", "/home/ann/Desktop"},
      {"/home/ann/", "", "/home/ann/Desktop"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop_dir_from_user_dirs(std::string_view(c.content), c.home), c.expected)
        << c.home << " " << c.content;
}

}  // namespace
}  // namespace kestrano

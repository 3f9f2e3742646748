/*
 * Checks the text of the desktop entry, the embedded icon and the step that installs both. The
 * first tests compare returned strings byte by byte and let the real validator read the entries.
 * The DesktopIntegration fixture then installs into a sandbox below a temporary folder, with
 * recording scripts ahead of the real gio and xdg-mime, so an empty log proves that neither was
 * started. The last test does a normal run in a home folder of its own and asks the real xdg-mime
 * for the result.
 */
#include "setup/linux/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.hpp"
#include "tests/support/sandbox_layout.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrano {
namespace {

using test::TempDir;

// A file that is missing or cannot be opened reads as an empty string, with no error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

mode_t mode_of(const std::filesystem::path& path) {
  // Zeroed first, so a failed stat gives mode 0 and the comparison with the expected mode fails.
  struct stat status {};
  ::stat(path.c_str(), &status);
  // Drops the file type and keeps the permission bits together with setuid, setgid and sticky.
  return status.st_mode & 07777;
}

mode_t process_umask() {
  // The mask can be read only by setting a new one, so it is 0 for the whole process until the
  // next line puts it back; no other thread should create files meanwhile.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Runs a shell command line; its exit code and what it printed (standard output and error).
std::pair<int, std::string> run_shell(const std::string& command) {
  std::string output;
  // The redirection is added at the end of the text, so in a list such as "a; b" it would cover
  // just b; the callers pass a single command.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  // An exit code of -1 stands for a shell that did not exit normally, the same value as for a
  // failed popen.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  // Inside single quotes nothing can escape a quote, so it closes the string, adds an escaped
  // quote and opens a new one: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TEST(EscapeDesktopValue, EscapesBackslashAndControlCharactersOnly) {
  // Quotes, dollar, backtick and percent pass unchanged here; they matter to the Exec line alone,
  // which quote_exec_argument handles.
  EXPECT_EQ(escape_desktop_value("a\\b\nc\td\re \"$`%;"), "a\\\\b\\nc\\td\\re \"$`%;");
  EXPECT_EQ(escape_desktop_value(""), "");
}

TEST(QuoteExecArgument, QuotesReservedCharactersAndDoublesPercent) {
  // Two layers add up in the expected text. Quoting puts a backslash before $, backtick, double
  // quote and backslash, then value escaping doubles each backslash: a$b ends as a\\$b, and one
  // backslash in a path ends as four. A tab gets just the second layer and becomes \t.
  const struct {
    std::string path;
    // Spaces, single quotes, ~, parentheses and # make the whole argument quoted without a
    // backslash of their own; a percent sign is doubled but does not call for quotes. Of the
    // invalid bytes, FF gives one U+FFFD and the cut-off sequence E2 82 gives one more, not two.
    std::string expected;
  } cases[] = {
      {"/home/ann/.local/opt/kestrano/kestrano", "/home/ann/.local/opt/kestrano/kestrano"},
      {"/home/ann smith/k", "\"/home/ann smith/k\""},
      {"/home/a$b/k", "\"/home/a\\\\$b/k\""},
      {"/home/a`b/k", "\"/home/a\\\\`b/k\""},
      {"/home/a\"b/k", "\"/home/a\\\\\"b/k\""},
      {"/home/a\\b/k", "\"/home/a\\\\\\\\b/k\""},
      {"/home/a'b/k", "\"/home/a'b/k\""},
      {"/home/100%/k", "/home/100%%/k"},
      {"/home/100% off/k", "\"/home/100%% off/k\""},
      {"/home/a\tb/k", "\"/home/a\\tb/k\""},
      {"/home/a~b(c)#d/k", "\"/home/a~b(c)#d/k\""},
      {"/home/Рабочий/k", "/home/Рабочий/k"},
      {"/home/a\xFF\xE2\x82/k", "/home/a\xEF\xBF\xBD\xEF\xBF\xBD/k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quote_exec_argument(c.path), c.expected);
  }
}

TEST(BuildDesktopEntry, RewritesOnlyTheExecLine) {
  const std::string_view template_text = desktop_entry_template();
  // Size and line count pin the template, so any edit to it has to be repeated here on purpose.
  EXPECT_EQ(template_text.size(), 327u);
  EXPECT_EQ(std::count(template_text.begin(), template_text.end(), '\n'), 10);

  const std::string entry = build_desktop_entry("/home/ann/.local/opt/kestrano/kestrano");
  std::string expected(template_text);
  // "Exec=kestrano %u" is 16 characters long. If the template lost that line, find would return
  // npos and replace would throw.
  expected.replace(expected.find("Exec=kestrano %u"), 16, "Exec=/home/ann/.local/opt/kestrano/kestrano %u");
  EXPECT_EQ(entry, expected);
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Kestrano\n"));
  EXPECT_TRUE(entry.ends_with("\nMimeType=x-scheme-handler/kestrano;\n"));
}

// The desktop's own validator reads every entry we can write, whatever the install path holds.
TEST(BuildDesktopEntry, PassesTheDesktopFileValidatorForAwkwardPaths) {
  TempDir temp;
  for (const std::string folder :
       {"/home/ann/.local/opt/kestrano", "/home/ann smith/.local/opt/kestrano", "/home/a\"b/x", "/home/a$b/x",
        "/home/a`b/x", "/home/a\\b/x", "/home/100%/x", "/home/it's/x", "/home/Рабочий стол/x"}) {
    SCOPED_TRACE(folder);
    const auto file = temp / "kestrano.desktop";
    // The stream is a temporary that closes at the end of this statement, so the validator reads a
    // complete file; each round overwrites the one before.
    std::ofstream(file, std::ios::binary) << build_desktop_entry(folder + "/kestrano");
    const auto [code, output] = run_shell("desktop-file-validate " + shell_quote(file.native()));
    EXPECT_EQ(code, 0) << output;
    // Warnings and hints can come with exit code 0, so silence is required as well.
    EXPECT_EQ(output, "");
  }
}

TEST(ApplicationIcon, IsA512By512RgbaPng) {
  const std::string_view png = application_icon_png();
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the fixed offsets read below
  // are in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // PNG numbers are big-endian: the bytes 00 00 02 00 give 2 << 8 = 512. The cast to uint8_t comes
  // first because a plain char may be negative and would spread its sign over the upper bits.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 512u);
  EXPECT_EQ(be32(20), 512u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // colour type: RGB with alpha
  // The embedded bytes must equal the asset in the source tree, so a changed picture that was not
  // built in again fails here.
  EXPECT_EQ(png, read_file(std::filesystem::path(KESTRANO_SOURCE_DIR) / "assets/icon/kestrano.png"));
  EXPECT_EQ(icon_path("/d/icons/hicolor"), "/d/icons/hicolor/512x512/apps/kestrano.png");
}

// Recording stand-ins for the two tools a sandbox run must never start, found first on PATH.
class DesktopIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bin = temp_ / "bin";
    std::filesystem::create_directories(bin);
    for (const char* tool : {"gio", "xdg-mime"}) {
      // Each call appends one line with the script's path and its arguments to the shared log.
      std::ofstream(bin / tool) << "#!/bin/sh\necho \"$0 $*\" >> " << (temp_ / "calls").native() << "\n";
      std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
    }
    // The folder goes in front of the old PATH instead of replacing it, so update-desktop-database
    // is still the system's own.
    setenv("PATH", (bin.native() + ":" + std::getenv("PATH")).c_str(), 1);
  }

  // The call needs its qualified name; plain sandbox_layout would find this member, which takes no
  // argument.
  InstallLayout sandbox_layout() const { return ::test::sandbox_layout(temp_ / "sb"); }

  std::string calls() const { return read_file(temp_ / "calls"); }

  TempDir temp_;
};

TEST_F(DesktopIntegration, SandboxRunWritesEntryIconAndShortcutWithoutDesktopTools) {
  const InstallLayout layout = sandbox_layout();
  ASSERT_TRUE(register_desktop_integration(layout, DesktopShortcut::create).has_value());

  const std::string entry = build_desktop_entry(layout.install_dir / "kestrano");
  EXPECT_EQ(read_file(layout.applications_dir / "kestrano.desktop"), entry);
  // The expected mode follows the umask of the test run: 0644 stays 0644 under 022 and becomes
  // 0600 under 077.
  EXPECT_EQ(mode_of(layout.applications_dir / "kestrano.desktop"), 0644u & ~process_umask());
  EXPECT_EQ(read_file(layout.desktop_dir / "kestrano.desktop"), entry);
  // Unlike the entry in the applications folder, the shortcut on the desktop is executable.
  EXPECT_EQ(mode_of(layout.desktop_dir / "kestrano.desktop"), 0755u & ~process_umask());
  EXPECT_EQ(read_file(icon_path(layout.icon_theme_dir)), application_icon_png());
  EXPECT_EQ(mode_of(icon_path(layout.icon_theme_dir)), 0644u & ~process_umask());
  EXPECT_EQ(calls(), "");
  // update-desktop-database (the real one) has refreshed the cache.
  EXPECT_TRUE(std::filesystem::exists(layout.applications_dir / "mimeinfo.cache"));
}

TEST_F(DesktopIntegration, ASecondRunReplacesFilesInPlaceWithoutTemporaries) {
  const InstallLayout layout = sandbox_layout();
  std::filesystem::create_directories(layout.applications_dir);
  // Longer than the new entry, so writing over it without cutting it off would leave a tail of x
  // behind.
  std::ofstream(layout.applications_dir / "kestrano.desktop")
      << "old contents that are longer than the new ones" << std::string(1000, 'x');
  // The first run replaces a foreign file, the second one its own files.
  ASSERT_TRUE(register_desktop_integration(layout, DesktopShortcut::create).has_value());
  ASSERT_TRUE(register_desktop_integration(layout, DesktopShortcut::create).has_value());
  EXPECT_EQ(read_file(layout.applications_dir / "kestrano.desktop"),
            build_desktop_entry(layout.install_dir / "kestrano"));
  // Walks the whole sandbox, since a leftover temporary could lie beside any of the written files.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_ / "sb")) {
    EXPECT_EQ(entry.path().filename().native().find(".tmp-"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().filename().native().find(".kestrano-touch-"), std::string::npos) << entry.path();
  }
}

TEST_F(DesktopIntegration, NoShortcutWantedLeavesTheDesktopAlone) {
  const InstallLayout layout = sandbox_layout();
  ASSERT_TRUE(register_desktop_integration(layout, DesktopShortcut::skip).has_value());
  // The sandbox starts without a desktop folder; a run that wants a shortcut creates it, and this
  // one must not.
  EXPECT_FALSE(std::filesystem::exists(layout.desktop_dir));
  EXPECT_TRUE(std::filesystem::exists(layout.applications_dir / "kestrano.desktop"));
}

TEST_F(DesktopIntegration, ApplicationsFolderThatIsAFileEndsBeforeTheIcon) {
  const InstallLayout layout = sandbox_layout();
  std::filesystem::create_directories(layout.applications_dir.parent_path());
  // A plain file where the folder belongs makes creating it fail even for root, which permissions
  // alone would not do.
  std::ofstream(layout.applications_dir) << "not a folder";
  const auto result = register_desktop_integration(layout, DesktopShortcut::create);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().os_number(), 0);
  // The applications folder comes first, so its failure must end the run before the icon or the
  // shortcut is touched.
  EXPECT_FALSE(std::filesystem::exists(icon_path(layout.icon_theme_dir)));
  EXPECT_FALSE(std::filesystem::exists(layout.desktop_dir));
}

// A normal run in a home folder of our own: the real xdg-mime takes kestrano.desktop as the
// handler of kestrano:// links; without a desktop folder there is no shortcut and no error.
TEST(DesktopIntegrationNormalRun, RegistersTheUrlHandlerAndSkipsAMissingDesktop) {
  TempDir temp;
  const auto home = temp / "home";
  std::filesystem::create_directories(home);
  // Set before the install step because the tools it starts inherit this environment and look up
  // their folders in it.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  // No desktop session either: xdg-mime then keeps its answers in the home folder's mimeapps.list.
  for (const char* name : {"XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID"}) {
    unsetenv(name);
  }
  const InstallLayout layout{home / ".local/opt/kestrano",
                             home / ".cache/Kestrano/Setup",
                             home / ".local/share/applications",
                             home / ".local/share/icons/hicolor",
                             home / "Desktop",
                             false};
  // Outside the sandbox a missing desktop folder is left missing and the call still succeeds.
  ASSERT_TRUE(register_desktop_integration(layout, DesktopShortcut::create).has_value());
  EXPECT_FALSE(std::filesystem::exists(layout.desktop_dir));
  const auto [code, answer] = run_shell("xdg-mime query default x-scheme-handler/kestrano");
  EXPECT_EQ(code, 0);
  // run_shell mixes in standard error, so a warning from xdg-mime would fail this too.
  EXPECT_EQ(answer, "kestrano.desktop\n");

  // With a desktop folder the shortcut is written beside it, the same text as the entry.
  std::filesystem::create_directories(layout.desktop_dir);
  ASSERT_TRUE(register_desktop_integration(layout, DesktopShortcut::create).has_value());
  EXPECT_EQ(read_file(layout.desktop_dir / "kestrano.desktop"),
            read_file(layout.applications_dir / "kestrano.desktop"));
}

}  // namespace
}  // namespace kestrano

/*
 * Checks what the setup screens say and offer, the state a new app starts in, and where the layout
 * puts texts, buttons, option row and progress bar. model_cases builds a table of expected models;
 * model_table_failures makes an app for each row, runs screen_model on it and returns the
 * differences as text. Text, unlike a failed assertion, can cross from the child process that
 * repeats the table in Russian. The layout tests pass models to layout_screen and compare
 * positions with sums of measured line heights, while wrap_body is tested alone and then against
 * the layout's line count.
 */
#include "setup/ui/app/screens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/texts.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using testing::make_test_app;
using testing::record_job_at;
using testing::untouched_root;

constexpr std::uint64_t MiB = 1024 * 1024;

// One expected screen: the first fields are the app state to set up, those from title on are what
// screen_model must return for it.
struct ModelCase {
  const char* name;
  Screen screen;
  SetupMode mode;
  std::optional<JobPhase> phase;  // none: no job
  // Copied into the app for every row. Some rows set it where it must change nothing, such as the
  // uninstall error, which still offers only Close.
  bool retry_offered;
  std::string title;
  std::string body;
  std::vector<Button> buttons;
  std::optional<OptionRow> option_row;
  bool show_progress;
};

// Looks the key up at the moment of the call and copies the text, so the language has to be chosen
// before any expected value is built.
std::string t(const char* key) { return std::string(tr(key)); }
Button b(const char* key, Emphasis emphasis, Action action) {
  // The button is always enabled; a row that expects a disabled one changes a copy, as cancel_off
  // does.
  return Button{t(key), emphasis == Emphasis::primary, true, action};
}

// Built after the language is chosen, so the same table checks both languages.
std::vector<ModelCase> model_cases() {
  const SetupMode I = SetupMode::Install;
  const SetupMode U = SetupMode::Uninstall;
  const Button cancel = b("common.cancel", Emphasis::secondary, Action::cancel);
  // Same label and action as cancel, so a row with this button fails if the screen drops Cancel or
  // swaps it instead of merely disabling it.
  Button cancel_off = cancel;
  cancel_off.enabled = false;
  const OptionRow desktop{t("welcome.desktop"), t("welcome.desktop_note_linux"), 0};
  const OptionRow launch{t("done.launch"), t("done.launch_note"), 1};
  const std::vector<Button> welcome_buttons = {cancel,
                                               b("welcome.install", Emphasis::primary, Action::install)};
  const std::vector<Button> uninstall_buttons = {
      cancel, b("uninstall.confirm", Emphasis::primary, Action::uninstall)};
  const std::vector<Button> done_buttons = {b("common.done", Emphasis::primary, Action::finish)};
  const std::vector<Button> close_only = {b("common.close", Emphasis::primary, Action::close)};
  const std::vector<Button> close_retry = {b("common.close", Emphasis::secondary, Action::close),
                                           b("common.retry", Emphasis::primary, Action::retry)};
  // The version and both sizes must match what model_table_failures puts into the job. Because the
  // text goes through tr_args and size_mb, this row checks the key and the arguments, not the
  // wording.
  const std::string downloading =
      tr_args("progress.downloading",
              {{"version", "1.2.3"}, {"done", size_mb(2 * MiB)}, {"total", size_mb(5 * MiB - 1)}});
  // One row a case, so that the table reads as one.
  // clang-format off
  return {
      {"welcome install", Screen::welcome, I, {}, false, t("welcome.title"), t("welcome.body"), welcome_buttons, desktop, false},
      {"welcome uninstall", Screen::welcome, U, {}, true, t("welcome.title"), t("welcome.body"), welcome_buttons, desktop, false},
      {"out of range is welcome", static_cast<Screen>(6), I, {}, false, t("welcome.title"), t("welcome.body"), welcome_buttons, desktop, false},
      {"255 is welcome", static_cast<Screen>(255), U, {}, false, t("welcome.title"), t("welcome.body"), welcome_buttons, desktop, false},
      {"confirm uninstall", Screen::uninstall_confirm, U, {}, false, t("uninstall.title"), t("uninstall.body"), uninstall_buttons, {}, false},
      {"confirm install", Screen::uninstall_confirm, I, {}, false, t("uninstall.title"), t("uninstall.body"), uninstall_buttons, {}, false},
      {"running install", Screen::app_running, I, {}, false, t("running.title"), t("running.install_body"),
       {cancel, b("running.close_install", Emphasis::primary, Action::close_app_and_install)}, {}, false},
      {"running uninstall", Screen::app_running, U, {}, false, t("running.title"), t("running.uninstall_body"),
       {cancel, b("running.close_uninstall", Emphasis::primary, Action::close_app_and_uninstall)}, {}, false},
      {"progress checking", Screen::progress, I, JobPhase::Checking, false, t("progress.title"), t("progress.checking"), {cancel}, {}, true},
      {"progress downloading", Screen::progress, I, JobPhase::Downloading, false, t("progress.title"), downloading, {cancel}, {}, true},
      {"progress unpacking", Screen::progress, I, JobPhase::Unpacking, false, t("progress.title"), t("progress.unpacking"), {cancel}, {}, true},
      {"progress closing", Screen::progress, I, JobPhase::Closing, false, t("progress.title"), t("progress.closing"), {cancel_off}, {}, true},
      {"progress finishing", Screen::progress, I, JobPhase::Finishing, false, t("progress.title"), t("progress.finishing"), {cancel_off}, {}, true},
      {"progress removing", Screen::progress, I, JobPhase::Removing, false, t("progress.title"), t("progress.finishing"), {cancel_off}, {}, true},
      {"progress phase 9", Screen::progress, I, static_cast<JobPhase>(9), false, t("progress.title"), t("progress.finishing"), {cancel_off}, {}, true},
      {"progress no job", Screen::progress, I, {}, false, t("progress.title"), t("progress.finishing"), {cancel_off}, {}, true},
      {"uninstall progress", Screen::progress, U, JobPhase::Removing, false, t("uninstall.progress"), "", {}, {}, true},
      {"uninstall progress checking", Screen::progress, U, JobPhase::Checking, false, t("uninstall.progress"), "", {}, {}, true},
      {"done install", Screen::done, I, {}, false, t("done.title"), tr_args("done.body_linux", {{"version", "1.2.3"}}), done_buttons, launch, false},
      {"done uninstall", Screen::done, U, {}, false, t("uninstall.done_title"), t("uninstall.done_body"), done_buttons, {}, false},
      {"error with retry", Screen::error, I, {}, true, "Stored title", "Stored body", close_retry, {}, false},
      {"error without retry", Screen::error, I, {}, false, "Stored title", "Stored body", close_only, {}, false},
      {"uninstall error ignores retry", Screen::error, U, {}, true, t("error.uninstall_title"), "Stored body", close_only, {}, false},
      {"uninstall error", Screen::error, U, {}, false, t("error.uninstall_title"), "Stored body", close_only, {}, false},
  };
  // clang-format on
}

// Used in failure messages only. The action is printed as its enum number, so an enabled primary
// "Install" button reads as "[Install primary N]" with N that number; an empty list gives an empty
// string.
std::string describe(const std::vector<Button>& buttons) {
  std::string out;
  for (const Button& button : buttons) {
    out += "[" + button.label + (button.primary ? " primary" : "") + (button.enabled ? "" : " disabled") +
           " " + std::to_string(static_cast<int>(button.action)) + "]";
  }
  return out;
}

// Every difference between the table and screen_model, as readable lines.
std::vector<std::string> model_table_failures() {
  std::vector<std::string> failures;
  const Instant now = std::chrono::steady_clock::now();
  for (const ModelCase& c : model_cases()) {
    // A new app for every row keeps a job or a text set for one case from reaching the next.
    App app = make_test_app(c.mode, untouched_root, now);
    app.installed_version = "1.2.3";
    // Set for every row, not just the error ones, so that another screen showing the stored texts
    // by mistake is caught. The uninstall error must replace the title yet keep this body.
    app.error_title = "Stored title";
    app.error_body = "Stored body";
    app.retry_offered = c.retry_offered;
    // Without a phase no job is recorded, which is how the "progress no job" row reaches
    // screen_model with nothing to report on.
    if (c.phase) {
      auto progress = record_job_at(app, *c.phase);
      progress->done = 2 * MiB;
      progress->total = 5 * MiB - 1;
      publish_release_version(*progress, "1.2.3");
    }
    // The screen is passed in and app.screen stays at its starting value, so a model that read
    // app.screen instead of its argument would fail most rows.
    const ScreenModel model = screen_model(app, c.screen);
    // Collects instead of stopping, so one run lists every differing field of every row, each
    // prefixed with the row's name.
    const auto fail = [&](const std::string& what, const std::string& got, const std::string& want) {
      failures.push_back(std::string(c.name) + ": " + what + " is \"" + got + "\", expected \"" + want +
                         "\"");
    };
    if (model.title != c.title) fail("title", model.title, c.title);
    if (model.body != c.body) fail("body", model.body, c.body);
    if (model.buttons != c.buttons) fail("buttons", describe(model.buttons), describe(c.buttons));
    if (model.option_row != c.option_row) {
      fail("option row", model.option_row ? model.option_row->label : "none",
           c.option_row ? c.option_row->label : "none");
    }
    if (model.show_progress != c.show_progress)
      fail("progress flag", std::to_string(model.show_progress), "");
  }
  return failures;
}

// Ends each line with a newline; with no failures the result is empty and nothing is printed.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(ScreenModelTest, EveryScreenModeAndPhaseInEnglish) {
  // This test must not choose a language itself: the choice lasts for the whole process and would
  // reach the tests that run after it.
  const std::vector<std::string> failures = model_table_failures();
  EXPECT_TRUE(failures.empty()) << joined(failures);
}

// The language is set once per process, so the Russian half runs in a fresh child process.
TEST(ScreenModelTest, EveryScreenModeAndPhaseInRussian) {
  // With this style the child starts the test program anew and runs this test up to the exit
  // check, instead of carrying on from a fork with the parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto russian_run = [] {
    // Status 2 means the language could not be set, 1 that the table differed, so the two failures
    // can be told apart.
    if (!set_current_language("ru")) std::exit(2);
    const std::vector<std::string> failures = model_table_failures();
    // Google Test captures the child's stderr and shows it when the exit status is not the
    // expected one. Assertions failing inside the child would not be counted in the parent, hence
    // the text and the exit code.
    std::fputs(joined(failures).c_str(), stderr);
    std::exit(failures.empty() ? 0 : 1);
  };
  EXPECT_EXIT(russian_run(), ::testing::ExitedWithCode(0), "");
}

// The table reads the texts through tr; these pin a few of them to their exact characters.
TEST(ScreenModelTest, TextsAreFilledInEachLanguage) {
  // The child starts this test from the top, so the English checks below run there too, before it
  // switches to Russian.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Instant now = std::chrono::steady_clock::now();
  App app = make_test_app(SetupMode::Install, untouched_root, now);
  auto progress = record_job_at(app, JobPhase::Downloading);
  progress->done = 2 * MiB;
  // 5242879 bytes, one short of 5 MiB. The text must still say 5 MB, which a size rounded down
  // would turn into 4 MB.
  progress->total = 5 * MiB - 1;
  publish_release_version(*progress, "1.2.3");
  EXPECT_EQ(screen_model(app, Screen::progress).body, "Downloading Kestrano 1.2.3 \u2014 2 MB of 5 MB");
  // Cancel comes first in the list, so index 1 is the install button.
  EXPECT_EQ(screen_model(app, Screen::welcome).buttons[1].label, "Install");
  // Differs from the job's 1.2.3 on purpose: the done screen must take its version from the
  // installed one and not from the release being downloaded.
  app.installed_version = "4.5";
  EXPECT_EQ(screen_model(app, Screen::done).body,
            "Version 4.5. You'll find it among your apps, and from now on Kestrano keeps itself up to date.");
  // Only the mode changes. The stored error title is still the install one, so the uninstall title
  // has to come from screen_model.
  app.mode = SetupMode::Uninstall;
  EXPECT_EQ(screen_model(app, Screen::error).title, "Couldn't uninstall Kestrano");

  const auto russian_run = [] {
    if (!set_current_language("ru")) std::exit(2);
    // Made after the language is set, because error_title is a finished text stored in the app
    // from the start; the first check below reads it untouched.
    App app = make_test_app(SetupMode::Install, untouched_root, std::chrono::steady_clock::now());
    auto progress = record_job_at(app, JobPhase::Downloading);
    progress->done = 2 * MiB;
    progress->total = 5 * MiB - 1;
    publish_release_version(*progress, "1.2.3");
    int failures = 0;
    // Counts mismatches and carries on, so all of them reach stderr before the exit status reports
    // the result.
    const auto check = [&failures](const std::string& got, const std::string& want) {
      if (got != want) {
        std::fprintf(stderr, "got \"%s\", expected \"%s\"\n", got.c_str(), want.c_str());
        ++failures;
      }
    };
    check(app.error_title, "Не получилось установить");
    // The no-break spaces keep each number with its unit: wrap_body breaks at ordinary spaces
    // only, so "2" and "МБ" cannot land on different lines.
    check(screen_model(app, Screen::progress).body, "Скачиваем Kestrano 1.2.3 \u2014 2\u00A0МБ из 5\u00A0МБ");
    check(screen_model(app, Screen::welcome).buttons[1].label, "Установить");
    app.mode = SetupMode::Uninstall;
    check(screen_model(app, Screen::error).title, "Не получилось удалить");
    // The job is still in its Downloading phase; in uninstall mode the title must not depend on
    // it.
    check(screen_model(app, Screen::progress).title, "Удаляем Kestrano…");
    std::exit(failures == 0 ? 0 : 1);
  };
  EXPECT_EXIT(russian_run(), ::testing::ExitedWithCode(0), "");
}

TEST(AppTest, StartsOnTheFirstScreenOfItsModeWithBothOptionsOn) {
  const Instant now = std::chrono::steady_clock::now();
  for (SetupMode mode : {SetupMode::Install, SetupMode::Uninstall}) {
    const App app = make_test_app(mode, untouched_root, now);
    EXPECT_EQ(app.screen, mode == SetupMode::Install ? Screen::welcome : Screen::uninstall_confirm);
    EXPECT_EQ(app.options, (std::array<bool, 2>{true, true}));
    // The same in both modes, since screen_model substitutes the uninstall title when it builds
    // the error screen.
    EXPECT_EQ(app.error_title, "Couldn't install Kestrano");
    // A one-pixel placeholder, with a pixel buffer that already agrees with its size.
    EXPECT_EQ(app.canvas.width, 1u);
    EXPECT_EQ(app.canvas.height, 1u);
    EXPECT_EQ(app.canvas.pixels, std::vector<Pixel>{0});
    EXPECT_EQ(app.scale, 1.0f);
    EXPECT_FALSE(app.previous_screen);
    EXPECT_FALSE(app.job);
    // Tweens begin at their end values: the screen fully shown, the switch matching its option
    // that is on, the row not hovered. Nothing animates on the first frame.
    EXPECT_EQ(tween_value(app.screen_tween, now), 1.0f);
    EXPECT_EQ(tween_value(app.switch_tweens[1], now), 1.0f);
    EXPECT_EQ(tween_value(app.option_hover, now), 0.0f);
    EXPECT_FALSE(tween_running(app.screen_tween, now));
    EXPECT_EQ(app.started_at, now);
    EXPECT_EQ(app.last_frame, now);
    // Left of the canvas, so no control counts as hovered before the pointer first moves.
    EXPECT_EQ(app.pointer.x, -1.0f);
  }
}

class LayoutTest : public ::testing::Test {
 protected:
  // Must stay declared before T and step: members are initialised in declaration order, and both
  // measure with these fonts.
  TextContext text = load_embedded_fonts();
  float T = text_height(text, kFontBold, 24.0f);
  // Distance between body lines: 1.15 times the height of 15-pixel regular text, about 23.49.
  float step = 1.15f * text_height(text, kFontRegular, 15.0f);
};

TEST_F(LayoutTest, TitleAndBodyStackFromTheTop) {
  // The other expectations are written in terms of T, so T itself is pinned here; otherwise a
  // changed font measurement would shift both sides and go unnoticed.
  ASSERT_NEAR(T, 32.688f, 1e-4f);
  // show_progress is false, yet the bar's position is checked below: the layout places the bar
  // whether or not it is shown.
  const ScreenLayout layout = layout_screen(text, ScreenModel{"Title", "Body", {}, {}, false});
  EXPECT_EQ(layout.title_top, 156.0f);
  EXPECT_EQ(layout.title.font, kFontBold);
  EXPECT_EQ(layout.title.size, 24.0f);
  // 156 + 32.688 + 8 = 196.688.
  EXPECT_FLOAT_EQ(layout.body_top, 156.0f + T + 8.0f);
  EXPECT_FLOAT_EQ(layout.line_step, 1.15f * 20.43f);
  ASSERT_EQ(layout.body_lines.size(), 1u);
  EXPECT_EQ(layout.body_lines[0].font, kFontRegular);
  EXPECT_EQ(layout.body_lines[0].size, 15.0f);
  // The bar follows the content: one line, 20 below it, 6 more.
  EXPECT_FLOAT_EQ(layout.progress_bar.y, 156.0f + T + 8.0f + step + 26.0f);
  // Title letter spacing of -0.4 after every glyph but the last.
  const ShapedText plain = shape_text(text, kFontBold, "Title", 24.0f, 0.0f);
  // Five glyphs have four gaps, so the title is 1.6 narrower than the same text shaped without
  // spacing.
  EXPECT_NEAR(layout.title.width, plain.width - 4 * 0.4f, 1e-3f);
}

TEST_F(LayoutTest, AnEmptyBodyPutsTheBarRightBelowTheTitle) {
  const App app = make_test_app(SetupMode::Uninstall, untouched_root, std::chrono::steady_clock::now());
  // The real uninstall progress model, whose body is empty and which has neither buttons nor an
  // option row.
  const ScreenLayout layout = layout_screen(app, screen_model(app, Screen::progress));
  EXPECT_TRUE(layout.body_lines.empty());
  EXPECT_TRUE(layout.show_progress);
  EXPECT_EQ(layout.progress_bar.x, 104.0f);
  EXPECT_EQ(layout.progress_bar.width, 392.0f);
  // 156 + 32.688 + 26 = 214.688: with no lines, the gap of 8 between title and body goes away as
  // well.
  EXPECT_FLOAT_EQ(layout.progress_bar.y, 156.0f + T + 26.0f);
  EXPECT_TRUE(layout.button_rects.empty());
  EXPECT_FALSE(layout.option_row);

  // A body of spaces wraps to no lines and must be laid out exactly like an empty one.
  const ScreenLayout spaces = layout_screen(text, ScreenModel{"T", "    ", {}, {}, false});
  EXPECT_TRUE(spaces.body_lines.empty());
  EXPECT_FLOAT_EQ(spaces.progress_bar.y, 156.0f + T + 26.0f);
}

TEST_F(LayoutTest, ButtonsSitAtTheBottomInOneOrTwoColumns) {
  const Button any{.label = "B", .primary = true, .enabled = true, .action = Action::close};
  struct Case {
    std::size_t buttons;
    std::vector<Rect> rects;
  };
  // Two columns share the 392 width with a gap of 14: (392 - 14) / 2 = 189, and the second starts
  // at 104 + 189 + 14 = 307. A third button gets no rectangle, so the list of rectangles can be
  // shorter than the list of buttons.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {{104, 362, 392, 40}}},
      {2, {{104, 362, 189, 40}, {307, 362, 189, 40}}},
      {3, {{104, 362, 189, 40}, {307, 362, 189, 40}}},
  };
  for (const Case& c : cases) {
    const ScreenLayout layout =
        layout_screen(text, ScreenModel{"T", "B", std::vector<Button>(c.buttons, any), {}, false});
    EXPECT_EQ(layout.button_rects, c.rects) << c.buttons << " buttons";
  }
}

TEST_F(LayoutTest, TheOptionRowCentresItsTextsAndSwitchBelowTheBody) {
  const App app = make_test_app(SetupMode::Install, untouched_root, std::chrono::steady_clock::now());
  const ScreenModel model = screen_model(app, Screen::welcome);
  const ScreenLayout layout = layout_screen(app, model);
  // Has to stop the test here, because the next line dereferences the optional.
  ASSERT_TRUE(layout.option_row);
  const OptionRowLayout& row = *layout.option_row;
  const float L = text_height(text, kFontMedium, 14.5f);
  const float N = text_height(text, kFontRegular, 12.5f);
  // The row starts 20 below the body and the bar 26, so their areas overlap. That works because no
  // screen in the model table has both an option row and a visible bar.
  const float y = layout.body_top + static_cast<float>(layout.body_lines.size()) * step + 20.0f;
  const float H = 28.0f + L + 3.0f + N;  // 67.774 with the built-in fonts: above the minimum
  EXPECT_GT(H, 56.0f);
  EXPECT_FLOAT_EQ(row.rect.x, 104.0f);
  EXPECT_FLOAT_EQ(row.rect.y, y);
  EXPECT_FLOAT_EQ(row.rect.width, 392.0f);
  EXPECT_FLOAT_EQ(row.rect.height, H);
  EXPECT_EQ(row.switch_x, 436.0f);
  // The switch is 26 high and centred in the row: (67.774 - 26) / 2 = 20.887 below its top.
  EXPECT_FLOAT_EQ(row.switch_y, y + (H - 26.0f) / 2.0f);
  EXPECT_FLOAT_EQ(row.label_top, y + 14.0f);
  EXPECT_FLOAT_EQ(row.note_top, y + 14.0f + L + 3.0f);
  EXPECT_EQ(row.label.font, kFontMedium);
  EXPECT_EQ(row.label.size, 14.5f);
  EXPECT_EQ(row.note.font, kFontRegular);
  EXPECT_EQ(row.note.size, 12.5f);
  // The row does not push the bar down.
  EXPECT_FLOAT_EQ(layout.progress_bar.y, y + 6.0f);
}

// Passes the line heights straight to place_option_row, so the minimum height can be tested with
// values the built-in fonts would not give.
TEST(OptionRowTest, IsAtLeast56HighWithTheSwitchCentred) {
  struct Case {
    float label, note, height, switch_offset, label_offset;
  };
  // Offsets count from the row's top at 300. In the first case the texts with their gap take 10 +
  // 3 + 8 = 21, so in a row of 56 the label starts at (56 - 21) / 2 = 17.5 and the switch at (56 -
  // 26) / 2 = 15.
  const std::vector<Case> cases = {
      {10.0f, 8.0f, 56.0f, 15.0f, 17.5f},           // 28 + 21 = 49: the minimum holds
      {12.5f, 12.5f, 56.0f, 15.0f, 14.0f},          // exactly 56
      {19.749f, 17.025f, 67.774f, 20.887f, 14.0f},  // the built-in fonts' line heights
  };
  for (const Case& c : cases) {
    const OptionRowLayout row = place_option_row({}, {}, 300.0f, c.label, c.note);
    EXPECT_FLOAT_EQ(row.rect.height, c.height) << c.label;
    EXPECT_NEAR(row.switch_y, 300.0f + c.switch_offset, 1e-3f) << c.label;
    EXPECT_NEAR(row.label_top, 300.0f + c.label_offset, 1e-3f) << c.label;
    EXPECT_NEAR(row.note_top, row.label_top + c.label + 3.0f, 1e-3f) << c.label;
  }
}

class WrapTest : public LayoutTest {
 protected:
  // Font, size and letter spacing must be those wrap_body measures with, or the limits checked
  // below would not be the ones it breaks at.
  float width_of(const std::string& s) { return shape_text(text, kFontRegular, s, 15.0f, 0.0f).width; }
};

TEST_F(WrapTest, BreaksGreedilyAtSpacesOnly) {
  const std::string wide(60, 'W');
  // If this word fitted the column, the cases built from it would never force a break.
  ASSERT_GT(width_of(wide), 392.0f);
  struct Case {
    std::string body;
    std::vector<std::string> lines;
  };
  // Spaces inside or at the end of a line that fits are kept, and a body of spaces alone gives no
  // lines. A word wider than the column is never split but gets its own line. Newline, tab and
  // no-break space do not break.
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"a  b", {"a  b"}},
      {"a b ", {"a b "}},
      {wide, {wide}},
      {wide + " x", {wide, "x"}},
      {"x " + wide, {"x", wide}},
      {wide + "  x", {wide, "x"}},  // the empty word after the break is dropped
      {"a\nb\tc\u00A0d", {"a\nb\tc\u00A0d"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_body(text, c.body), c.lines) << c.body;
  }
}

TEST_F(WrapTest, BreaksOnlyWhenTheLineWouldBeWiderThanTheColumn) {
  const float exact = width_of("ab cd");
  EXPECT_EQ(wrap_body(text, "ab cd", exact), (std::vector<std::string>{"ab cd"}));
  // The next smaller float is the narrowest possible miss: a line exactly as wide as the column
  // stays whole, and one rounding step less breaks it.
  EXPECT_EQ(wrap_body(text, "ab cd", std::nextafter(exact, 0.0f)), (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(WrapTest, LongBodiesFillTheColumnWithoutLosingAWord) {
  const std::string body =
      "The latest version, just for you, without admin rights. Kestrano keeps itself up to date. "
      "The app and its shortcuts will be removed. Settings and sign-in stay here.";
  const std::vector<std::string> lines = wrap_body(text, body);
  // Guarantees at least two breaks, so the greedy check in the loop really runs.
  ASSERT_GE(lines.size(), 3u);
  std::string rejoined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(width_of(lines[i]), 392.0f) << lines[i];
    if (i + 1 < lines.size()) {
      // Greedy: the next line's first word would not have fitted.
      const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
      EXPECT_GT(width_of(lines[i] + " " + next_word), 392.0f) << lines[i];
    }
    // One space a break restores the body only because its words are separated by single spaces; a
    // double space at a break would lose one.
    rejoined += (i ? " " : "") + lines[i];
  }
  EXPECT_EQ(rejoined, body);
  const ScreenLayout layout = layout_screen(text, ScreenModel{"T", body, {}, {}, false});
  // The layout must wrap to the same default column as a direct wrap_body call.
  EXPECT_EQ(layout.body_lines.size(), lines.size());
}

}  // namespace
}  // namespace kestrano

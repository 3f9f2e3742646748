/*
 * Turns the application state into what a screen says and then into where each piece goes.
 * screen_model picks the translated texts, buttons and option row by screen and setup mode; during
 * an install it also reads the running job's phase and counters. layout_screen shapes those texts
 * and stacks them downwards, each block starting where the measured height of the one above ends.
 * The buttons are the exception: they keep a fixed top, so a longer body does not move them.
 */
#include "setup/ui/app/screens.hpp"

#include <algorithm>
#include <utility>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/texts.hpp"

namespace kestrano {
namespace {

constexpr float kTitleSize = 24.0f;
constexpr float kTitleSpacing = -0.4f;
constexpr float kBodySize = 15.0f;
constexpr float kLabelSize = 14.5f;
constexpr float kNoteSize = 12.5f;
constexpr float kMinRowHeight = 56.0f;
constexpr float kSwitchHeight = 26.0f;
// The 44 px wide switch ends at 480, which leaves 16 px to the row's right edge at 496, the same
// as the texts' inset on the left.
constexpr float kSwitchX = 436.0f;
// Two buttons and a 14 px gap fill the column: 189 + 14 + 189 = 392, so the second starts at 104 +
// 189 + 14 = 307.
constexpr float kTwoButtonWidth = 189.0f;
constexpr float kSecondButtonX = 307.0f;

Button button(std::string_view key, Emphasis emphasis, Action action, bool enabled = true) {
  return Button{std::string(tr(key)), emphasis == Emphasis::primary, enabled, action};
}

Button cancel_button(bool enabled = true) {
  return button("common.cancel", Emphasis::secondary, Action::cancel, enabled);
}

// `index` also selects the switch tween that the row is drawn with.
OptionRow option_row(std::string_view label, std::string_view note, std::uint8_t index) {
  return OptionRow{std::string(tr(label)), std::string(tr(note)), index};
}

// The install progress body and whether Cancel still works, from the job's phase: past the
// unpacking the program folder may already be changing, so the job can no longer stop.
std::pair<std::string, bool> install_progress_body(const App& app) {
  // Without a job or its progress the body reads as finishing.
  std::uint8_t phase = static_cast<std::uint8_t>(JobPhase::Finishing);
  if (app.job && app.job->progress) {
    phase = app.job->progress->phase.load(std::memory_order_relaxed);
    // The phase arrives as a raw number, so anything beyond the last accepted phase is mapped to
    // Finishing before the cast.
    if (phase > static_cast<std::uint8_t>(JobPhase::Removing))
      phase = static_cast<std::uint8_t>(JobPhase::Finishing);
  }
  // Relies on the order of JobPhase: from Closing onwards Cancel is disabled, so a new phase must
  // be placed with this in mind.
  const bool cancel_enabled = phase < static_cast<std::uint8_t>(JobPhase::Closing);
  switch (static_cast<JobPhase>(phase)) {
    case JobPhase::Checking:
      return {std::string(tr("progress.checking")), cancel_enabled};
    case JobPhase::Downloading: {
      // The job can be dereferenced here, because the phase is Downloading only if it was read
      // from this progress object.
      const JobProgress& progress = *app.job->progress;
      // The counters first, each one load; the version is copied under its lock only for the copy.
      const std::uint64_t done = progress.done.load(std::memory_order_relaxed);
      // The two relaxed loads are independent, so the pair may mix two moments; they only feed the
      // displayed text.
      const std::uint64_t total = progress.total.load(std::memory_order_relaxed);
      const std::string version = progress.version_copy();
      const std::string done_text = size_mb(done);
      const std::string total_text = size_mb(total);
      return {
          tr_args("progress.downloading", {{"version", version}, {"done", done_text}, {"total", total_text}}),
          cancel_enabled};
    }
    case JobPhase::Unpacking:
      return {std::string(tr("progress.unpacking")), cancel_enabled};
    case JobPhase::Closing:
      return {std::string(tr("progress.closing")), cancel_enabled};
    default:
      return {std::string(tr("progress.finishing")), cancel_enabled};
  }
}

}  // namespace

ScreenModel screen_model(const App& app, Screen screen) {
  // Any mode other than Install takes the uninstall texts.
  const bool install = app.mode == SetupMode::Install;
  ScreenModel model;
  switch (screen) {
    case Screen::uninstall_confirm:
      model.title = tr("uninstall.title");
      model.body = tr("uninstall.body");
      model.buttons = {cancel_button(), button("uninstall.confirm", Emphasis::primary, Action::uninstall)};
      break;
    case Screen::app_running:
      model.title = tr("running.title");
      if (install) {
        model.body = tr("running.install_body");
        model.buttons = {cancel_button(),
                         button("running.close_install", Emphasis::primary, Action::close_app_and_install)};
      } else {
        model.body = tr("running.uninstall_body");
        model.buttons = {cancel_button(), button("running.close_uninstall", Emphasis::primary,
                                                 Action::close_app_and_uninstall)};
      }
      break;
    case Screen::progress:
      model.show_progress = true;
      if (install) {
        model.title = tr("progress.title");
        auto [body, cancel_enabled] = install_progress_body(app);
        model.body = std::move(body);
        model.buttons = {cancel_button(cancel_enabled)};
      } else {
        // An uninstall in progress has no body and no buttons, so the layout gets no body lines
        // and no button rectangles.
        model.title = tr("uninstall.progress");
      }
      break;
    case Screen::done:
      if (install) {
        model.title = tr("done.title");
        model.body = tr_args("done.body_linux", {{"version", app.installed_version}});
        model.option_row = option_row("done.launch", "done.launch_note", 1);
      } else {
        model.title = tr("uninstall.done_title");
        model.body = tr("uninstall.done_body");
      }
      model.buttons = {button("common.done", Emphasis::primary, Action::finish)};
      break;
    case Screen::error:
      // Only the title differs by mode; the body comes from the app in both.
      model.title = install ? app.error_title : std::string(tr("error.uninstall_title"));
      model.body = app.error_body;
      if (install && app.retry_offered) {
        model.buttons = {button("common.close", Emphasis::secondary, Action::close),
                         button("common.retry", Emphasis::primary, Action::retry)};
      } else {
        // As the only button, Close becomes primary, so Enter still has something to choose.
        model.buttons = {button("common.close", Emphasis::primary, Action::close)};
      }
      break;
    case Screen::welcome:
    default:
      model.title = tr("welcome.title");
      model.body = tr("welcome.body");
      model.option_row = option_row("welcome.desktop", "welcome.desktop_note_linux", 0);
      model.buttons = {cancel_button(), button("welcome.install", Emphasis::primary, Action::install)};
      break;
  }
  return model;
}

// Splitting at single spaces turns a double space into an empty word. "a  b" therefore grows as
// "a", "a ", "a  b" and keeps both spaces, while leading spaces vanish because an empty line is
// simply replaced by the next word.
std::vector<std::string> wrap_body(const TextContext& text, std::string_view body, float max_width) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t start = 0;
  // The last word sets start to size + 1, which ends the loop. An empty body makes one pass with
  // an empty word and yields no line.
  while (start <= body.size()) {
    std::size_t end = body.find(' ', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view word = body.substr(start, end - start);
    if (current.empty()) {
      current = word;
    } else {
      std::string candidate = current;
      candidate += ' ';
      candidate += word;
      // The whole candidate is shaped again, since the width of a shaped line need not be the sum
      // of its words' widths.
      if (shape_text(text, kFontRegular, candidate, kBodySize, 0.0f).width > max_width) {
        lines.push_back(std::move(current));
        current = word;
      } else {
        current = std::move(candidate);
      }
    }
    start = end + 1;
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// With a label 17 high and a note 15 high, the texts take 35 and the row 63, with 14 px above and
// below. The label then starts at y + 14, the note at y + 34 and the switch at y + 18.5. For
// smaller texts the 56 px minimum applies and the spare height is shared equally.
OptionRowLayout place_option_row(ShapedText label, ShapedText note, float y, float label_height,
                                 float note_height) {
  const float texts = label_height + 3.0f + note_height;
  const float height = std::max(28.0f + texts, kMinRowHeight);
  OptionRowLayout row;
  row.label = std::move(label);
  row.note = std::move(note);
  row.rect = Rect{kContentLeft, y, kContentWidth, height};
  row.switch_x = kSwitchX;
  row.switch_y = y + (height - kSwitchHeight) / 2.0f;
  row.label_top = y + (height - texts) / 2.0f;
  row.note_top = row.label_top + label_height + 3.0f;
  return row;
}

ScreenLayout layout_screen(const TextContext& text, const ScreenModel& model) {
  ScreenLayout layout;
  layout.title = shape_text(text, kFontBold, model.title, kTitleSize, kTitleSpacing);
  layout.title_top = kTitleTop;
  const float title_height = text_height(text, kFontBold, kTitleSize);
  layout.body_top = kTitleTop + title_height + 8.0f;
  layout.line_step = 1.15f * text_height(text, kFontRegular, kBodySize);

  for (const std::string& line : wrap_body(text, model.body)) {
    layout.body_lines.push_back(shape_text(text, kFontRegular, line, kBodySize, 0.0f));
  }
  // An empty body also drops the 8 px gap under the title. With a title 29 high and two lines of
  // step 20, the body starts at 193 and ends at 233, so the next block starts at 253.
  float y = layout.body_lines.empty()
                ? kTitleTop + title_height
                : layout.body_top + static_cast<float>(layout.body_lines.size()) * layout.line_step;
  y += 20.0f;

  if (model.option_row) {
    layout.option_row = place_option_row(
        shape_text(text, kFontMedium, model.option_row->label, kLabelSize, 0.0f),
        shape_text(text, kFontRegular, model.option_row->note, kNoteSize, 0.0f), y,
        text_height(text, kFontMedium, kLabelSize), text_height(text, kFontRegular, kNoteSize));
  }

  // The bar is placed for every model and show_progress decides whether it is drawn. It shares its
  // starting height with the option row, which works because no model has both.
  layout.progress_bar = ProgressBarLayout{kContentLeft, y + 6.0f, kContentWidth};
  layout.show_progress = model.show_progress;

  if (model.buttons.size() == 1) {
    layout.button_rects = {Rect{kContentLeft, kButtonTop, kContentWidth, kButtonHeight}};
  } else if (model.buttons.size() >= 2) {
    // Only the first two buttons get a rectangle; further ones would be neither placed nor drawn.
    layout.button_rects = {Rect{kContentLeft, kButtonTop, kTwoButtonWidth, kButtonHeight},
                           Rect{kSecondButtonX, kButtonTop, kTwoButtonWidth, kButtonHeight}};
  }
  return layout;
}

ScreenLayout layout_screen(const App& app, const ScreenModel& model) {
  return layout_screen(app.text, model);
}

}  // namespace kestrano

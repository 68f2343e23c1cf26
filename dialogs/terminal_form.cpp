/*
 * Runs the configuration form, the solid-cache form and the about box as prompts on a
 * LineTerminal: text goes out through Say and one line at a time comes back through ReadLine. Both
 * settings forms edit a local copy filled from the live objects, and nothing typed reaches those
 * objects until OK hands the copy to the form's Accept function. "Load default" and "cache clear"
 * are the exceptions and act on the live objects at once. End of input must leave both nested
 * loops without a further OK, so AskText and RunSolidForm report it by returning false.
 */
#include "dialogs/terminal_form.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "dialogs/about_text.h"
#include "dialogs/applied_settings.h"
#include "dialogs/config_form.h"
#include "dialogs/solid_form.h"

namespace dialogs {

using config::AskUser;
using config::IniPlaces;

namespace {

// The letters named here are the cases of the switch in RunConfigurationForm, so the two have to
// change together.
constexpr char kConfigCommands[] =
    "Type a line's number to toggle it (several numbers, or FROM-TO, toggle several);\n"
    "a select all, n unselect all, d load default, u user defined, t stay on top,\n"
    "p per-user, s solid..., ? show the form again, o OK, c cancel.\n";
// The numbers 3 to 7 follow the order of the fields table in RunSolidForm and of the lines in
// ShowSolidForm.
constexpr char kSolidCommands[] =
    "Type 1 or 2 to toggle a box, 3 to 7 to type a new text; l cache clear...,\n"
    "? show the form again, o OK, c cancel.\n";

// Text of white space alone comes back empty, because begin then runs up to end. The casts matter
// for bytes above 127: a negative char passed to isspace is undefined behaviour.
std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Box(bool on) { return on ? "[x]" : "[ ]"; }

// Right-aligns the number in four columns and adds a space, so 7 and 12 line up; snprintf cuts a
// longer number instead of overrunning the buffer.
std::string Numbered(std::size_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%4zu ", number);
  return text;
}

// `index` counts from 0 while the user sees numbers from 1; ParseLineNumbers takes the 1 off
// again.
std::string LineShown(const ConfigForm& form, std::size_t index) {
  const ConfigForm::Line& line = form.lines[index];
  return "  " + Box(line.selected) + Numbered(index + 1) + line.text + "\n";
}

void ShowConfigForm(LineTerminal& terminal, const ConfigForm& form) {
  std::string text = "\ntavu_s.spi config\nDLL defined:\n";
  for (std::size_t i = 0; i < form.lines.size(); ++i) text += LineShown(form, i);
  text += "User defined: (semi-colon separated list like bin;img;mdf)\n  " + form.userExtensions + "\n";
  text += Box(form.topMost) + " Stay password dialog on top\n";
  text += Box(form.perUser) + " Per-user configuration (ini in AppData)\n";
  terminal.Say(text + kConfigCommands);
}

// "7", "3-9" or several of them; false (naming the first bad one) when any
// is no line of the form, and then nothing is toggled.
bool ParseLineNumbers(const std::string& text, std::size_t count, std::vector<std::size_t>* indexes,
                      std::string* bad) {
  std::string token;
  std::vector<std::string> tokens;
  // The added space ends the last token, so "1,3-5" gives "1" and "3-5" without an extra step
  // after the loop. Several separators in a row give no empty tokens.
  for (char c : text + " ") {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  for (const std::string& t : tokens) {
    const std::size_t dash = t.find('-');
    const std::string first = t.substr(0, dash);
    // Only the first dash splits. Without one, last equals first and the range is a single line;
    // "3-" leaves last empty and "1-2-3" leaves it "2-3", and `number` refuses both.
    const std::string last = dash == std::string::npos ? first : t.substr(dash + 1);
    auto number = [count](const std::string& digits, std::size_t* value) {
      // Nine digits make at most 999999999, which fits even a 32-bit size_t, so the sum below
      // cannot overflow.
      if (digits.empty() || digits.size() > 9) return false;
      *value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + static_cast<std::size_t>(c - '0');
      }
      return *value >= 1 && *value <= count;
    };
    std::size_t from = 0;
    std::size_t to = 0;
    // A reversed range such as "9-3" is refused, not swapped. Indexes of earlier tokens are
    // already in the list by then, so a caller must ignore the list when the result is false.
    if (!number(first, &from) || !number(last, &to) || to < from) {
      *bad = t;
      return false;
    }
    // "3-5" appends 2, 3 and 4. Overlapping ranges leave duplicates in the list, and the caller
    // toggles once for each of them.
    for (std::size_t n = from; n <= to; ++n) indexes->push_back(n - 1);
  }
  return true;
}

// The answer to `prompt`; false at the end of input. An empty answer keeps
// `text` as it is.
bool AskText(LineTerminal& terminal, const std::string& prompt, std::string* text) {
  terminal.Say(prompt + " [" + *text + "] (Enter keeps it): ");
  std::string line;
  if (!terminal.ReadLine(&line)) return false;
  // The line is stored untrimmed, so a folder name keeps its spaces, and an answer of spaces alone
  // replaces the old text.
  if (!line.empty()) *text = line;
  return true;
}

void ShowSolidForm(LineTerminal& terminal, const SolidForm& form) {
  std::string text = "\ntavu_s.spi config cache for solid archive\n";
  text += "  1 Solid cache 7z:  " + Box(form.solid7z) + "\n";
  text += "  2 Solid cache rar: " + Box(form.solidrar) + "\n";
  // Shown, not edited, as in the dialog.
  text += "    Look-ahead:      " + form.lookahead + "\n";
  text += "  3 Memory max:      " + form.memory + " MB\n";
  text += "  4 Disk max:        " + form.disk + " MB\n";
  text += "  5 Memory purge:    " + form.purgeMemory + " MB\n";
  text += "  6 Disk purge:      " + form.purgeDisk + " MB\n";
  text += "  7 Cache folder:    " + form.folder + "\n";
  terminal.Say(text + kSolidCommands);
}

// The solid-cache form; false at the end of input.
bool RunSolidForm(LineTerminal& terminal, const LiveObjects& live, AskUser ask) {
  SolidForm form = FillSolidDialog(live);
  ShowSolidForm(terminal, form);
  struct Field {
    const char* name;
    // A pointer to member lets one table row name the text to edit in whichever SolidForm it is
    // applied to.
    std::string SolidForm::*text;
  };
  const Field fields[] = {
      {"Memory max (MB)", &SolidForm::memory},      {"Disk max (MB)", &SolidForm::disk},
      {"Memory purge (MB)", &SolidForm::purgeMemory}, {"Disk purge (MB)", &SolidForm::purgeDisk},
      {"Cache folder", &SolidForm::folder},
  };
  for (;;) {
    terminal.Say("solid> ");
    std::string line;
    // The false travels through RunConfigurationForm, which then returns too, so the edits of both
    // forms are dropped.
    if (!terminal.ReadLine(&line)) return false;
    const std::string command = Trimmed(line);
    if (command == "1" || command == "2") {
      bool& box = command == "1" ? form.solid7z : form.solidrar;
      box = !box;
      terminal.Say(std::string(command == "1" ? "Solid cache 7z: " : "Solid cache rar: ") + Box(box) + "\n");
    } else if (command.size() == 1 && command[0] >= '3' && command[0] <= '7') {
      // '3' gives row 0 and '7' gives row 4, so the range tested above must match the number of
      // rows in the table.
      const Field& field = fields[command[0] - '3'];
      if (!AskText(terminal, field.name, &(form.*field.text))) return false;
    } else if (command == "l" || command == "L") {
      // This works on the live cache at once; a later "c" does not bring the contents back.
      ClearCacheAsked(live, ask);
    } else if (command == "?") {
      ShowSolidForm(terminal, form);
    } else if (command == "o" || command == "O") {
      // After a refused OK the loop goes on with the same `form`, so the user can correct one
      // field without typing the others again.
      if (AcceptSolidDialog(live, form, ask)) return true;
    } else if (command == "c" || command == "C") {
      // Cancel also returns true: it only leads back to the configuration form, while false would
      // close that one as well.
      return true;
    } else if (!command.empty()) {
      terminal.Say(kSolidCommands);
    }
  }
}

}  // namespace

void RunAboutForm(LineTerminal& terminal, const std::string& engineVersion) {
  std::string text = "\nAbout tavu_s.spi\n";
  for (const std::string& line : AboutLines(engineVersion)) text += "  " + line + "\n";
  terminal.Say(text + "Press Enter: ");
  std::string line;
  // The result does not matter here, since end of input closes the box just as Enter does.
  terminal.ReadLine(&line);
}

void RunConfigurationForm(LineTerminal& terminal, const LiveObjects& live, AskUser ask) {
  RunConfigurationForm(terminal, live, config::ModuleIniPlaces(), ask);
}

void RunConfigurationForm(LineTerminal& terminal, const LiveObjects& live, const IniPlaces& places, AskUser ask) {
  ConfigForm form = FillConfigDialog(live);
  ShowConfigForm(terminal, form);
  for (;;) {
    terminal.Say("config> ");
    std::string line;
    if (!terminal.ReadLine(&line)) return;
    const std::string command = Trimmed(line);
    if (command.empty()) continue;
    // Lower-casing the first character makes the commands work in either case; the cast keeps
    // tolower defined for bytes above 127.
    const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(command[0])));
    if (std::isdigit(static_cast<unsigned char>(first))) {
      std::vector<std::size_t> indexes;
      std::string bad;
      if (!ParseLineNumbers(command, form.lines.size(), &indexes, &bad)) {
        terminal.Say("No line " + bad + ": the lines are 1 to " + std::to_string(form.lines.size()) + ".\n");
        continue;
      }
      // A line named twice is toggled twice and ends as it began, as with "5 5". Showing the lines
      // in a second loop means that each one is printed in its final state.
      for (std::size_t i : indexes) form.lines[i].selected = !form.lines[i].selected;
      for (std::size_t i : indexes) terminal.Say(LineShown(form, i));
      continue;
    }
    // Only "u" takes text after its letter. Longer words get the help instead of acting on their
    // first letter, so "cancel" or "open" neither closes the form nor saves it.
    if (command.size() > 1 && first != 'u') {
      terminal.Say(kConfigCommands);
      continue;
    }
    switch (first) {
      case 'a':
      case 'n':
        for (ConfigForm::Line& l : form.lines) l.selected = first == 'a';
        terminal.Say(first == 'a' ? "Every line selected.\n" : "No line selected.\n");
        break;
      case 'd':
        // As the dialog's button: the defaults are live at once, before OK.
        ResetSettings(live);
        // The form is filled anew from the live objects, so edits not yet confirmed by OK are lost
        // along with the old copy.
        form = FillConfigDialog(live);
        ShowConfigForm(terminal, form);
        break;
      case 'u':
        if (command.size() > 1) {
          // "u TEXT": the text after the command, as typed.
          form.userExtensions = Trimmed(command.substr(1));
        } else {
          std::string text = form.userExtensions;
          // Enter keeps the old list in AskText, so an empty answer cannot clear it; hence the
          // hint.
          terminal.Say("A single ; empties the list.\n");
          if (!AskText(terminal, "User defined", &text)) return;
          form.userExtensions = text;
        }
        terminal.Say("User defined: " + form.userExtensions + "\n");
        break;
      case 't':
        form.topMost = !form.topMost;
        terminal.Say(Box(form.topMost) + " Stay password dialog on top\n");
        break;
      case 'p':
        form.perUser = !form.perUser;
        terminal.Say(Box(form.perUser) + " Per-user configuration (ini in AppData)\n");
        break;
      case 's':
        // False means that the input ended inside the solid form, and this form then closes
        // without its OK. An OK already given there stays in effect.
        if (!RunSolidForm(terminal, live, ask)) return;
        terminal.Say("\nBack to tavu_s.spi config (? shows the form).\n");
        break;
      case '?':
        ShowConfigForm(terminal, form);
        break;
      case 'o':
        AcceptConfigDialog(live, form, places, ask);
        // The form closes after this one call, unlike the solid form, whose loop goes on when its
        // OK is refused.
        return;
      case 'c':
        return;
      default:
        terminal.Say(kConfigCommands);
        break;
    }
  }
}

}  // namespace dialogs

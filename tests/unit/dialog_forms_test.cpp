// The forms behind the configuration windows, driven as the dialogs and the
// terminal form drive them: filled from live objects of the test's own,
// changed as a user would, applied, and then checked in those objects and
// the INI file. Every message goes to a fake user that answers from a
// script.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs/about_text.h"
#include "dialogs/applied_settings.h"
#include "dialogs/config_form.h"
#include "dialogs/decimal_text.h"
#include "dialogs/folder_creation.h"
#include "dialogs/solid_form.h"
#include "dialogs/terminal_form.h"
#include "platform/abi.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/private_files.h"
#include "platform/profile.h"
#include "tests/support/own_live_objects.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/engine_test_support.h"

namespace {

using config::Settings;
using platform::MessageAnswer;
using platform::MessageButtons;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Puts in one separator and leaves `name` as it is, so a final separator in `name` survives: the
// folder cases below rely on that to tell "cache" from "cache/".
std::string Join(const std::string& folder, const std::string& name) {
  return folder + platform::kPathSeparator + name;
}

// True for files and folders alike; IsFolder tells them apart.
bool Exists(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status);
}

bool IsFolder(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status) && status.isDirectory();
}

std::string Key(const char* key, const std::string& path) {
  char buffer[4096];
  platform::ReadProfileString("tavu_s", key, "<none>", buffer, sizeof buffer, path);
  return buffer;
}

struct Message {
  std::string text;
  std::string caption;
  MessageButtons buttons;
};

// Records every message; answers the questions in the order given, and an
// unexpected question with NoAnswer.
struct FakeUser {
  // Static because the forms are given `&FakeUser::Ask`, a plain function with no object behind
  // it. The lists therefore outlive a test, and SetUp has to empty them.
  static inline std::vector<MessageAnswer> answers;
  static inline std::vector<Message> shown;
  static MessageAnswer Ask(const std::string& text, const std::string& caption, MessageButtons buttons) {
    shown.push_back({text, caption, buttons});
    // Messages with a single button take nothing from the script, so `answers` lists replies to
    // real questions and an error shown in between does not shift them.
    if (buttons == MessageButtons::Ok || buttons == MessageButtons::ErrorOk) return MessageAnswer::Ok;
    if (answers.empty()) return MessageAnswer::NoAnswer;
    const MessageAnswer answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const Message& m : shown) texts.push_back(m.text);
    return texts;
  }
};

// The forms work on live objects of the test's own; the cache in a folder
// of the test's own.
class DialogForms : public testing::Test {
 protected:
  // Runs before each test and leaves five format entries, the INI path on the per-user place, and
  // the cache working in its own folder. No INI file exists yet, and the per-user folder is left
  // unmade on purpose: tests that save call MakePerUserFolder first, and others check that it
  // never appeared.
  void SetUp() override {
    FakeUser::answers.clear();
    FakeUser::shown.clear();

    testing_support::MakeFolders(folder_ / "module");
    testing_support::MakeFolders(folder_ / "appdata");
    places_.beside = Join(folder_.path(), "module") + platform::kPathSeparator + "tavu_s.spi.ini";
    places_.perUserFolder = Join(Join(folder_.path(), "appdata"), "tavu");
    places_.perUser = Join(places_.perUserFolder, "tavu_s.spi.ini");

    auto settings = std::make_shared<Settings>();
    settings->extensions.AddFormatExtension("zip", "zip");
    // The same extension in two cases and with two formats: the form must show it as one line with
    // both names.
    settings->extensions.AddFormatExtension("img", "APFS");
    settings->extensions.AddFormatExtension("IMG", "FAT");
    settings->extensions.AddFormatExtension("squashfs", "SquashFS");
    settings->extensions.AddFormatExtension("7z", "7z");
    settings->iniPath = places_.perUser;
    settings_.Publish(settings);
    dialogs::ResetSettings(live_);

    cacheFolder_ = Join(folder_.path(), "cache");
    testing_support::MakeFolders(cacheFolder_);
    cache_.SetFolder(cacheFolder_);
  }

  // The per-user file's place, made ready for saves.
  void MakePerUserFolder() { testing_support::MakeFolders(places_.perUserFolder); }

  // Asks the live settings at each call, because accepting the configuration form can move the
  // file from one place to the other.
  std::string ini() const { return settings_.Current()->iniPath; }
  // The cache reports its folder with a final separator even when SetFolder was given none, so
  // comparisons use this text and not `cacheFolder_`.
  std::string cacheFolderText() const { return cacheFolder_ + platform::kPathSeparator; }

  // Made before the objects and removed after them: the cache's files lie
  // in it.
  TempFolder folder_;
  testing_support::OwnLiveObjects own_;
  // These references point into `own_`, so they must stay declared after it.
  const dialogs::LiveObjects& live_ = own_.live;
  config::SettingsHolder& settings_ = own_.settings;
  solid_cache::SolidCache& cache_ = own_.cache;
  config::IniPlaces places_;
  std::string cacheFolder_;
};

TEST_F(DialogForms, ConfigFormShowsTheLiveSettings) {
  settings_.Update([](Settings& s) {
    s.extensions.SetEnabled("zip", false);
    // Empty parts and the repeat in another case are dropped, and the first spelling is kept:
    // "BIN;bin;;Img;" is shown as "BIN;Img".
    s.extensions.SetUserExtensions("BIN;bin;;Img;");
    // The form shows this flag the other way round: `shared` set means the per-user box is clear,
    // as checked at the end.
    s.shared = true;
  });
  own_.prompt.SetTopMost(true);
  const dialogs::ConfigForm form = dialogs::FillConfigDialog(live_);
  // Five format entries give four lines, since "img" and "IMG" share one.
  ASSERT_EQ(form.lines.size(), 4u);
  // Table order, ignoring case; the names of one extension joined; a long
  // extension runs into its names.
  EXPECT_EQ(form.lines[0].text, "*.7z      7z");
  EXPECT_EQ(form.lines[1].text, "*.img     APFS, FAT");
  // The names start at column ten, counting "*.": "*.zip" is padded with five spaces, while
  // "*.squashfs" is already ten characters long and leaves no gap.
  EXPECT_EQ(form.lines[2].text, "*.squashfsSquashFS");
  EXPECT_EQ(form.lines[3].text, "*.zip     zip");
  EXPECT_EQ(form.lines[3].extension, "zip");
  EXPECT_FALSE(form.lines[3].selected);
  EXPECT_TRUE(form.lines[1].selected);
  EXPECT_EQ(form.userExtensions, "BIN;Img");
  EXPECT_TRUE(form.topMost);
  EXPECT_FALSE(form.perUser);
}

TEST_F(DialogForms, ConfigOkAppliesAndSavesToTheChosenPlace) {
  MakePerUserFolder();
  dialogs::ConfigForm form = dialogs::FillConfigDialog(live_);
  // Index 3 is zip because the lines are sorted: 7z, img, squashfs, zip. Another format in SetUp
  // could shift it.
  form.lines[3].selected = false;  // zip
  form.userExtensions = "nrg;;NRG;iso";
  form.topMost = true;
  dialogs::AcceptConfigDialog(live_, form, places_, &FakeUser::Ask);

  EXPECT_TRUE(FakeUser::shown.empty());
  const auto s = settings_.Current();
  EXPECT_FALSE(s->extensions.Supports("a.zip"));
  EXPECT_TRUE(s->extensions.Supports("a.nrg"));
  EXPECT_TRUE(own_.prompt.topMost());
  EXPECT_EQ(ini(), places_.perUser);
  EXPECT_EQ(Key("zip", places_.perUser), "0");
  EXPECT_EQ(Key("7z", places_.perUser), "1");
  // Saved without the empty part and the repeat, and in sorted order, so "nrg;;NRG;iso" comes back
  // as "iso;nrg".
  EXPECT_EQ(Key("user_extensions", places_.perUser), "iso;nrg");
  EXPECT_EQ(Key("topmost", places_.perUser), "true");
  // The per-user file carries no `shared` key; the next test but one shows the file beside the
  // module carrying it as 1.
  EXPECT_EQ(Key("shared", places_.perUser), "<none>");
}

TEST_F(DialogForms, EveryLineDeselectedWritesZeroForEveryExtensionKey) {
  MakePerUserFolder();
  dialogs::ConfigForm form = dialogs::FillConfigDialog(live_);
  for (auto& line : form.lines) line.selected = false;
  dialogs::AcceptConfigDialog(live_, form, places_, &FakeUser::Ask);
  // A deselected extension is saved as an explicit 0 and not left out, so the file tells "switched
  // off" from "never mentioned".
  for (const char* key : {"7z", "img", "squashfs", "zip"}) EXPECT_EQ(Key(key, ini()), "0") << key;
  const auto s = settings_.Current();
  EXPECT_FALSE(s->extensions.Supports("a.7z"));
  EXPECT_FALSE(s->extensions.Supports("a.IMG"));  // an engine extension, even though also user-defined
  // User extensions are apart from the lines of the form, so "bin" from the default list still
  // works with every line deselected.
  EXPECT_TRUE(s->extensions.Supports("a.bin"));
}

TEST_F(DialogForms, PerUserBoxClearedMovesTheFileBesideTheModule) {
  MakePerUserFolder();
  WriteFile(places_.perUser, "[tavu_s]\nmemory=5\n");
  dialogs::ConfigForm form = dialogs::FillConfigDialog(live_);
  // The box is set because `shared` is still off in the settings SetUp published, so clearing it
  // below is a real change of place.
  ASSERT_TRUE(form.perUser);
  form.perUser = false;
  dialogs::AcceptConfigDialog(live_, form, places_, &FakeUser::Ask);
  EXPECT_EQ(ini(), places_.beside);
  EXPECT_EQ(Key("shared", places_.beside), "1");
  EXPECT_FALSE(Exists(places_.perUser));
  EXPECT_TRUE(FakeUser::shown.empty());
}

// Numeric fields take any text.
TEST_F(DialogForms, NumbersAreReadAsTheLeadingDecimal) {
  // Leading blanks are skipped, then one sign may stand directly before the digits, and reading
  // stops at the first other character: "0x10" ends at the x and gives 0, and "- 5" gives 0
  // because a blank follows the sign. Values outside 32 bits stop at the nearest limit instead of
  // wrapping, so "2147483648" gives INT32_MAX.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"abc", 0},
      {"12MB", 12},
      {"-3", -3},
      {"  +7", 7},
      {"\t 42 7", 42},
      {"", 0},
      {"+", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(dialogs::ParseDecimal(c.first), c.second);
    // The same through the form, into the live holder.
    dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
    // Two separate fields take the same text, so both must go through the same reading. The
    // extremes also have to come back from the live settings unchanged.
    form.memory = c.first;
    form.purgeDisk = c.first;
    dialogs::ApplySolidDialog(live_, form);
    EXPECT_EQ(dialogs::CurrentCacheSettings(live_).memory, c.second);
    EXPECT_EQ(dialogs::CurrentCacheSettings(live_).purgeDisk, c.second);
  }
}

TEST_F(DialogForms, SolidFormStoresOnlyWhatDiffers) {
  // A 7 can come from a hand-edited file but never from a check box. It is shown as checked, and
  // applying the form then counts as a change.
  settings_.Update([](Settings& s) { s.solidrar = 7; });
  dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
  EXPECT_TRUE(form.solid7z);
  EXPECT_TRUE(form.solidrar);  // any non-zero value shows checked
  EXPECT_EQ(form.lookahead, "-1");
  EXPECT_EQ(form.memory, "100");
  EXPECT_EQ(form.disk, "1024");
  EXPECT_EQ(form.purgeMemory, "10");
  EXPECT_EQ(form.purgeDisk, "10");
  EXPECT_EQ(form.folder, cacheFolderText());

  form.solidrar = true;
  EXPECT_TRUE(dialogs::ApplySolidDialog(live_, form));  // 7 becomes the check state 1
  EXPECT_EQ(settings_.Current()->solidrar, 1);
  // The same form a second time: the live values now equal it, so false is reported.
  // AcceptSolidDialog relies on this difference to decide whether to save.
  EXPECT_FALSE(dialogs::ApplySolidDialog(live_, form));
  // Numbers are compared after reading, not as text: "0100" is decimal 100, equal to the live
  // value, and so is no change.
  form.memory = "0100";  // another text of the same number
  EXPECT_FALSE(dialogs::ApplySolidDialog(live_, form));
  form.solid7z = false;
  form.disk = "-1";
  EXPECT_TRUE(dialogs::ApplySolidDialog(live_, form));
  EXPECT_EQ(settings_.Current()->solid7z, 0);
  EXPECT_EQ(dialogs::CurrentCacheSettings(live_).disk, -1);
}

TEST_F(DialogForms, SolidOkWithoutAChangeWritesNothing) {
  MakePerUserFolder();
  // The memory value equals the live one, and the unknown key and the line ends are there to show
  // up any rewrite of the file.
  const std::string text = "[tavu_s]\r\nmemory=100\r\nkept=as it is\r\n";
  WriteFile(ini(), text);
  platform::FileStatus before;
  ASSERT_TRUE(platform::QueryFileStatus(ini(), &before));
  EXPECT_TRUE(dialogs::AcceptSolidDialog(live_, dialogs::FillSolidDialog(live_), &FakeUser::Ask));
  platform::FileStatus after;
  ASSERT_TRUE(platform::QueryFileStatus(ini(), &after));
  EXPECT_EQ(ReadFile(ini()), text);
  // The time is compared as well as the text, since a rewrite with identical contents would pass
  // the text check alone.
  EXPECT_EQ(after.lastWriteTime, before.lastWriteTime);
  EXPECT_TRUE(FakeUser::shown.empty());
}

TEST_F(DialogForms, SolidOkWithAChangeSaves) {
  MakePerUserFolder();
  dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
  form.memory = "12MB";
  EXPECT_TRUE(dialogs::AcceptSolidDialog(live_, form, &FakeUser::Ask));
  // What is saved is the number read from the field, 12, and not the text "12MB".
  EXPECT_EQ(Key("memory", ini()), "12");
  // The folder was not touched in the form, yet it is saved too: one change writes the other cache
  // settings along with it.
  EXPECT_EQ(Key("folder", ini()), cacheFolderText());
}

// The folder field, as the OK button checks and applies it. `answers` are
// the user's to the questions; `messages` what must be shown, with FOLDER
// standing for the text typed.
struct FolderCase {
  const char* what;
  std::string typed;  // below the test's folder
  bool fileAtTyped;   // a file where the folder is named
  bool fileAbove;     // a file where its parent would be
  std::vector<MessageAnswer> answers;
  std::vector<std::string> messages;
  // The result AcceptSolidDialog must give: true lets the dialog close, false keeps it open for
  // another try.
  bool closes;
};

// Fills in the typed path for the first FOLDER marker, whose length is the 6 below. Text without a
// marker comes back unchanged.
std::string Replaced(std::string text, const std::string& folder) {
  const auto at = text.find("FOLDER");
  if (at != std::string::npos) text.replace(at, 6, folder);
  return text;
}

TEST_F(DialogForms, FolderFieldIsCheckedBeforeItIsApplied) {
  const std::string s(1, platform::kPathSeparator);
  // The refused cases come first, so no INI file exists while they run; the last two save one. The
  // order of `messages` matters too: "below a file" is asked about first and fails only when
  // creation is tried.
  const std::vector<FolderCase> cases = {
      {"an existing file", "file", true, false, {}, {"Path: FOLDER already exists and is not a directory."}, false},
      {"below a file", "file" + s + "sub", false, true, {MessageAnswer::Yes},
       {"Directory: FOLDER is not found, create?", "Directory: FOLDER can't be created."}, false},
      {"creation refused by the user", "new" + s + "one", false, false, {MessageAnswer::No},
       {"Directory: FOLDER is not found, create?"}, false},
      {"nobody to answer", "new" + s + "one", false, false, {}, {"Directory: FOLDER is not found, create?"}, false},
      {"missing parents, no final separator", "new" + s + "deeper" + s + "deepest", false, false,
       {MessageAnswer::Yes}, {"Directory: FOLDER is not found, create?"}, true},
      {"an existing folder with the final separator", "cache" + s, false, false, {}, {}, true},
  };
  MakePerUserFolder();
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so what one case creates cannot satisfy another: "new/one" is
    // named twice and must be missing both times.
    TempFolder place;
    const std::string typed = Join(place.path(), c.typed);
    if (c.fileAtTyped) WriteFile(typed, "a file");
    if (c.fileAbove) WriteFile(Join(place.path(), "file"), "a file");
    // An accepted case that asks a question must start with the folder missing, or the IsFolder
    // check below would prove nothing.
    if (c.closes && !c.messages.empty()) {
      EXPECT_FALSE(Exists(typed));
    }
    testing_support::MakeFolders(Join(place.path(), "cache"));
    FakeUser::shown.clear();
    FakeUser::answers = c.answers;
    // A missing file gets a text of its own, so one comparison covers both "not changed" and "not
    // created".
    const std::string iniBefore = Exists(ini()) ? ReadFile(ini()) : "<no file>";

    dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
    form.folder = typed;
    // A second change beside the folder: when the folder is refused, this one must be held back
    // too, so memory stays 100 and does not become 55.
    form.memory = "55";
    EXPECT_EQ(dialogs::AcceptSolidDialog(live_, form, &FakeUser::Ask), c.closes);

    std::vector<std::string> expected;
    for (const std::string& m : c.messages) expected.push_back(Replaced(m, typed));
    EXPECT_EQ(FakeUser::Texts(), expected);
    for (const Message& m : FakeUser::shown) EXPECT_EQ(m.caption, "tavu_s");
    if (c.closes) {
      // The separator is added when it was not typed and never doubled: "new/deeper/deepest" gains
      // one, while "cache/" is kept as it is.
      const std::string stored = c.typed.back() == platform::kPathSeparator ? typed : typed + s;
      EXPECT_TRUE(IsFolder(typed));
      EXPECT_EQ(cache_.folder(), stored);
      EXPECT_EQ(Key("folder", ini()), stored);  // saved with its separator
      EXPECT_EQ(dialogs::FillSolidDialog(live_).folder, stored);  // and shown so
      EXPECT_EQ(dialogs::CurrentCacheSettings(live_).memory, 55);
      // The cache must leave `place` before the folder is removed at the end of the round. The
      // memory limit is put back as well, so the next case again starts from 100 with a change to
      // make.
      cache_.SetFolder(cacheFolder_);  // before `place` goes
      config::CacheSettings cache = dialogs::CurrentCacheSettings(live_);
      cache.memory = 100;
      dialogs::ApplyCacheLimits(live_, cache);
    } else {
      // The form stays open and nothing was applied or written.
      EXPECT_EQ(cache_.folder(), cacheFolderText());
      EXPECT_EQ(dialogs::CurrentCacheSettings(live_).memory, 100);
      EXPECT_EQ(Exists(ini()) ? ReadFile(ini()) : "<no file>", iniBefore);
      if (!c.fileAtTyped) {
        EXPECT_FALSE(IsFolder(typed));
      }
    }
  }
}

// The module found its folder gone (removed while no host ran): the cache
// knows it and cannot use it. OK asks to make it again, though nothing
// changed, and the cache then uses it.
TEST_F(DialogForms, StoredFolderDeletedSinceIsAskedForEvenWithoutAChange) {
  MakePerUserFolder();
  const std::string gone = Join(folder_.path(), "gone");
  // SetFolder throws for a missing folder and does not create it, yet it keeps the path: the form
  // below shows the new folder and not the old one.
  EXPECT_THROW(cache_.SetFolder(gone), std::exception);
  ASSERT_FALSE(cache_.diskUsable());
  const dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
  ASSERT_EQ(form.folder, gone + platform::kPathSeparator);

  FakeUser::answers = {MessageAnswer::Yes};
  // The form equals the live settings, so comparing values alone would skip the folder. It is the
  // unusable disk cache that makes OK look at it again.
  EXPECT_TRUE(dialogs::AcceptSolidDialog(live_, form, &FakeUser::Ask));
  EXPECT_EQ(FakeUser::Texts(), std::vector<std::string>{"Directory: " + form.folder + " is not found, create?"});
  EXPECT_EQ(FakeUser::shown[0].buttons, MessageButtons::PlainYesNo);
  EXPECT_TRUE(IsFolder(gone));
  EXPECT_TRUE(cache_.diskUsable());
  EXPECT_FALSE(Exists(ini()));  // nothing changed, nothing written
}

// Only the case differs: another folder on Linux, the same one on Windows;
// a change either way, handed to the cache_.
TEST_F(DialogForms, FolderDifferingOnlyInCaseIsAChange) {
  MakePerUserFolder();
  dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
  const std::string upper = Join(folder_.path(), "CACHE") + platform::kPathSeparator;
  form.folder = upper;
  FakeUser::answers = {MessageAnswer::Yes};  // asked where the case makes another folder
  // The spelling typed is what gets stored and saved, so the folder is compared exactly, even
  // where the file system ignores case.
  EXPECT_TRUE(dialogs::AcceptSolidDialog(live_, form, &FakeUser::Ask));
  EXPECT_EQ(cache_.folder(), upper);
  EXPECT_EQ(Key("folder", ini()), upper);
  EXPECT_TRUE(cache_.diskUsable());
}

// A folder in which no cache database can be had: the dialog must stay
// usable, and the cache where it was.
TEST_F(DialogForms, FolderTheCacheCannotUseKeepsTheOldOne) {
  MakePerUserFolder();
  ASSERT_TRUE(cache_.diskUsable());
  const std::string bad = Join(folder_.path(), "bad");
  // Making this also makes "bad" itself, so the folder check finds an existing folder and asks
  // nothing; the failure comes later, when the cache tries to open its database.
  testing_support::MakeFolders(Join(bad, "tavu_s.db"));  // a folder where the database would go

  dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
  form.folder = bad;
  form.memory = "55";
  EXPECT_FALSE(dialogs::AcceptSolidDialog(live_, form, &FakeUser::Ask));
  ASSERT_EQ(FakeUser::shown.size(), 1u);
  const Message& m = FakeUser::shown[0];
  EXPECT_EQ(m.buttons, MessageButtons::ErrorOk);
  // Looks for the start and the end of the message and leaves out the reason in the brackets,
  // whose wording depends on what failed. The folder appears as typed here, without a final
  // separator.
  EXPECT_EQ(m.text.rfind("Cache folder: " + bad + " cannot be used (", 0), 0u) << m.text;
  EXPECT_NE(m.text.find("The cache stays in " + cacheFolderText() + "."), std::string::npos) << m.text;
  EXPECT_EQ(cache_.folder(), cacheFolderText());
  EXPECT_TRUE(cache_.diskUsable());
  // The old database is still in its place, so trying the new folder did not cost the cache its
  // contents on disk.
  EXPECT_TRUE(Exists(Join(cacheFolder_, "tavu_s.db")));
  EXPECT_EQ(dialogs::CurrentCacheSettings(live_).memory, 100);  // nothing else stored either
  EXPECT_FALSE(Exists(ini()));

  // The same error caught for a caller of its own.
  bool changed = true;
  // Here the error comes back as text instead of going to the user, and an empty text would mean
  // success. `changed` starts as true, so finding false proves the failing call wrote it.
  EXPECT_NE(dialogs::TryApplySolidDialog(live_, form, &changed), "");
  EXPECT_FALSE(changed);
  EXPECT_EQ(cache_.folder(), cacheFolderText());
}

TEST_F(DialogForms, FieldLongerThanTheLimitIsRefusedNotCut) {
  MakePerUserFolder();
  {
    dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
    // The length counts and not the value: one digit and the blanks make exactly kFieldLimit
    // characters, and the number read is still 7. Saving it also creates the INI file that the
    // loop below reads.
    form.memory = "7" + std::string(dialogs::kFieldLimit - 1, ' ');  // just fits
    EXPECT_TRUE(dialogs::AcceptSolidDialog(live_, form, &FakeUser::Ask));
    EXPECT_EQ(dialogs::CurrentCacheSettings(live_).memory, 7);
    EXPECT_TRUE(FakeUser::shown.empty());
  }
  const std::string tooLong = Join(folder_.path(), std::string(dialogs::kFieldLimit, 'f'));
  // Pairs each field with the label its message must begin with; the member pointer lets one loop
  // fill either field.
  const std::pair<std::string dialogs::SolidForm::*, const char*> fields[] = {
      {&dialogs::SolidForm::folder, "Cache folder"},
      {&dialogs::SolidForm::disk, "Disk"},
  };
  for (const auto& field : fields) {
    SCOPED_TRACE(field.second);
    FakeUser::shown.clear();
    const std::string saved = ReadFile(ini());
    dialogs::SolidForm form = dialogs::FillSolidDialog(live_);
    // The disk text is one character over the limit, an 8 followed by kFieldLimit zeros. Cut to
    // fit, it would still be read as a number, so cutting would go unnoticed without the message.
    form.*field.first = field.first == &dialogs::SolidForm::folder ? tooLong : "8" + std::string(dialogs::kFieldLimit, '0');
    form.memory = "9";
    EXPECT_FALSE(dialogs::AcceptSolidDialog(live_, form, &FakeUser::Ask));
    // The long folder does not exist, so checking it before the lengths would have shown the "not
    // found, create?" question instead.
    ASSERT_EQ(FakeUser::shown.size(), 1u);  // refused before the folder is looked at
    EXPECT_EQ(FakeUser::shown[0].text,
              std::string(field.second) + ": the text is longer than 2047 characters and is not taken.");
    EXPECT_EQ(FakeUser::shown[0].buttons, MessageButtons::ErrorOk);
    // The 7 accepted above is still in force, so the 9 from the refused form was dropped along
    // with the long field.
    EXPECT_EQ(dialogs::CurrentCacheSettings(live_).memory, 7);
    EXPECT_EQ(ReadFile(ini()), saved);
  }
}

TEST_F(DialogForms, CacheClearAsksFirst) {
  solid_cache::ArchiveKey key;
  key.path = Join(folder_.path(), "a.7z");
  key.mtime = 1;
  key.size = 1;
  key.valid = true;
  const solid_cache::RunId run = solid_cache::NewRunId();
  // The key names an archive that need not exist on disk. The three bytes are stored and then
  // marked complete under the same run and with the same size, and the entry is asserted to be
  // cached before any clearing.
  ASSERT_TRUE(cache_.StoreChunk(key, 0, 0, "abc", 3, run));
  ASSERT_TRUE(cache_.EntryCompleted(key, 0, run, 3));
  ASSERT_TRUE(cache_.IsCached(key, 0));
  const dialogs::SolidForm before = dialogs::FillSolidDialog(live_);

  FakeUser::answers = {MessageAnswer::No};
  dialogs::ClearCacheAsked(live_, &FakeUser::Ask);
  ASSERT_EQ(FakeUser::shown.size(), 1u);
  EXPECT_EQ(FakeUser::shown[0].text, "Do you want to clear cache contents?");
  EXPECT_EQ(FakeUser::shown[0].caption, "tavu_s.spi confirmation");
  EXPECT_EQ(FakeUser::shown[0].buttons, MessageButtons::PlainYesNo);
  // After No the entry must still be there; without this check a clear that ignores the answer
  // would pass.
  EXPECT_TRUE(cache_.IsCached(key, 0));

  FakeUser::answers = {MessageAnswer::Yes};
  dialogs::ClearCacheAsked(live_, &FakeUser::Ask);
  // `shown` was not emptied in between, so 2 means exactly one more question and no message after
  // a clear that worked.
  EXPECT_EQ(FakeUser::shown.size(), 2u);
  EXPECT_FALSE(cache_.IsCached(key, 0));
  EXPECT_TRUE(cache_.diskUsable());
  const dialogs::SolidForm after = dialogs::FillSolidDialog(live_);
  // Clearing drops the contents but leaves the settings: folder and memory limit read as before.
  EXPECT_EQ(after.folder, before.folder);
  EXPECT_EQ(after.memory, before.memory);
}

TEST_F(DialogForms, CacheClearThatFailsIsToldAndKeepsTheFolder) {
  if constexpr (kTargetWindows) GTEST_SKIP() << "a folder with an open database cannot be removed on Windows";
  std::filesystem::remove_all(cacheFolder_);  // no database can be made there now
  FakeUser::answers = {MessageAnswer::Yes};
  dialogs::ClearCacheAsked(live_, &FakeUser::Ask);
  // The question comes first, then the error that the clear failed.
  ASSERT_EQ(FakeUser::shown.size(), 2u);
  EXPECT_EQ(FakeUser::shown[1].text.rfind("The cache could not be cleared (", 0), 0u) << FakeUser::shown[1].text;
  EXPECT_EQ(FakeUser::shown[1].caption, "tavu_s");
  EXPECT_EQ(FakeUser::shown[1].buttons, MessageButtons::ErrorOk);
  // A failed clear does not make the cache forget its folder, which is why making the folder again
  // is enough for the next clear.
  EXPECT_EQ(cache_.folder(), cacheFolderText());
  // Once the folder is back, it works again.
  testing_support::MakeFolders(cacheFolder_);
  // This call asks no question and returns the error as text; empty means the clear worked.
  EXPECT_EQ(dialogs::TryClearSolidCache(live_), "");
  EXPECT_TRUE(cache_.diskUsable());
}

TEST_F(DialogForms, FoldersAreCreatedWithTheirParents) {
  const std::string s(1, platform::kPathSeparator);
  WriteFile(Join(folder_.path(), "file"), "x");
  // The top of the tree has no parent to create, so the walk upwards must end there. On Windows it
  // is the first three characters of the path, such as "C:\".
  const std::string root = kTargetWindows ? folder_.path().substr(0, 3) : "/";
  // `made` means the folder exists afterwards, not that it was new: the root and the test's own
  // folder count as success. The rows depend on their order, since "a/b/d" is to find "a/b"
  // already there.
  const struct {
    std::string path;
    bool made;
  } cases[] = {
      {root, true},
      {folder_.path(), true},
      {folder_.path() + s, true},
      {Join(folder_.path(), "a" + s + "b" + s + "c" + s), true},
      {Join(folder_.path(), "a" + s + "b" + s + "d"), true},  // beside one made above
      {Join(folder_.path(), "file"), false},
      {Join(folder_.path(), "file" + s + "x" + s + "y"), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dialogs::CreateFolderWithParents(c.path), c.made);
    if (c.made) {
      EXPECT_TRUE(IsFolder(c.path));
    }
  }
  // A path below a file fails as a whole and leaves no part of itself behind.
  EXPECT_FALSE(Exists(Join(folder_.path(), "file" + s + "x")));
}

TEST_F(DialogForms, AboutTextWithoutAnEngineModuleHasAnEmptyVersion) {
  EXPECT_EQ(dialogs::ModuleFileVersion(""), "");  // what a search that found nothing gives
  // A module that carries no version gives the same empty text as no module at all, so neither is
  // an error for the about box.
  EXPECT_EQ(dialogs::ModuleFileVersion(engine_tests::FakeModule("fake_formats")), "");
  const std::vector<std::string> lines = dialogs::AboutLines("");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "tavu_s.spi  v0.7");
  EXPECT_EQ(lines[1].rfind("for 7-zip 4.57+ ", 0), 0u);
  EXPECT_EQ(lines[4], "7Z/RAR/CBR/CAB/ARJ etc. plug-in using 7z");
  // The blank before the missing version stays, so the line has the same form whether or not an
  // engine was found.
  EXPECT_EQ(lines[5], std::string("Using ") + platform::kEngineModuleName + " version ");
  EXPECT_EQ(dialogs::AboutLines("16.02")[5], std::string("Using ") + platform::kEngineModuleName + " version 16.02");
}

// The terminal form, typed from a script.
class ScriptedTerminal : public dialogs::LineTerminal {
 public:
  // Plays the typed lines in order and gathers the output in `said`. Tests look for pieces of that
  // text and then check the saved file.
  explicit ScriptedTerminal(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  void Say(const std::string& text) override { said += text; }
  bool ReadLine(std::string* line) override {
    // The end of the script acts as the end of input, and stays so for further reads, so a form
    // that keeps asking gets false again and must stop by itself.
    if (next_ == lines_.size()) return false;
    *line = lines_[next_++];
    return true;
  }
  // Unread lines mean the form closed too early or took one line as the value of another command,
  // so tests check this besides the results.
  bool allRead() const { return next_ == lines_.size(); }
  std::string said;

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

using TerminalForm = DialogForms;

TEST_F(TerminalForm, TogglesTypesAndSavesOnOk) {
  MakePerUserFolder();
  // "4" switches zip off. "2-3 9" names a line that does not exist and is refused as a whole, so
  // the "3" after it switches squashfs off and not back on. "u" takes its value from the next
  // line, "t" flips topmost and "o" is OK.
  ScriptedTerminal terminal({"4", "2-3 9", "3", "u", "nrg;iso", "t", "o"});
  dialogs::RunConfigurationForm(terminal, live_, places_, &FakeUser::Ask);
  EXPECT_TRUE(terminal.allRead());
  EXPECT_NE(terminal.said.find("  [x]   4 *.zip     zip\n"), std::string::npos) << terminal.said;
  EXPECT_NE(terminal.said.find("  [ ]   4 *.zip     zip\n"), std::string::npos);
  EXPECT_NE(terminal.said.find("No line 9: the lines are 1 to 4."), std::string::npos);
  EXPECT_EQ(Key("zip", ini()), "0");
  EXPECT_EQ(Key("img", ini()), "1");  // "2-3 9" toggled nothing
  EXPECT_EQ(Key("squashfs", ini()), "0");
  EXPECT_EQ(Key("user_extensions", ini()), "iso;nrg");
  EXPECT_EQ(Key("topmost", ini()), "true");
  EXPECT_TRUE(FakeUser::shown.empty());
}

TEST_F(TerminalForm, SelectNoneAndAllAndEmptyUserList) {
  MakePerUserFolder();
  // "n" deselects all lines and "1" brings 7z back. "u ;" gives the list on the same line: a lone
  // separator has no names in it, so the list becomes empty and its key is absent from the file.
  ScriptedTerminal terminal({"n", "1", "u ;", "o"});
  dialogs::RunConfigurationForm(terminal, live_, places_, &FakeUser::Ask);
  EXPECT_EQ(Key("7z", ini()), "1");
  EXPECT_EQ(Key("zip", ini()), "0");
  EXPECT_EQ(Key("user_extensions", ini()), "<none>");
  // The second run starts from what the first one applied, so zip was off until "a" selected all
  // lines.
  ScriptedTerminal again({"a", "o"});
  dialogs::RunConfigurationForm(again, live_, places_, &FakeUser::Ask);
  EXPECT_EQ(Key("zip", ini()), "1");
}

TEST_F(TerminalForm, LoadDefaultThenCancelWritesNothingButKeepsTheDefaults) {
  // Three values moved off their defaults, so that finding the defaults again shows "d" acted on
  // the live objects at once. "c" drops the form but does not take that back.
  settings_.Update([](Settings& s) {
    s.extensions.SetEnabled("zip", false);
    s.shared = true;
  });
  config::CacheSettings cache = dialogs::CurrentCacheSettings(live_);
  cache.memory = 5;
  dialogs::ApplyCacheLimits(live_, cache);

  ScriptedTerminal terminal({"d", "c"});
  dialogs::RunConfigurationForm(terminal, live_, places_, &FakeUser::Ask);
  // Even the folder must be missing, as neither loading defaults nor cancelling may prepare a
  // place for a save.
  EXPECT_FALSE(Exists(places_.perUserFolder));
  EXPECT_FALSE(Exists(places_.beside));
  EXPECT_TRUE(settings_.Current()->extensions.Supports("a.zip"));
  EXPECT_EQ(dialogs::CurrentCacheSettings(live_).memory, 100);
  EXPECT_TRUE(dialogs::FillConfigDialog(live_).perUser);  // checked at the next opening
}

TEST_F(TerminalForm, SolidOkAfterLoadDefaultSavesTheDefaultsEvenIfCancelled) {
  MakePerUserFolder();
  settings_.Update([](Settings& s) {
    // Values other than the defaults, so the saved zip=1 and "bin;img;mdf" can have come only from
    // "d".
    s.extensions.SetEnabled("zip", false);
    s.extensions.SetUserExtensions("abc");
  });
  // In the solid form "3" asks for the memory limit and takes "55", "2" switches solidrar off, and
  // "o" saves. The "c" then cancels the outer form, which cannot undo that save.
  ScriptedTerminal terminal({"d", "s", "3", "55", "2", "o", "c"});
  dialogs::RunConfigurationForm(terminal, live_, places_, &FakeUser::Ask);
  EXPECT_TRUE(terminal.allRead());
  EXPECT_EQ(Key("memory", ini()), "55");
  EXPECT_EQ(Key("solidrar", ini()), "0");
  // OK in the solid form writes the extension settings too, and by then they are the defaults
  // loaded with "d".
  EXPECT_EQ(Key("zip", ini()), "1");
  EXPECT_EQ(Key("user_extensions", ini()), "bin;img;mdf");
}

TEST_F(TerminalForm, SolidFormStaysOpenUntilTheFolderIsAccepted) {
  MakePerUserFolder();
  WriteFile(Join(folder_.path(), "file"), "x");
  const std::string moved = Join(folder_.path(), "moved");
  // The first "o" meets a file and leaves the form open, so the second "7" is still read as its
  // folder field. The second "o" is accepted, and "c" closes the outer form.
  ScriptedTerminal terminal({"s", "7", Join(folder_.path(), "file"), "o", "7", moved, "o", "c"});
  // One answer is enough: the message about the file is no question and takes none, so the Yes is
  // left for the missing folder.
  FakeUser::answers = {MessageAnswer::Yes};
  dialogs::RunConfigurationForm(terminal, live_, places_, &FakeUser::Ask);
  EXPECT_TRUE(terminal.allRead());
  ASSERT_EQ(FakeUser::shown.size(), 2u);
  EXPECT_EQ(FakeUser::shown[0].text.rfind("Path: ", 0), 0u);
  EXPECT_EQ(FakeUser::shown[1].text, "Directory: " + moved + " is not found, create?");
  EXPECT_EQ(cache_.folder(), moved + platform::kPathSeparator);
  EXPECT_EQ(Key("folder", ini()), moved + platform::kPathSeparator);
  cache_.SetFolder(cacheFolder_);
}

TEST_F(TerminalForm, CacheClearAnsweredNoAndEndOfInputAsCancel) {
  // "l" asks to clear and gets No, then "3" and "9" change the memory field in the form alone. The
  // input ends with both forms open, and each must take that as Cancel, so the limit stays 100.
  ScriptedTerminal terminal({"s", "l", "3", "9"});  // then the input ends
  FakeUser::answers = {MessageAnswer::No};
  dialogs::RunConfigurationForm(terminal, live_, places_, &FakeUser::Ask);
  EXPECT_EQ(FakeUser::Texts(), std::vector<std::string>{"Do you want to clear cache contents?"});
  EXPECT_EQ(dialogs::CurrentCacheSettings(live_).memory, 100);
  EXPECT_FALSE(Exists(places_.perUserFolder));
}

TEST_F(TerminalForm, AboutShowsTheVersionAndWaitsForEnter) {
  // The empty line is the Enter the form waits for; if it did not wait, the line would be left
  // unread.
  ScriptedTerminal terminal({""});
  dialogs::RunAboutForm(terminal, "16.02");
  EXPECT_TRUE(terminal.allRead());
  EXPECT_NE(terminal.said.find("  tavu_s.spi  v0.7\n"), std::string::npos) << terminal.said;
  EXPECT_NE(terminal.said.find(std::string("  Using ") + platform::kEngineModuleName + " version 16.02\n"),
            std::string::npos);
}

}  // namespace

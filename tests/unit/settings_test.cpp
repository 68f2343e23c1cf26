// Loading, saving and placing the settings file, and publishing what a load
// reads while other threads use the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/ini_places.h"
#include "config/settings_holder.h"
#include "dialogs/applied_settings.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "platform/profile.h"
#include "plugin/plugin_info.h"
#include "tests/support/own_live_objects.h"
#include "tests/support/temp_folder.h"

namespace {

using config::Settings;
using platform::MessageAnswer;
using platform::MessageButtons;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// True for a folder as well as a file; the tests ask it about perUserFolder too.
bool Exists(const std::string& path) {
  platform::FileStatus status;
  return platform::QueryFileStatus(path, &status);
}

std::string Key(const char* key, const std::string& path) {
  char buffer[256];
  platform::ReadProfileString("tavu_s", key, "<none>", buffer, sizeof buffer, path);
  return buffer;
}

// Each test loads into live objects of its own.
class SettingsTest : public testing::Test {
 protected:
  // Publishes the path and the extension table before anything is loaded, because Load() takes the
  // path to write from the settings in force. The table has one extension in two spellings, each
  // for another format, so the tests also meet a name that more than one format claims.
  void SetUp() override {
    auto settings = std::make_shared<Settings>();
    settings->extensions.AddFormatExtension("zip", "zip");
    settings->extensions.AddFormatExtension("img", "APFS");
    settings->extensions.AddFormatExtension("IMG", "FAT");
    settings->extensions.AddFormatExtension("7z", "7z");
    settings->iniPath = folder_ / "tavu_s.spi.ini";
    own_.settings.Publish(settings);
  }

  // The string belongs to the settings in force at the moment of the call. A test that loads or
  // updates afterwards and still needs the path keeps a copy, as the saving test does.
  const std::string& ini() const { return settings_.Current()->iniPath; }
  // Writes the text as the whole file and then loads it, so a loop calling this starts each round
  // without the keys of the round before.
  void Load(const std::string& text) {
    WriteFile(ini(), text);
    dialogs::LoadSettings(live_);
  }

  // The cache settings are asked of the live objects, not of the published Settings, so these
  // checks show that a load reached the objects that use the values.
  config::CacheSettings cache() const { return dialogs::CurrentCacheSettings(live_); }

  // The order of these members matters: the two references bind to parts of own_, which must be
  // built before them, and the folder, declared first, is removed last.
  TempFolder folder_;
  testing_support::OwnLiveObjects own_;
  const dialogs::LiveObjects& live_ = own_.live;
  config::SettingsHolder& settings_ = own_.settings;
};

// A load with no file must still succeed in full: the user extensions become "bin;img;mdf", every
// format extension is on, and the numbers are the ones a missing key gives in the other tests too.
TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
  dialogs::LoadSettings(live_);
  const auto s = settings_.Current();
  EXPECT_EQ(s->extensions.UserExtensionsText(), "bin;img;mdf");
  for (const auto& entry : s->extensions.entries()) EXPECT_TRUE(entry.second.enabled) << entry.first;
  EXPECT_EQ(s->solid7z, 1);
  EXPECT_EQ(s->solidrar, 1);
  EXPECT_EQ(cache().lookahead, -1);
  EXPECT_EQ(cache().memory, 100);
  EXPECT_EQ(cache().disk, 1024);
  EXPECT_EQ(cache().purgeMemory, 10);
  EXPECT_EQ(cache().purgeDisk, 10);
  EXPECT_EQ(cache().folder, platform::DefaultCacheFolder());
  EXPECT_FALSE(s->shared);
  EXPECT_FALSE(own_.prompt.topMost());
  EXPECT_FALSE(Exists(ini()));  // loading never writes
}

// Numbers are neither clamped nor refused: -5 stays -5, "abc" reads as 0 and "12x" as 12. In
// "BIN;bin;;Img;" the empty name and the repeat in another case drop out and the first spelling
// stays, giving "BIN;Img". The key ZIP reaches the extension zip, any nonzero number such as 5
// switches one on, and the folder gains a closing separator.
TEST_F(SettingsTest, ValuesAreTakenAsTheyStand) {
  Load("[tavu_s]\nuser_extensions=BIN;bin;;Img;\nZIP=0\nimg=5\nsolid7z=0\nsolidrar=7\nlookahead=3\n"
       "memory=-5\ndisk=0\npurge_memory=abc\npurge_disk=12x\nfolder=/data/cache\ntopmost=true\nshared=2\n");
  const auto s = settings_.Current();
  EXPECT_EQ(s->extensions.UserExtensionsText(), "BIN;Img");
  EXPECT_FALSE(s->extensions.Supports("a.zip"));
  EXPECT_TRUE(s->extensions.Supports("a.IMG"));
  EXPECT_TRUE(s->extensions.Supports("a.7z"));
  EXPECT_EQ(s->solid7z, 0);
  EXPECT_EQ(s->solidrar, 7);
  EXPECT_EQ(cache().lookahead, 3);
  EXPECT_EQ(cache().memory, -5);
  EXPECT_EQ(cache().disk, 0);
  EXPECT_EQ(cache().purgeMemory, 0);
  EXPECT_EQ(cache().purgeDisk, 12);
  EXPECT_EQ(cache().folder, std::string("/data/cache") + platform::kPathSeparator);
  EXPECT_TRUE(own_.prompt.topMost());
  EXPECT_TRUE(s->shared);
}

// topmost is on only for the exact text "true", so another case or a longer word is off. shared is
// read as a number and is on above zero: 2 is on, while -1 is off and "x", which gives no number,
// is off too.
TEST_F(SettingsTest, TopMostAndSharedReadStrictly) {
  const std::pair<const char*, bool> topmost[] = {
      {"true", true}, {"TRUE", false}, {"1", false}, {"truex", false}, {"", false}};
  for (const auto& c : topmost) {
    Load(std::string("[tavu_s]\ntopmost=") + c.first + "\n");
    EXPECT_EQ(own_.prompt.topMost(), c.second) << c.first;
  }
  const std::pair<const char*, bool> shared[] = {{"-1", false}, {"0", false}, {"1", true}, {"2", true}, {"x", false}};
  for (const auto& c : shared) {
    Load(std::string("[tavu_s]\nshared=") + c.first + "\n");
    EXPECT_EQ(settings_.Current()->shared, c.second) << c.first;
  }
}

TEST_F(SettingsTest, AValueOfAnyLengthIsReadWhole) {
  std::string many;
  // The names e0 to e19999 with their semicolons come to 128890 characters. Asking for the last
  // one below shows that the tail was not cut off.
  for (int i = 0; i < 20000; ++i) many += "e" + std::to_string(i) + ";";
  ASSERT_GT(many.size(), 100000u);
  Load("[tavu_s]\nuser_extensions=" + many + "\n");
  const auto s = settings_.Current();
  EXPECT_EQ(s->extensions.userExtensions().size(), 20000u);
  EXPECT_TRUE(s->extensions.Supports("x.e19999"));
}

// What is saved is the value as it was understood, not the text it came from: topmost=TRUE was
// read as off and is written "false", shared=2 becomes 1. Settings the file lacked are written
// with their defaults, while unknown keys and other sections stay.
TEST_F(SettingsTest, SaveWritesEverySettingAndKeepsOtherKeys) {
  Load("[tavu_s]\nold_format=1\nmemory=-5\ntopmost=TRUE\nshared=2\n[other]\na=b\n");
  ASSERT_TRUE(dialogs::SaveSettings(live_));
  const std::string path = ini();
  EXPECT_EQ(Key("old_format", path), "1");
  EXPECT_EQ(Key("memory", path), "-5");
  EXPECT_EQ(Key("topmost", path), "false");
  EXPECT_EQ(Key("shared", path), "1");
  EXPECT_EQ(Key("user_extensions", path), "bin;img;mdf");
  EXPECT_EQ(Key("zip", path), "1");
  EXPECT_EQ(Key("img", path), "1");
  EXPECT_EQ(Key("IMG", path), "1");
  EXPECT_EQ(Key("solid7z", path), "1");
  EXPECT_EQ(Key("disk", path), "1024");
  EXPECT_EQ(Key("lookahead", path), "-1");
  EXPECT_EQ(Key("folder", path), cache().folder);
  char other[8];
  platform::ReadProfileString("other", "a", "", other, sizeof other, path);
  EXPECT_STREQ(other, "b");
}

// An empty set is saved by removing the key, not by writing an empty value. The next load cannot
// tell that from a key never set, so the default list returns and an empty set does not outlast a
// reload.
TEST_F(SettingsTest, EmptyUserSetRemovesItsKeyAndTheDefaultComesBack) {
  Load("[tavu_s]\nuser_extensions=abc\n");
  settings_.Update([](Settings& s) { s.extensions.SetUserExtensions(""); });
  ASSERT_TRUE(dialogs::SaveSettings(live_));
  EXPECT_EQ(Key("user_extensions", ini()), "<none>");
  dialogs::LoadSettings(live_);
  EXPECT_EQ(settings_.Current()->extensions.UserExtensionsText(), "bin;img;mdf");
}

TEST_F(SettingsTest, SharedIsNeverWrittenWhileOff) {
  Load("[tavu_s]\nshared=0\n");
  ASSERT_TRUE(dialogs::SaveSettings(live_));
  EXPECT_EQ(Key("shared", ini()), "0");  // neither written nor removed
}

// Saving does not make a missing folder; whoever changes the place has to make it first, as
// MoveSettingsFile does.
TEST_F(SettingsTest, SaveFailsWhereTheFolderIsMissing) {
  settings_.Update([&](Settings& s) { s.iniPath = folder_ / "missing/tavu_s.spi.ini"; });
  EXPECT_FALSE(dialogs::SaveSettings(live_));
}

// The file sets every one of these away from its default, so each check tells a value that was
// reset (memory from 1 to 100, zip on again, shared off) from one that was kept.
TEST_F(SettingsTest, ResetKeepsFolderPathAndTopMost) {
  Load("[tavu_s]\nmemory=1\nfolder=/x\ntopmost=true\nshared=1\nzip=0\n");
  dialogs::ResetSettings(live_);
  const auto s = settings_.Current();
  EXPECT_EQ(cache().memory, 100);
  EXPECT_TRUE(s->extensions.Supports("a.zip"));
  EXPECT_FALSE(s->shared);
  EXPECT_EQ(cache().folder, std::string("/x") + platform::kPathSeparator);
  EXPECT_EQ(s->iniPath, folder_ / "tavu_s.spi.ini");
  EXPECT_TRUE(own_.prompt.topMost());
}

// The user's answers, given in turn, and every message shown.
struct FakeUser {
  // Ask is handed over as a plain function with no object behind it, so its answers and record are
  // static. They outlive a test, and SettingsPlace::SetUp has to clear them.
  static std::vector<MessageAnswer> answers;
  static std::vector<std::string> shown;
  // Every message is recorded, but one with only an OK button takes nothing from the answers. A
  // question with no answer left gets NoAnswer, so an unexpected one shows up in the count of
  // messages instead of reading from an empty list.
  static MessageAnswer Ask(const std::string& text, const std::string& caption, MessageButtons buttons) {
    shown.push_back(text);
    EXPECT_EQ(caption, "tavu_s");
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (answers.empty()) return MessageAnswer::NoAnswer;
    const MessageAnswer answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};
std::vector<MessageAnswer> FakeUser::answers;
std::vector<std::string> FakeUser::shown;

class SettingsPlace : public SettingsTest {
 protected:
  // The folder "appdata" is made but "appdata/tavu" is not. The tests can therefore see whether
  // the code under test makes it, and the failing ones can put a plain file in its place.
  void SetUp() override {
    SettingsTest::SetUp();
    FakeUser::answers.clear();
    FakeUser::shown.clear();
    testing_support::MakeFolders(folder_ / "module");
    testing_support::MakeFolders(folder_ / "appdata");
    places_.beside = folder_ / "module/other.spi.ini";
    places_.perUserFolder = folder_ / "appdata/tavu";
    places_.perUser = folder_ / "appdata/tavu/other.spi.ini";
  }
  // Replaces any answers left over, so Choose({}) stands for a start at which no question is
  // expected. The messages shown are not cleared, and their count runs on over several calls in
  // one test.
  std::string Choose(std::vector<MessageAnswer> answers) {
    FakeUser::answers = std::move(answers);
    return config::ChooseSettingsFile(places_, &FakeUser::Ask);
  }
  config::IniPlaces places_;
};

TEST_F(SettingsPlace, PlacesFollowTheModuleName) {
  const config::IniPlaces places = config::IniPlacesFor(folder_ / "other.spi");
  EXPECT_EQ(places.beside, folder_ / "other.spi.ini");
  // Only the end of the per-user path is compared, since its beginning depends on the machine and
  // the user. The size check before substr keeps the subtraction from wrapping around when the
  // path is too short.
  const std::string tail = std::string(1, platform::kPathSeparator) + "tavu" + platform::kPathSeparator + "other.spi.ini";
  ASSERT_GT(places.perUser.size(), tail.size());
  EXPECT_EQ(places.perUser.substr(places.perUser.size() - tail.size()), tail);
}

// The file beside the module has no shared key and would by itself lead to a question; the
// per-user file is enough to settle the choice.
TEST_F(SettingsPlace, PerUserFileWinsWithoutAQuestion) {
  testing_support::MakeFolders(places_.perUserFolder);
  WriteFile(places_.perUser, "[tavu_s]\n");
  WriteFile(places_.beside, "[tavu_s]\n");
  EXPECT_EQ(Choose({}), places_.perUser);
  EXPECT_TRUE(FakeUser::shown.empty());
}

// The path returned names a file that does not exist yet, and even its folder is left unmade.
TEST_F(SettingsPlace, NeitherFileGivesThePerUserPathAndCreatesNothing) {
  EXPECT_EQ(Choose({}), places_.perUser);
  EXPECT_FALSE(Exists(places_.perUserFolder));
  EXPECT_TRUE(FakeUser::shown.empty());
}

// It is shared=1 that settles the matter; the same file without it leads to the question in the
// tests below.
TEST_F(SettingsPlace, SharedFileBesideTheModuleIsUsedWithoutAQuestion) {
  WriteFile(places_.beside, "[tavu_s]\nshared=1\n");
  EXPECT_EQ(Choose({}), places_.beside);
  EXPECT_TRUE(FakeUser::shown.empty());
}

// The answer is remembered by writing shared=1 into the file that stays, beside its other keys.
// The second Choose finds it there, so the count of messages remains 1.
TEST_F(SettingsPlace, AnswerNoKeepsTheFileAndIsRemembered) {
  WriteFile(places_.beside, "[tavu_s]\nmemory=5\n");
  EXPECT_EQ(Choose({MessageAnswer::No}), places_.beside);
  ASSERT_EQ(FakeUser::shown.size(), 1u);
  EXPECT_NE(FakeUser::shown[0].find(std::string("The ") + kModuleFileName + ".ini file is found where the " +
                                    kModuleFileName + " file exists.\n"),
            std::string::npos);
  EXPECT_NE(FakeUser::shown[0].find("please select NO."), std::string::npos);
  EXPECT_EQ(Key("shared", places_.beside), "1");
  EXPECT_EQ(Key("memory", places_.beside), "5");
  EXPECT_EQ(Choose({}), places_.beside);  // the next start does not ask
  EXPECT_EQ(FakeUser::shown.size(), 1u);
}

// The per-user folder does not exist at this point, so moving has to make it before the file can
// arrive.
TEST_F(SettingsPlace, AnswerYesMovesTheFile) {
  WriteFile(places_.beside, "[tavu_s]\nmemory=5\n");
  EXPECT_EQ(Choose({MessageAnswer::Yes}), places_.perUser);
  EXPECT_EQ(FakeUser::shown.size(), 1u);
  EXPECT_EQ(Key("memory", places_.perUser), "5");
  EXPECT_FALSE(Exists(places_.beside));
}

TEST_F(SettingsPlace, FailedCopyKeepsTheOldFile) {
  WriteFile(places_.beside, "[tavu_s]\nmemory=5\n");
  // A plain file under the folder's name keeps the folder from being made, so the copy must fail.
  // Two messages follow, the question and then the failure, and the old file has to remain byte
  // for byte.
  WriteFile(folder_ / "appdata/tavu", "a file where the folder should be");
  EXPECT_EQ(Choose({MessageAnswer::Yes}), places_.beside);
  ASSERT_EQ(FakeUser::shown.size(), 2u);
  EXPECT_EQ(FakeUser::shown[1], config::kCopyFailedMessage);
  EXPECT_EQ(ReadFile(places_.beside), "[tavu_s]\nmemory=5\n");
}

// Unlike the answer No, this leaves shared unwritten: the file beside the module serves for now,
// and a later start with someone to answer can still ask.
TEST_F(SettingsPlace, NobodyToAnswerChangesNothingOnDisk) {
  const std::string text = "[tavu_s]\nmemory=5\n";
  WriteFile(places_.beside, text);
  EXPECT_EQ(config::ChooseSettingsFile(places_, &config::NobodyToAsk), places_.beside);
  EXPECT_EQ(ReadFile(places_.beside), text);
  EXPECT_FALSE(Exists(places_.perUserFolder));
}

// The flag follows the place: moving to the per-user file switches shared off, and moving back
// switches it on and writes it, without which the next start would ask about the file. The load
// comes first because setting iniPath alone does not read shared from the file.
TEST_F(SettingsPlace, MoveToThePerUserPlaceAndBack) {
  WriteFile(places_.beside, "[tavu_s]\nshared=1\nmemory=5\n");
  settings_.Update([&](Settings& s) { s.iniPath = places_.beside; });
  dialogs::LoadSettings(live_);
  ASSERT_TRUE(settings_.Current()->shared);

  ASSERT_TRUE(dialogs::MoveSettingsFile(live_, true, places_, &FakeUser::Ask));
  EXPECT_EQ(ini(), places_.perUser);
  EXPECT_FALSE(settings_.Current()->shared);
  EXPECT_EQ(Key("memory", places_.perUser), "5");
  EXPECT_FALSE(Exists(places_.beside));

  ASSERT_TRUE(dialogs::MoveSettingsFile(live_, false, places_, &FakeUser::Ask));
  EXPECT_EQ(ini(), places_.beside);
  EXPECT_EQ(Key("shared", places_.beside), "1");
  EXPECT_FALSE(Exists(places_.perUser));
  EXPECT_TRUE(FakeUser::shown.empty());
}

// A failed move must put back both the path and the flag, not just leave the file alone. Otherwise
// the next save would go to a place that cannot be written.
TEST_F(SettingsPlace, FailedMoveKeepsTheOldPlace) {
  WriteFile(places_.beside, "[tavu_s]\nshared=1\n");
  WriteFile(folder_ / "appdata/tavu", "a file where the folder should be");
  settings_.Update([&](Settings& s) { s.iniPath = places_.beside; });
  dialogs::LoadSettings(live_);
  EXPECT_FALSE(dialogs::MoveSettingsFile(live_, true, places_, &FakeUser::Ask));
  ASSERT_EQ(FakeUser::shown.size(), 1u);
  EXPECT_EQ(FakeUser::shown[0], config::kWriteFailedMessage);
  EXPECT_EQ(ini(), places_.beside);
  EXPECT_TRUE(settings_.Current()->shared);
  EXPECT_EQ(ReadFile(places_.beside), "[tavu_s]\nshared=1\n");
}

// While the message is up another thread can change the settings (on
// Windows every thread entering the module does, under the loader's lock),
// and the old place is already back.
struct UserWhileAnotherThreadWrites {
  static inline config::SettingsHolder* settings = nullptr;
  static inline bool writersFree = false;
  static inline std::string placeShown;
  // Kept past the message, so that a writer still waiting cannot hold up
  // the call that keeps it waiting.
  static inline std::future<void> writer;
  // Runs in the middle of the move. It notes the path in force, then starts an Update on another
  // thread; if the move still held the writers' lock, that Update could not finish. The wait ends
  // after five seconds, so such a fault fails the check in the test rather than hanging it.
  static MessageAnswer Ask(const std::string& text, const std::string& caption, MessageButtons buttons) {
    placeShown = settings->Current()->iniPath;
    writer = std::async(std::launch::async, [] { settings->Update([](Settings&) {}); });
    writersFree = writer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return FakeUser::Ask(text, caption, buttons);
  }
};

TEST_F(SettingsPlace, FailedMoveTellsTheUserWithoutHoldingTheWriters) {
  WriteFile(places_.beside, "[tavu_s]\nshared=1\n");
  WriteFile(folder_ / "appdata/tavu", "a file where the folder should be");
  settings_.Update([&](Settings& s) { s.iniPath = places_.beside; });
  dialogs::LoadSettings(live_);
  UserWhileAnotherThreadWrites::settings = &settings_;
  EXPECT_FALSE(dialogs::MoveSettingsFile(live_, true, places_, &UserWhileAnotherThreadWrites::Ask));
  // The writer uses this fixture's settings holder through the static pointer, so it has to be
  // finished before the test ends and the holder is destroyed.
  UserWhileAnotherThreadWrites::writer.wait();
  ASSERT_EQ(FakeUser::shown.size(), 1u);
  EXPECT_TRUE(UserWhileAnotherThreadWrites::writersFree);
  EXPECT_EQ(UserWhileAnotherThreadWrites::placeShown, places_.beside);
}

// The path is already the per-user one, so the move succeeds with nothing to carry over, and no
// settings file appears.
TEST_F(SettingsPlace, MoveWithoutAChangeOfPlaceWritesNothing) {
  settings_.Update([&](Settings& s) { s.iniPath = places_.perUser; });
  ASSERT_TRUE(dialogs::MoveSettingsFile(live_, true, places_, &FakeUser::Ask));
  EXPECT_EQ(ini(), places_.perUser);
  EXPECT_FALSE(Exists(places_.perUser));
  EXPECT_TRUE(Exists(places_.perUserFolder));  // the folder is made for later saves
}

// Each Update reads the value in force and publishes its change: two
// writers that did not wait for each other would lose each other's changes.
TEST(SettingsHolder, WritersWaitForEachOther) {
  config::SettingsHolder holder;
  constexpr int kEach = 2000;
  auto writer = [&] {
    // Adding one reads the old value and stores a new one, so two overlapping updates would lose a
    // count. This thread runs the same loop as the other, and from the default of 1 the sum must
    // be exactly 1 + 2 * 2000 = 4001.
    for (int i = 0; i < kEach; ++i) holder.Update([](Settings& s) { ++s.solidrar; });
  };
  std::thread other(writer);
  writer();
  other.join();
  EXPECT_EQ(holder.Current()->solidrar, 1 + 2 * kEach);
  holder.Publish(nullptr);  // ignored: a reader never gets null
  ASSERT_NE(holder.Current(), nullptr);
  EXPECT_EQ(holder.Current()->solidrar, 1 + 2 * kEach);
}

// A thread re-reads the file again and again (as every new thread of the
// host makes the module do) while others ask the support test and the
// information texts. The file switches zip off and adds a user extension;
// the defaults would switch zip on and drop it. A reader must never see
// them, nor a table being rebuilt.
TEST_F(SettingsTest, RereadsArePublishedWhole) {
  // The names run from u0 to u199. The readers ask for the last one, which a list only partly
  // filled would not have yet.
  std::string user;
  for (int i = 0; i < 200; ++i) user += "u" + std::to_string(i) + ";";
  Load("[tavu_s]\nzip=0\nuser_extensions=" + user + "\n");
  // Taken before the loader starts. The file does not change afterwards, so every reread must give
  // these same texts and any difference is a fault.
  const std::vector<std::string> expected = plugin::PluginInfoTexts(settings_.Current()->extensions);

  std::atomic<bool> stop{false};
  std::atomic<int> rereads{0};
  std::thread loader([&] {
    while (!stop.load()) {
      dialogs::LoadSettings(live_);
      ++rereads;
    }
  });
  // The readers count faults in an atomic and the test checks the total once, so a broken table
  // does not print thousands of failures.
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      char buffer[4096];
      for (int i = 0; i < 3000; ++i) {
        // Each call takes the table in force once, as the exports do.
        if (plugin::IsSupportedName(settings_.Current()->extensions, "a.zip") ||
            !plugin::IsSupportedName(settings_.Current()->extensions, "a.u199")) {
          ++faults;
        }
        const int index = i % static_cast<int>(expected.size());
        const int length = plugin::CopyPluginInfo(settings_.Current()->extensions, index, buffer, sizeof buffer);
        // A length of zero or less means that nothing was copied. The comparison reads the buffer
        // as a terminated string, so a cut or mixed text counts as a fault too.
        if (length <= 0 || expected[static_cast<std::size_t>(index)] != buffer) ++faults;
      }
    });
  }
  // The readers are joined before the loader is told to stop, so rereads can go on for as long as
  // anyone is reading.
  for (std::thread& reader : readers) reader.join();
  stop = true;
  loader.join();
  EXPECT_EQ(faults.load(), 0);
  // Without at least one reread the readers would have met only the first table, and zero faults
  // would prove nothing.
  EXPECT_GT(rereads.load(), 0);
}

}  // namespace

/*
 * Checks how language packs are listed and how the pack named by InstallLang replaces the built-in
 * strings. Each test writes packs into a LanguageWorld, builds the list or loads the resources,
 * then looks at the process-wide state: the list, the current folder and the resource instance.
 * That state outlives a single load, so every test and every table case uses its own world, which
 * resets the folder and the instance.
 */
#include "common/language_packs.h"

#include "common/tests/language_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using zvtest::LanguageWorld;

constexpr char kGermanStrings[] = "ZVRES 1\nstring 101 Systemsteuerung\n";

// The fixture of two packs: German whole, French with a library that is not a resource file; and folders
// that are no packs.
void AddTwoPacks(const LanguageWorld& world) {
  world.AddPack("German", LanguageWorld::Info("Deutsch", "German"), kGermanStrings);
  // The name is split after \xA7 because the "a" that follows would be read as another hex digit.
  // String 102 of the library ends in a lone backslash, which is what makes the file invalid
  // although string 101 is well formed.
  world.AddPack("French", LanguageWorld::Info("Fran\xC3\xA7" "ais", "French"),
                "ZVRES 1\nstring 101 Panneau de configuration\nstring 102 Aide\\\n");
  // This entry and the three after it must stay out of the list: no info.ini, no EnglishName, an
  // empty Text, and a plain file where a pack folder would be. With built-in English, German and
  // French the list then has 3 entries.
  world.AddPack("NoInfo", "", kGermanStrings);
  world.AddPack("NoEnglishName", "[Language]\nText=Nameless\n", kGermanStrings);
  world.AddPack("EmptyText", "[Language]\nText=\nEnglishName=Empty\n", kGermanStrings);
  world.program.WriteFile("lang/info.ini", LanguageWorld::Info("File", "NotAFolder"));
}

TEST(LanguageList, BuiltInEnglishFirstThenEveryNamedPack) {
  LanguageWorld world;
  AddTwoPacks(world);
  zv::BuildLanguageList();
  auto list = zv::LanguageList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].NativeName, u"English");
  EXPECT_EQ(list[0].EnglishName, u"English");
  EXPECT_EQ(list[0].Folder, u"");
  // The packs come in the order of the folder, which is not fixed, so they are sorted before the
  // comparison. The first entry is left out of the sort because its place is part of the test.
  std::sort(list.begin() + 1, list.end(), [](const auto& a, const auto& b) { return a.EnglishName < b.EnglishName; });
  EXPECT_EQ(list[1].NativeName, u"Fran\u00E7ais");
  EXPECT_EQ(list[1].EnglishName, u"French");
  EXPECT_EQ(list[1].Folder, world.PackFolder("French"));
  EXPECT_EQ(list[2].NativeName, u"Deutsch");
  EXPECT_EQ(list[2].EnglishName, u"German");
  EXPECT_EQ(list[2].Folder, world.PackFolder("German"));
}

TEST(LanguageList, WithoutLangFolderOnlyEnglish) {
  LanguageWorld world;
  zv::BuildLanguageList();
  ASSERT_EQ(zv::LanguageList().size(), 1u);
  EXPECT_EQ(zv::LanguageList()[0].EnglishName, u"English");
}

TEST(LanguageResources, LoadsThePackOfInstallLangOrKeepsEnglish) {
  // A null pack means that the program stays with its built-in strings and an empty language
  // folder.
  const struct { const char16_t* installLang; const char* pack; const char16_t* text; } cases[] = {
      {nullptr, nullptr, u"Control Panel"},  // unset: "English", which no pack serves
      {u"German", "German", u"Systemsteuerung"},
      {u"german", nullptr, u"Control Panel"},  // names compare exactly
      {u"French", nullptr, u"Control Panel"},  // its library is refused whole
      {u"English", nullptr, u"Control Panel"},
      {u"Klingon", nullptr, u"Control Panel"},
  };
  for (const auto& c : cases) {
    LanguageWorld world;
    AddTwoPacks(world);
    // Without an entry in the map the reader hands back the caller's default, which is how the
    // unset case comes about.
    if (c.installLang) world.settings[u"Settings\\InstallLang"] = c.installLang;
    zv::LoadLanguageResources(u"\\zenvarorc.dll");
    const std::string label = c.installLang ? zv::Utf16ToUtf8(c.installLang) : "unset";
    EXPECT_EQ(zv::CurrentLanguageFolder(), c.pack ? world.PackFolder(c.pack) : u"") << label;
    // The resource instance is the program's own module exactly when no pack was loaded.
    EXPECT_EQ(zv::ResourceInstance() == GetModuleHandleW(nullptr), c.pack == nullptr) << label;
    EXPECT_EQ(LanguageWorld::String(101), c.text) << label;
    // A refused or unmatched pack is still listed: the list does not depend on which library
    // loads.
    EXPECT_EQ(zv::LanguageList().size(), 3u) << label;
  }
}

TEST(LanguageResources, TheLastMatchingPackThatLoadsWins) {
  LanguageWorld world;
  world.AddPack("A", LanguageWorld::Info("Deutsch", "German"), "ZVRES 1\nstring 101 from A\n");
  world.AddPack("B", LanguageWorld::Info("Deutsch", "German"), "ZVRES 1\nstring 101 from B\n");
  // C and D carry the matching name but cannot be loaded, so they must not displace A or B even
  // when the folder lists them last.
  world.AddPack("C", LanguageWorld::Info("Deutsch", "German"), "not a resource file");
  world.AddPack("D", LanguageWorld::Info("Deutsch", "German"), "");  // no library at all
  world.settings[u"Settings\\InstallLang"] = u"German";
  zv::LoadLanguageResources(u"\\zenvarorc.dll");

  // The order is the folder's own; the winner is the last entry of it whose library loads.
  std::u16string expected;
  // Later matches overwrite earlier ones: in the order B, C, A, D the loop ends with A.
  for (const auto& entry : zv::LanguageList())
    if (entry.Folder == world.PackFolder("A") || entry.Folder == world.PackFolder("B")) expected = entry.Folder;
  EXPECT_EQ(zv::CurrentLanguageFolder(), expected);
  EXPECT_EQ(LanguageWorld::String(101), expected == world.PackFolder("A") ? u"from A" : u"from B");
}

TEST(LanguageResources, EachProgramLoadsItsOwnLibrary) {
  LanguageWorld world;
  AddTwoPacks(world);
  // The German folder now holds two libraries with a string 101, and the file name passed to the
  // load picks between them.
  world.program.WriteFile("lang/German/UsagelensRC.dll", "ZVRES 1\nstring 101 Nutzungsstatistik\n");
  world.settings[u"Settings\\InstallLang"] = u"German";
  zv::LoadLanguageResources(u"\\UsagelensRC.dll");
  EXPECT_EQ(LanguageWorld::String(101), u"Nutzungsstatistik");
  EXPECT_EQ(LanguageWorld::String(102), u"");  // a pack's library stands in for the whole table
}

}  // namespace

/*
 * Checks where OpenHelp leads: to a local page when the help folder of the language in use exists,
 * otherwise to the online help. Each test lays out a program folder in a LanguageWorld and
 * compares the commands recorded by its opener.
 */
#include "common/web_link.h"

#include "common/tests/language_world.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using zvtest::LanguageWorld;
using Calls = std::vector<std::vector<std::string>>;

// canonical throws if the folder does not exist, so the help must be made before its address is
// built.
std::string HelpUrl(const std::string& folder, const std::string& page) {
  return "file://" + std::filesystem::canonical(folder).string() + "/" + page;
}

// The help is a folder with a .chm name. Only index.html is written, so the test that opens
// steps/add_device.html also shows that a missing page does not send the user online.
void MakeHelp(const LanguageWorld& world, const std::string& relative) {
  world.program.WriteFile(relative + "/index.html", "<html></html>");
}

void UseGerman(LanguageWorld& world) {
  world.AddPack("German", LanguageWorld::Info("Deutsch", "German"), "ZVRES 1\nstring 101 Systemsteuerung\n");
  world.settings[u"Settings\\InstallLang"] = u"German";
  // The pack and the setting must be in place by now, because this call reads both.
  zv::LoadLanguageResources(u"\\zenvarorc.dll");
  ASSERT_EQ(zv::CurrentLanguageFolder(), world.PackFolder("German"));
}

TEST(Help, OpensTheHelpOfTheLanguageInUse) {
  LanguageWorld world;
  MakeHelp(world, "Zenvaro.chm");
  MakeHelp(world, "lang/German/Zenvaro.chm");
  EXPECT_EQ(zv::OpenHelp(u"Zenvaro.chm", u""), nullptr);
  UseGerman(world);
  EXPECT_EQ(zv::OpenHelp(u"Zenvaro.chm", u"::/steps/add_device.html"), nullptr);
  EXPECT_EQ(world.opener.calls(),
            (Calls{{"xdg-open", HelpUrl(world.program.folder() + "/Zenvaro.chm", "index.html")},
                   {"xdg-open", HelpUrl(world.program.folder() + "/lang/German/Zenvaro.chm", "steps/add_device.html")}}));
}

TEST(Help, MissingHelpOpensTheOnlineHelp) {
  LanguageWorld world("ZVRES 1\n");
  MakeHelp(world, "Zenvaro.chm");  // only beside the program: not the German help
  UseGerman(world);
  EXPECT_GT(reinterpret_cast<std::intptr_t>(zv::OpenHelp(u"Zenvaro.chm", u"::/faq/unmanaged_ram.html")), 32);
  EXPECT_GT(reinterpret_cast<std::intptr_t>(zv::OpenHelp(u"Other.chm", u"")), 32);
  EXPECT_EQ(world.opener.calls(),
            (Calls{{"xdg-open",
                    "https://www.zenvaro.com/go/?url=zvhelp&lang=German&section=%3A%3A%2Ffaq%2Funmanaged_ram.html"},
                   {"xdg-open", "https://www.zenvaro.com/go/?url=zvhelp&lang=German"}}));
}

}  // namespace

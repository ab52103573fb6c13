/*
 * Parses volume maps from text and checks lookups, defaults and refusals. The first test reads a
 * good map, searches it by letter and by device, then formats and parses it again; the second
 * feeds in maps that must be refused with a message.
 */
#include "platform/host/volume_map.h"

#include <gtest/gtest.h>

using zv::VolumeKind;
using zv::VolumeMap;

TEST(VolumeMap, ParsesAndFormatsBack) {
  const char* text =
      "# two volumes\n"
      "[volume]\n"
      "device = \\Device\\HarddiskVolume1\n"
      "letter = c\n"
      "kind = fixed\n"
      "directory = /srv/source dir\n"
      "view = /mnt/zv/c\n"
      "\n"
      "[volume]\n"
      "device = \\Device\\HarddiskVolume7\n"
      "kind = removable\n"
      "directory = /srv/stick\n";
  std::string error;
  auto map = VolumeMap::Parse(text, &error);
  ASSERT_TRUE(map) << error;
  ASSERT_EQ(map->Entries().size(), 2u);
  // The file spells the letter in lower case; either case has to find the very same entry.
  const auto* c = map->FindByLetter(u'C');
  ASSERT_TRUE(c);
  // The space belongs to the value, so a value runs on to the end of its line.
  EXPECT_EQ(c->directory, "/srv/source dir");
  EXPECT_EQ(c->view, "/mnt/zv/c");
  EXPECT_EQ(map->FindByLetter(u'c'), c);
  const auto* stick = map->FindByDevice(u"\\device\\harddiskvolume7");
  ASSERT_TRUE(stick);
  // A volume without a letter line has letter 0.
  EXPECT_EQ(stick->letter, 0);
  EXPECT_EQ(stick->kind, VolumeKind::Removable);
  EXPECT_EQ(map->FindByLetter(u'D'), nullptr);

  // The two formatted texts are compared with each other, not with the input, whose comment line
  // need not survive.
  auto again = VolumeMap::Parse(map->Format(), &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->Format(), map->Format());
}

TEST(VolumeMap, RefusesBrokenMaps) {
  // The two duplicate cases differ in case, \Device\X against \device\x and E against e, so they
  // also check that duplicates are found without regard to case.
  const struct { const char* text; const char* why; } cases[] = {
      {"device = \\Device\\X\n", "key outside a section"},
      {"[volume]\ndevice = \\Device\\X\ndirectory = relative\n", "relative directory"},
      {"[volume]\ndevice = X\ndirectory = /a\n", "device without \\Device\\"},
      {"[volume]\ndevice = \\Device\\X\\Y\ndirectory = /a\n", "device with a sub-path"},
      {"[volume]\ndevice = \\Device\\X\nletter = CD\ndirectory = /a\n", "two-character letter"},
      {"[volume]\ndevice = \\Device\\X\nkind = floppy\ndirectory = /a\n", "unknown kind"},
      {"[volume]\ndevice = \\Device\\X\ncolour = red\ndirectory = /a\n", "unknown key"},
      {"[volume]\ndevice = \\Device\\X\ndirectory = /a\n[volume]\ndevice = \\device\\x\ndirectory = /b\n",
       "device twice"},
      {"[volume]\ndevice = \\Device\\X\nletter = E\ndirectory = /a\n"
       "[volume]\ndevice = \\Device\\Y\nletter = e\ndirectory = /b\n",
       "letter twice"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so that a message left by an earlier one can't pass the check.
    std::string error;
    EXPECT_FALSE(VolumeMap::Parse(c.text, &error)) << c.why;
    EXPECT_FALSE(error.empty()) << c.why;
  }
}

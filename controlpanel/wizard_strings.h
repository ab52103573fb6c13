// The configuration wizard's string ids, and the texts of its page templates.
#pragma once

#include <string_view>

namespace zv {

// MemoryName uses this for a memory device when no hidden memory was found, and
// IDS_ADVANCED_MEMORY_CACHE otherwise.
constexpr unsigned IDS_SYSTEM_MEMORY = 177;
constexpr unsigned IDS_DESCRIPTION_SYSTEM_MEMORY = 178;
constexpr unsigned IDS_DESCRIPTION_HARD_DISK = 179;
constexpr unsigned IDS_DESCRIPTION_REMOVABLE = 180;
constexpr unsigned IDS_CONFIGURATION_CAPTION = 197;
constexpr unsigned IDS_ADVANCED_MEMORY_CACHE = 204;
constexpr unsigned IDS_DESCRIPTION_SOLID_STATE = 213;
constexpr unsigned IDS_DESCRIPTION_UNMANAGED_MEMORY = 214;
constexpr unsigned IDS_WIZ_RECOMMENDED = 215;
constexpr unsigned IDS_WIZ_NOT_RECOMMENDED = 216;
constexpr unsigned IDS_WIZ_HIGHLY_RECOMMENDED = 217;
constexpr unsigned IDS_WIZ_SPEED_LINE = 218;
constexpr unsigned IDS_WIZ_LOW_MEMORY = 219;
constexpr unsigned IDS_WIZ_LOW_SPACE = 220;
constexpr unsigned IDS_WIZ_SLOW_DEVICE = 221;
constexpr unsigned IDS_WIZ_FAST_SEEK = 222;
constexpr unsigned IDS_WIZ_FAST_READ = 223;
constexpr unsigned IDS_WIZ_FAST_BOTH = 224;
// Asked with OK and Cancel: OK stops the detection and leaves the page, any other answer stays.
constexpr unsigned IDS_WIZ_CANCEL_DETECTION = 225;
constexpr unsigned IDS_WIZ_LOG_DETECTING = 226;
// Closes the device listing, the hidden memory search and each measurement, and is logged once
// more when the results are taken over.
constexpr unsigned IDS_WIZ_LOG_DONE = 227;
constexpr unsigned IDS_WIZ_LOG_UNMANAGED = 228;
// Takes one signed 64-bit argument, the number of devices. It is logged before the hidden memory
// lines, despite the order of the ids.
constexpr unsigned IDS_WIZ_LOG_FOUND = 229;
// Takes the status of the failed search as one unsigned 64-bit argument.
constexpr unsigned IDS_WIZ_LOG_UNMANAGED_ERROR = 230;
// Takes the size in whole MiB as one signed 64-bit argument.
constexpr unsigned IDS_WIZ_LOG_UNMANAGED_SIZE = 231;
// Takes one string, the path of the device's first partition, the one that is measured.
constexpr unsigned IDS_WIZ_LOG_MEASURING = 232;
// Takes three arguments in this order: unsigned KiB per second, signed whole milliseconds, signed
// leftover microseconds. A changed text has to keep that order.
constexpr unsigned IDS_WIZ_LOG_SPEED = 233;
// Takes a string and then signed whole MiB. The string is a memory name for memory devices and the
// path of the chosen partition for disks.
constexpr unsigned IDS_WIZ_LOG_RECOMMENDED = 234;
constexpr unsigned IDS_WIZ_CACHE_SIZE = 235;
// Ends the log after a blank line, just before Next becomes available.
constexpr unsigned IDS_WIZ_CONTINUE = 236;

// Control ids of the pages.
constexpr int IDC_WIZ_HIDDEN_MEMORY = 1058;
constexpr int IDC_WIZ_UNMANAGED_TEXT = 1082;
constexpr int IDC_WIZ_UNMANAGED_LINK = 1083;
constexpr int IDC_WIZ_PROGRESS = 1004;
constexpr int IDC_WIZ_LOG = 1066;
constexpr int IDC_WIZ_DEVICES = 1067;
constexpr int IDC_WIZ_RESTORE = 1018;
constexpr int IDC_WIZ_BUILD_NOW = 1068;
constexpr int IDC_WIZ_BACKGROUND_TEXT = 1069;
constexpr int IDC_WIZ_ENCRYPT = 1071;

// In HTML Help paths "::" separates the help file from the page inside it, so this is meant to
// follow a help file's name.
inline constexpr std::u16string_view UNMANAGED_RAM_TOPIC = u"::/faq/unmanaged_ram.html";

// The page templates' own texts.
inline constexpr std::u16string_view TEXT_WIZ_WELCOME_CAPTION = u"Zenvaro Configuration Wizard : Welcome";
// Adjacent literals are joined without a separator, so each piece but the last must end with its
// own space.
inline constexpr std::u16string_view TEXT_WIZ_WELCOME_INTRO =
    u"This wizard will automatically configure Zenvaro by detecting all available devices to be used for caching "
    u"and creating recommended cache files based on the device speed.";
inline constexpr std::u16string_view TEXT_WIZ_WELCOME_CONNECT =
    u"Please connect all devices (for example USB flash drive or flash memory card) you are going to use with "
    u"Zenvaro now.";
// The ampersand marks the next letter as the keyboard shortcut, here D. The leading space is part
// of the text.
inline constexpr std::u16string_view TEXT_WIZ_HIDDEN_MEMORY = u" &Detect and use hidden system memory";
inline constexpr std::u16string_view TEXT_WIZ_UNMANAGED_TEXT =
    u"32-bit Windows operating system cannot use all available RAM if you have 4GB or more installed. Zenvaro can "
    u"utilize this hidden from the system memory to cache your files.";
inline constexpr std::u16string_view TEXT_WIZ_UNMANAGED_LINK = u"Tell me more about unmanaged RAM.";
inline constexpr std::u16string_view TEXT_WIZ_TO_CONTINUE = u"To continue, click Next";
inline constexpr std::u16string_view TEXT_WIZ_PROGRESS_CAPTION = u"Zenvaro Configuration Wizard : Detecting devices";
inline constexpr std::u16string_view TEXT_WIZ_PROGRESS_INTRO =
    u"Please wait while Zenvaro detects available cache devices. The process can take up to several minutes "
    u"depending on the number of devices available and their speed.";
inline constexpr std::u16string_view TEXT_WIZ_DETECTED_CAPTION =
    u"Zenvaro Configuration Wizard : Recommended configuration";
inline constexpr std::u16string_view TEXT_WIZ_DETECTED_INTRO =
    u"Here is the recommended configuration detected by Zenvaro. You can manually change your configuration or add "
    u"new devices at any time later.";
inline constexpr std::u16string_view TEXT_WIZ_RESTORE = u"&Restore recommended configuration";
inline constexpr std::u16string_view TEXT_WIZ_RESULT_CAPTION = u"Zenvaro Configuration Wizard : Confirm";
inline constexpr std::u16string_view TEXT_WIZ_RESULT_READY =
    u"Zenvaro is now ready to start your cache devices initialization process.";
inline constexpr std::u16string_view TEXT_WIZ_RESULT_NOTE =
    u"Please note that the process can take some time depending on your hard disk and cache devices speed. In "
    u"addition you may experience some performance slowdowns during the cache build process.";
inline constexpr std::u16string_view TEXT_WIZ_BACKGROUND =
    u"You can use your computer while the initialization runs on the background.";
// The shortcut is B, while the encryption choice below uses E; two controls on one page need
// different letters.
inline constexpr std::u16string_view TEXT_WIZ_BUILD_NOW = u"&Build cache now (recommended)";
inline constexpr std::u16string_view TEXT_WIZ_ENCRYPT = u"&Encrypt cache contents on removable devices";

}  // namespace zv

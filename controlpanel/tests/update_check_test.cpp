#include "controlpanel/update_check.h"

#include "common/settings_store.h"
#include "controlpanel/tests/update_check_fakes.h"
#include "controlpanel/update_reply.h"
#include "controlpanel/update_request.h"
#include "platform/base/utf.h"
#include "testsupport/child_process.h"
#include "testsupport/local_http_server.h"
#include "testsupport/private_root.h"
#include "testsupport/program_stand_in.h"
#include "testsupport/recording_opener.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <optional>

namespace {

using namespace std::chrono_literals;
using zv::ui::MessageAnswer;
using zv::ui::MessageButtons;
using zv::ui::MessageIcon;
using Calls = std::vector<std::vector<std::string>>;

std::string Reply(const std::string& actions, const std::string& version = "1") {
  return "<?xml version=\"1.0\"?>\n<document version=\"" + version + "\"><actions>" + actions +
         "</actions></document>\n";
}

std::string Child(const std::string& name, const std::string& value) {
  return "<" + name + " value=\"" + value + "\"/>";
}

std::string YesNoUrl(const std::string& version, const std::string& message, const std::string& url) {
  return "<YESNOURL>" + Child("version", version) + Child("message", message) + Child("URL", url) + "</YESNOURL>";
}

std::string UrlAction(const std::string& version, const std::string& url) {
  return "<URL>" + Child("version", version) + Child("URL", url) + "</URL>";
}

std::string MessageAction(const std::string& message) { return "<MESSAGEBOX>" + Child("message", message) + "</MESSAGEBOX>"; }

std::u16string StoredString(const char16_t* name) {
  return zv::CSettingsStore::CurrentUser().GetString(u"Settings", name, u"<none>");
}

TEST(UpdateRequest, EveryValueIsPercentEncodedAndAnEmptyResellerLeftOut) {
  const struct {
    const char* why;
    zv::UpdateRequestFacts facts;
    std::string url;
  } cases[] = {
      {"plain values, automatic",
       {u"https://www.zenvaro.com", 0x00020003, 0x0000007B, u"English", u"", false},
       "https://www.zenvaro.com/updates/download.php?ver=2.3.0.123&kl=&frommenu=0&lang=English"},
      {"reseller, from the menu",
       {u"https://u.example", 0x00010000, 0x00020003, u"German", u"R42", true},
       "https://u.example/updates/download.php?ver=1.0.2.3&kl=&frommenu=1&lang=German&reseller=R42"},
      {"values that would add parameters",
       {u"https://u.example", 0x00010000, 0, u"Fran\u00E7ais&frommenu=1", u"a b#c", false},
       "https://u.example/updates/download.php?ver=1.0.0.0&kl=&frommenu=0&lang=Fran%C3%A7ais%26frommenu%3D1"
       "&reseller=a%20b%23c"},
  };
  for (const auto& c : cases) EXPECT_EQ(zv::UpdateRequestUrl(c.facts), c.url) << c.why;
}

TEST(UpdateRequest, PlainHttpOnlyForANumericLoopbackServer) {
  const struct {
    const char16_t* server;
    std::optional<std::string> schemes;
  } cases[] = {
      {u"https://www.zenvaro.com", "https"},
      {u"HTTPS://mirror.example:8443/zv", "https"},
      {u"http://127.0.0.1:8080", "http"},
      {u"http://127.9.0.1", "http"},
      {u"http://[::1]:8080/x", "http"},
      {u"http://www.zenvaro.com", std::nullopt},
      {u"http://localhost:8080", std::nullopt},
      {u"http://127.0.0.1.example.com", std::nullopt},
      {u"http://127.0.0.1:80@evil.example/", std::nullopt},
      {u"http://127.0.0.1@evil.example", std::nullopt},
      {u"http://128.0.0.1", std::nullopt},
      {u"http://127.0.0.256", std::nullopt},
      {u"ftp://127.0.0.1", std::nullopt},
      {u"file:///etc/passwd", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zv::UpdateServerSchemes(c.server), c.schemes) << zv::Utf16ToUtf8(c.server);
}

TEST(UpdateReply, ReadsTheActionsOfAVersionOneDocumentOnly) {
  const auto actions = zv::ParseUpdateReply(Reply(
      "<yesNoUrl>" + Child("message", "Get 3.0?") + Child("URL", "https://a.example/get") + "</yesNoUrl>" +
      "<SOMETHING/><url><URL>no value attribute</URL></url>" + MessageAction("Hello") + "<messagebox/>"));
  ASSERT_TRUE(actions);
  ASSERT_EQ(actions->size(), 4u);
  EXPECT_EQ((*actions)[0].Kind, zv::UpdateActionKind::YesNoUrl);
  EXPECT_EQ((*actions)[0].Version, u"1");
  EXPECT_EQ((*actions)[0].Message, u"Get 3.0?");
  EXPECT_EQ((*actions)[0].Url, u"https://a.example/get");
  EXPECT_EQ((*actions)[1].Kind, zv::UpdateActionKind::Url);
  EXPECT_EQ((*actions)[1].Url, u"");
  EXPECT_EQ((*actions)[2].Kind, zv::UpdateActionKind::MessageBox);
  EXPECT_EQ((*actions)[2].Message, u"Hello");
  EXPECT_EQ((*actions)[3].Message, u"");

  const struct {
    const char* why;
    std::string xml;
  } unusable[] = {
      {"document version 2", Reply(MessageAction("x"), "2")},
      {"no document version", "<document><actions>" + MessageAction("x") + "</actions></document>"},
      {"no actions", "<document version=\"1\"><other/></document>"},
      {"another root", "<doc version=\"1\"><actions>" + MessageAction("x") + "</actions></doc>"},
      {"not XML", "<html><body>502 Bad Gateway"},
      {"empty", ""},
  };
  for (const auto& c : unusable) EXPECT_FALSE(zv::ParseUpdateReply(c.xml)) << c.why;
}

// A program of version 2.3.0.123 with its settings in a private root, and the update server on 127.0.0.1.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() { SetServer(server.url()); }

  static void SetServer(const std::string& url) {
    zv::CSettingsStore::CurrentUser().SetString(u"Settings", u"ServerURL", zv::Utf8ToUtf16(url).c_str());
  }

  zv::UpdateCheckPorts Ports(std::chrono::milliseconds total = 10s) {
    return {messages, ui, zvtest::StringName, {5s, total}};
  }

  // Runs a check from the menu to its end and returns its result.
  int MenuCheck(std::chrono::milliseconds total = 10s) {
    std::optional<int> result;
    {
      zv::CMenuUpdateCheck check(view, Ports(total));
      check.Start([&](int r) { result = r; });
      EXPECT_TRUE(ui.RunUntil([&] { return result.has_value(); }));
    }
    return result.value_or(99);
  }

  // Runs an automatic check whose reply the server gives, and carries out its actions.
  void AutomaticCheck() {
    zv::CAutoUpdateChecker checker(Ports());
    const int before = ui.ran();
    checker.StartUpdateCheckThread();
    EXPECT_TRUE(ui.RunUntil([&] { return ui.ran() > before; }));
  }

  std::vector<std::u16string> Shown() const {
    std::vector<std::u16string> texts;
    for (const auto& m : messages.shown) texts.push_back(m.text);
    return texts;
  }

  // Open to the tables of cases.
 public:
  zvtest::PrivateRoot root;
  zvtest::ProgramStandIn program{"ZVRES 1\nversion 2.3.0.123\n"};
  zvtest::RecordingOpener opener;
  zvtest::LocalHttpServer server;
  zvtest::QueuedPoster ui;
  zvtest::RecordingMessages messages = [] {
    zvtest::RecordingMessages answering;
    answering.yesNoAnswer = zv::ui::MessageAnswer::Yes;
    return answering;
  }();
  zvtest::RecordingProgressView view;
};

TEST_F(UpdateCheck, FromTheMenuEveryActionIsCarriedOutAndOnlyWebAddressesOpen) {
  zv::CSettingsStore::CurrentUser().SetString(u"Settings", u"InstallLang", u"Deutsch & mehr");
  server.Reply(Reply(YesNoUrl("7", "Version 3 is out. Download?", "https://www.zenvaro.com/get?v=3&amp;x=1") +
                     UrlAction("7", "http://www.zenvaro.com/news") + MessageAction("Maintenance tonight") +
                     UrlAction("8", "file:///etc/passwd") + UrlAction("9", "https://a.example/x;rm -rf ~") +
                     YesNoUrl("10", "Open?", "javascript:alert(1)") + "<NOTANACTION/>"));
  EXPECT_EQ(MenuCheck(), zv::kUpdateCarriedOut);

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "/updates/download.php?ver=2.3.0.123&kl=&frommenu=1&lang=Deutsch%20%26%20mehr");
  ASSERT_EQ(messages.shown.size(), 3u);
  EXPECT_EQ(messages.shown[0].text, u"Version 3 is out. Download?");
  EXPECT_EQ(messages.shown[0].caption, u"string 128");
  EXPECT_EQ(messages.shown[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(messages.shown[0].icon, MessageIcon::Information);
  EXPECT_EQ(messages.shown[1].text, u"Maintenance tonight");
  EXPECT_EQ(messages.shown[1].buttons, MessageButtons::Ok);
  EXPECT_EQ(messages.shown[2].text, u"Open?");
  // Each address one argument of the opener; the file and script addresses are never handed over.
  EXPECT_EQ(opener.calls(), (Calls{{"xdg-open", "https://www.zenvaro.com/get?v=3&x=1"},
                                   {"xdg-open", "http://www.zenvaro.com/news"}}));
  EXPECT_EQ(view.calls.front(), "Show");
  EXPECT_EQ(view.calls.back(), "Close");
}

TEST_F(UpdateCheck, AQuestionAnsweredNoOpensNothingButCountsAsCarriedOut) {
  messages.yesNoAnswer = MessageAnswer::No;
  server.Reply(Reply(YesNoUrl("7", "Download?", "https://www.zenvaro.com/get")));
  EXPECT_EQ(MenuCheck(), zv::kUpdateCarriedOut);
  EXPECT_EQ(Shown(), std::vector<std::u16string>{u"Download?"});
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(UpdateCheck, AutomaticChecksShowEachVersionOnceAndTheMenuEveryTime) {
  const std::string v5 = Reply(YesNoUrl("5", "Get 5?", "https://z.example/5") + UrlAction("5", "https://z.example/n5"));
  server.Reply(v5);
  AutomaticCheck();
  AutomaticCheck();
  EXPECT_EQ(Shown(), std::vector<std::u16string>{u"Get 5?"});
  EXPECT_EQ(opener.calls(), (Calls{{"xdg-open", "https://z.example/5"}, {"xdg-open", "https://z.example/n5"}}));
  EXPECT_EQ(StoredString(u"LastAUVersion"), u"5");
  EXPECT_EQ(StoredString(u"LastAURL"), u"5");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[1].find("&frommenu=0&"), std::string::npos);

  // A new question version asks again; the page of version 5 stays remembered apart from it.
  server.Reply(Reply(YesNoUrl("6", "Get 6?", "https://z.example/6") + UrlAction("5", "https://z.example/n5")));
  AutomaticCheck();
  EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Get 5?", u"Get 6?"}));
  EXPECT_EQ(opener.calls().size(), 3u);

  // The menu repeats what was shown.
  server.Reply(v5);
  EXPECT_EQ(MenuCheck(), zv::kUpdateCarriedOut);
  EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Get 5?", u"Get 6?", u"Get 5?"}));
  EXPECT_EQ(opener.calls().size(), 5u);

  // A question without a message is skipped, yet its version is remembered.
  server.Reply(Reply("<YESNOURL>" + Child("version", "9") + Child("URL", "https://z.example/9") + "</YESNOURL>"));
  AutomaticCheck();
  EXPECT_EQ(StoredString(u"LastAUVersion"), u"9");
  EXPECT_EQ(messages.shown.size(), 3u);
}

TEST_F(UpdateCheck, TheMenuSaysWhenNothingCameOrTheServerCouldNotBeReached) {
  const struct {
    const char* why;
    std::function<void(UpdateCheck&)> arrange;
    int result;
    unsigned string;
    MessageIcon icon;
  } cases[] = {
      {"reply without actions", [](UpdateCheck& t) { t.server.Reply(Reply("")); }, zv::kUpdateNothing, 186,
       MessageIcon::Information},
      {"only actions that are skipped", [](UpdateCheck& t) { t.server.Reply(Reply(MessageAction("") + "<X/>")); },
       zv::kUpdateNothing, 186, MessageIcon::Information},
      {"malformed XML", [](UpdateCheck& t) { t.server.Reply("<document version=\"1\"><actions><MESSAGEBOX"); },
       zv::kUpdateNothing, 186, MessageIcon::Information},
      {"document version 2", [](UpdateCheck& t) { t.server.Reply(Reply(MessageAction("x"), "2")); },
       zv::kUpdateNothing, 186, MessageIcon::Information},
      {"server error", [](UpdateCheck& t) { t.server.Reply(Reply(MessageAction("x")), 500); },
       zv::kUpdateDownloadFailed, 153, MessageIcon::Warning},
      {"plain http to a named host",
       [](UpdateCheck& t) {
         t.server.Reply(Reply(MessageAction("x")));
         std::string url = t.server.url();
         t.SetServer(url.replace(url.find("127.0.0.1"), 9, "localhost"));
       },
       zv::kUpdateDownloadFailed, 153, MessageIcon::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SetServer(server.url());
    c.arrange(*this);
    messages.shown.clear();
    EXPECT_EQ(MenuCheck(), c.result);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, zvtest::StringName(c.string));
    EXPECT_EQ(messages.shown[0].caption, u"string 128");
    EXPECT_EQ(messages.shown[0].icon, c.icon);
  }
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(UpdateCheck, AnUnreachableServerIsToldOnlyFromTheMenu) {
  zvtest::RefusingLoopbackPort refusing;
  SetServer(refusing.url());
  {
    zv::CAutoUpdateChecker checker(Ports());
    checker.StartUpdateCheckThread();
  }
  ui.RunFor(50ms);
  EXPECT_TRUE(messages.shown.empty());

  EXPECT_EQ(MenuCheck(), zv::kUpdateDownloadFailed);
  EXPECT_EQ(Shown(), std::vector<std::u16string>{u"string 153"});
}

TEST_F(UpdateCheck, AServerThatNeverAnswersEndsAtTheTransfersTimeLimit) {
  server.NeverAnswer();
  EXPECT_EQ(MenuCheck(300ms), zv::kUpdateDownloadFailed);
  EXPECT_EQ(Shown(), std::vector<std::u16string>{u"string 153"});
}

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool AcceptsWithin(int port, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// An https server whose certificate no authority signed: the check must refuse it, not read its page.
TEST_F(UpdateCheck, AnHttpsServerWithAnUntrustedCertificateIsNotTalkedTo) {
  const std::string openssl = "/usr/bin/openssl";
  if (::access(openssl.c_str(), X_OK) != 0) GTEST_SKIP() << "needs openssl for a TLS test server";
  zvtest::TempDir dir("tls");
  zvtest::ChildProcess make(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                      dir / "key.pem", "-out", dir / "cert.pem"});
  ASSERT_EQ(make.Wait(60s), 0);
  const int port = FreeLoopbackPort();
  zvtest::ChildProcess tls(openssl, {"s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", dir / "cert.pem", "-key", dir / "key.pem"});
  ASSERT_TRUE(tls.started());
  ASSERT_TRUE(AcceptsWithin(port, 10s));
  SetServer("https://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(MenuCheck(), zv::kUpdateDownloadFailed);
  EXPECT_EQ(Shown(), std::vector<std::u16string>{u"string 153"});
}

TEST_F(UpdateCheck, CancelEndsTheCheckAtOnceStopsTheTransferAndShowsNothing) {
  server.NeverAnswer();
  std::optional<int> result;
  std::chrono::steady_clock::time_point start;
  {
    zv::CMenuUpdateCheck check(view, Ports(60s));
    check.Start([&](int r) { result = r; });
    ASSERT_TRUE(ui.RunUntil([&] { return server.requests().size() == 1; }));
    start = std::chrono::steady_clock::now();
    check.OnCancel();
    EXPECT_EQ(result, zv::kUpdateCancelled);
    EXPECT_EQ(view.calls.back(), "Close");
  }  // the worker is stopped and waited for here
  // Far below the transfer's own time limit: the transfer was stopped, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ui.RunFor(100ms);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(UpdateCheck, ACancelledCheckCarriesOutNothingThatArrivesLate) {
  server.Reply(Reply(UrlAction("3", "https://z.example/3") + MessageAction("late")));
  std::optional<int> result;
  {
    zv::CMenuUpdateCheck check(view, Ports());
    check.Start([&](int r) { result = r; });
    // The reply arrives while the cancel is on its way: the posted reply must not act.
    ASSERT_TRUE(ui.RunUntil([&] { return server.requests().size() == 1; }));
    check.OnCancel();
  }
  ui.RunFor(100ms);
  EXPECT_EQ(result, zv::kUpdateCancelled);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_TRUE(opener.calls().empty());
  EXPECT_EQ(StoredString(u"LastAURL"), u"<none>");
}

TEST_F(UpdateCheck, ProgressOfAReplyLargerThan64KiBKeepsItsRange) {
  const std::string padding(100000, ' ');
  server.Reply(Reply(MessageAction("big") + padding));
  EXPECT_EQ(MenuCheck(), zv::kUpdateCarriedOut);
  const int size = static_cast<int>(Reply(MessageAction("big") + padding).size());
  EXPECT_EQ(view.lastTotal, size + 1);
  EXPECT_EQ(view.lastPosition, size);

  EXPECT_EQ(zv::ProgressSteps(5, 0), std::make_pair(1, 1));
  const auto huge = zv::ProgressSteps(3'000'000'000ull, 6'000'000'000ull);
  EXPECT_GT(huge.second, 65535);
  EXPECT_NEAR(static_cast<double>(huge.first) / huge.second, 0.5, 0.001);
}

}  // namespace

/*
 * Drives the speed check behind the main window. The dialog object fills the controls, remembers
 * the chosen application and creates one Check per click on start. The Check does a warm-up run,
 * then in each pass times one start with caching off and one with caching on, reading driver
 * statistics around the cached run and the journal after it. Times and byte counts add up over the
 * passes and become the result text at the end. An abort of the launch dialog sticks, so it ends
 * the whole check.
 */
#include "speedcheck/measure/main_dlg.h"

#include "common/leading_number.h"
#include "common/text_file.h"
#include "controlpanel/text_format.h"
#include "platform/base/utf.h"
#include "speedcheck/measure/files_read.h"

#include <cstdint>

namespace zv::measure {

namespace {

std::u16string Decimal(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// One run of the check: its totals, its log and the files its cached runs read.
class CMainDlg::Check {
 public:
  Check(const MainDlgPorts& ports, std::u16string path)
      : m_ports(ports), m_path(std::move(path)), m_launch(ports.MakeLaunch()) {
    m_launch->SetApplicationPath(m_path);
  }

  void Run(int passes) {
    m_ports.Driver.CachingOff();
    m_launch->SetTitle(Text(IDS_WARMING_UP));
    // Holding Ctrl skips the warm-up, and likewise the direct run of a pass, but not the cached
    // run.
    if (!m_ports.System.CtrlHeld()) m_launch->Run();

    // Opened after the warm-up, whose time is not logged.
    m_logOpen = true;
    Log(m_ports.System.LocalTimeText() + u"\n" + m_path + u"\n\n");
    // With 0 passes the loop is skipped and the result shows zero times and "n/a" as the ratio.
    for (int pass = 1; pass <= passes && !m_launch->Aborted(); ++pass) RunPass(pass, passes);

    // Caching goes back on whatever happened: an aborted check must not leave the machine uncached.
    if (m_launch->Aborted()) {
      m_ports.Driver.CachingOn();
      return;
    }
    RewriteTextFile(FilesReadPath(), m_filesRead.Text());
    m_ports.Driver.CachingOn();
    const std::u16string result = ResultText();
    m_ports.Messages.ShowMessage({result, Text(IDS_MEASURE_CAPTION), ui::MessageIcon::Information});
    // The list must be written by now, because the viewer gets only its path.
    m_ports.System.StartUsagelens(u"/stat" + Utf8ToUtf16(FilesReadPath()));
    Log(result + u"\n\n\n");
  }

 private:
  void RunPass(int pass, int passes) {
    DrainJornal();
    m_ports.Driver.CachingOff();
    const std::u16string direct = FormatPrintf(Text(IDS_PASS_DIRECT), {std::int64_t{pass}, std::int64_t{passes}});
    m_launch->SetTitle(direct);
    // A run that is skipped counts as no time rather than as whatever run came before it.
    DWORD directMs = 0;
    if (!m_ports.System.CtrlHeld()) {
      m_launch->Run();
      directMs = m_launch->RunTime();
    }
    m_directMs += directMs;
    Log(direct + u" " + Decimal(directMs) + u" ms\n");

    // Throws away what the direct run left in the journal, so that those reads are not credited to
    // the cached run.
    DrainJornal();
    m_ports.Driver.CachingOn();
    const std::u16string cached = FormatPrintf(Text(IDS_PASS_CACHED), {std::int64_t{pass}, std::int64_t{passes}});
    m_launch->SetTitle(cached);
    DioStat before{};
    DioStat after{};
    // One failed request stops the byte totals for the rest of the check, since a difference needs
    // both readings. Earlier passes keep what they added; times are still summed.
    if (!m_ports.Driver.GetStat(before)) m_statFailed = true;
    DWORD cachedMs = 0;
    if (!m_launch->Aborted()) {
      m_launch->Run();
      cachedMs = m_launch->RunTime();
    }
    if (!m_ports.Driver.GetStat(after)) m_statFailed = true;
    CollectJornal();
    Log(cached + u" " + Decimal(cachedMs) + u" ms\n");
    m_cachedMs += cachedMs;
    if (!m_statFailed) {
      m_cacheBytes += static_cast<std::int64_t>(after.CacheBytes - before.CacheBytes);
      // Reads from the source are the growth of all original bytes less the untracked ones: growth
      // of 500 and 120 adds 380.
      m_sourceBytes += static_cast<std::int64_t>((after.OrigBytes - before.OrigBytes) -
                                                 (after.UntrackedBytes - before.UntrackedBytes));
    }
  }

  // Requests the journal until a reply is empty; `merge` keeps the records of each reply. A short reply is not
  // the end: the driver leaves some records for its next reply.
  void ReadJornal(bool merge) {
    // A failed request ends the loop too. The limit keeps it finite while other programs go on
    // filling the journal.
    for (int request = 0; request < kJornalRequests && m_ports.Driver.GetJornal(*m_jornal); ++request) {
      if (m_jornal->Count == 0) break;
      if (merge) m_filesRead.MergeJournalRecords(m_jornal->Records, m_jornal->Count);
    }
  }
  void DrainJornal() { ReadJornal(false); }
  void CollectJornal() { ReadJornal(true); }

  std::u16string ResultText() const {
    const std::int64_t bytes = m_cacheBytes + m_sourceBytes;
    // A whole percentage, rounded down: 300 bytes from the cache and 100 from the source give 75.
    const std::int64_t hits = bytes == 0 ? 0 : m_cacheBytes * 100 / bytes;
    // Above 1 means the cached starts were faster: 6000 ms direct and 2000 ms cached give 3.0.
    // Without cached time there is nothing to divide by.
    const TextArgument ratio = m_cachedMs == 0 ? TextArgument{std::u16string(u"n/a")}
                                               : TextArgument{double(m_directMs) / double(m_cachedMs)};
    return FormatPrintf(Text(IDS_CHECK_RESULT),
                        {double(m_directMs) / 1000.0, double(m_cachedMs) / 1000.0, hits, ratio});
  }

  // Appends to measures.txt until an append fails; the file is then left alone for the rest of the check.
  void Log(const std::u16string& text) {
    if (m_logOpen) m_logOpen = AppendTextEntry(m_ports.FileFolder + "measures.txt", text);
  }

  std::string FilesReadPath() const { return m_ports.FileFolder + "filesread.txt"; }
  std::u16string Text(UINT id) const { return m_ports.LoadString(id); }

  // A reference to the dialog's own ports, so a Check must not outlive its CMainDlg; RunSpeedCheck
  // keeps it as a local.
  const MainDlgPorts& m_ports;
  const std::u16string m_path;
  std::unique_ptr<TimedLaunchDialog> m_launch;
  std::unique_ptr<DioJornal> m_jornal = std::make_unique<DioJornal>();
  FilesRead m_filesRead;
  std::uint32_t m_directMs = 0;
  std::uint32_t m_cachedMs = 0;
  std::int64_t m_cacheBytes = 1;
  std::int64_t m_sourceBytes = 1;
  bool m_statFailed = false;
  bool m_logOpen = false;
};

CMainDlg::CMainDlg(MainDlgPorts ports) : m_ports(std::move(ports)) {}

void CMainDlg::InitMainDialog() {
  m_ports.View.Centre();
  std::u16string path = m_ports.System.LastApplicationPath();
  if (path.empty()) path = kDefaultApplication;
  m_ports.View.SetApplicationPath(path);
  // The range goes in before the text, because the window hands the number on to its spin control,
  // which holds it within the range.
  m_ports.View.SetPassRange(kMinPasses, kMaxPasses);
  m_ports.View.SetPassesText(Decimal(kDefaultPasses));
}

void CMainDlg::BrowseApplication() {
  const std::optional<std::u16string> chosen =
      m_ports.Files.OpenFile({u"", m_ports.View.ApplicationPath(), u""});
  // A cancelled dialog leaves both the stored setting and the shown path as they were.
  if (!chosen) return;
  m_ports.System.StoreLastApplicationPath(*chosen);
  m_ports.View.SetApplicationPath(*chosen);
}

void CMainDlg::RunSpeedCheck() {
  m_ports.Driver.Link();
  // Cut before the existence test, so that the path tested is the very one that is started and
  // logged.
  const std::u16string path = m_ports.View.ApplicationPath().substr(0, kPathChars);
  if (!m_ports.System.FileExists(path)) {
    m_ports.Messages.ShowMessage({FormatPrintf(m_ports.LoadString(IDS_NO_EXECUTABLE), {path}),
                                  m_ports.LoadString(IDS_MEASURE_CAPTION), ui::MessageIcon::Error});
    return;
  }
  Check check(m_ports, path);
  // Text from which no number can be read counts as 0 passes.
  check.Run(ParseLeadingNumber(m_ports.View.PassesText()).value_or(0));
}

void CMainDlg::Exit() { m_ports.View.End(kExitCode); }

}  // namespace zv::measure

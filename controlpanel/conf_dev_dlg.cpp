/*
 * Edits m_edited, a copy of the device list, and compares it with m_current, the list in force, to
 * decide whether Apply is enabled. Selecting a device fills the controls and ends in
 * RefreshSizePanel, which computes the limits, proposes a size and passes it through OnSizeEdited
 * into the record. The view's rows and both lists share one index order, which FillDeviceList sets
 * up. Speed is measured on a worker thread whose result is posted back to OnMeasured and dropped
 * if the list was refilled meanwhile. Apply runs the allocation and then rebuilds both lists from
 * the system.
 */
#include "controlpanel/conf_dev_dlg.h"

#include "controlpanel/alloc_dlg.h"
#include "controlpanel/device_images.h"
#include "controlpanel/device_probes.h"
#include "platform/base/utf.h"
#include "platform/win32/sync_api.h"

#include <algorithm>
#include <cwctype>
#include <limits>

namespace zv {

namespace {

constexpr std::uint64_t MEGABYTE = 1u << 20;
constexpr DWORD MEASURE_MS = 5000;
constexpr std::int64_t FAT_FILE_CAP_MB = 4095;  // a FAT file holds at most 4 GB less one byte
constexpr std::int64_t MEMORY_CACHE_CAP_MB = 4095;
constexpr std::int64_t SMALLEST_MAXIMUM_MB = 4;
constexpr std::int64_t PROPOSED_CAP_MB = 4096;
constexpr std::int64_t PROPOSED_MEMORY_CAP_MB = 1024;

constexpr ui::Colour RED{0x0000FF};
constexpr ui::Colour GREEN{0x00FF00};
constexpr ui::Colour DARK_GREEN{0x009B00};
constexpr ui::Colour YELLOW{0x00FFFF};

bool IsMemory(ULONG kind) { return kind == DEVICE_KIND_SYSTEM_MEMORY || kind == DEVICE_KIND_UNMANAGED_MEMORY; }

struct Description {
  unsigned text;
  int image;
};

Description DescriptionOf(ULONG kind) {
  switch (kind) {
    case DEVICE_KIND_SYSTEM_MEMORY: return {IDS_DESCRIPTION_SYSTEM_MEMORY, IMAGE_SYSTEM_MEMORY};
    case DEVICE_KIND_HARD_DISK: return {IDS_DESCRIPTION_HARD_DISK, IMAGE_HARD_DISK};
    case DEVICE_KIND_SOLID_STATE: return {IDS_DESCRIPTION_SOLID_STATE, IMAGE_SOLID_STATE_DRIVE};
    case DEVICE_KIND_UNMANAGED_MEMORY: return {IDS_DESCRIPTION_UNMANAGED_MEMORY, IMAGE_UNMANAGED_MEMORY};
    default: return {IDS_DESCRIPTION_REMOVABLE, IMAGE_REMOVABLE};
  }
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

std::u16string HexNumber(unsigned value) {
  constexpr char16_t DIGITS[] = u"0123456789ABCDEF";
  std::u16string text;
  // The do loop gives "0" for zero; 31 yields F, then 1 in front of it, so "1F".
  do {
    text.insert(text.begin(), DIGITS[value & 0xF]);
    value >>= 4;
  } while (value);
  return text;
}

std::u16string ReplaceFirst(std::u16string text, std::u16string_view token, std::u16string_view value) {
  if (const auto at = text.find(token); at != std::u16string::npos) text.replace(at, token.size(), value);
  return text;
}

int ToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

}  // namespace

bool& HiddenMemoryAvailableFlag() {
  static bool available = true;
  return available;
}

std::int64_t FileSizeCapMB(const std::optional<std::u16string>& fileSystem) {
  if (!fileSystem) return FAT_FILE_CAP_MB;
  // "VFAT" gives 4095 and "ext4" gives 0, which RefreshSizePanel takes as no cap.
  for (std::u16string_view fat : {u"vfat", u"msdos"})
    if (EqualsNoCase(*fileSystem, fat)) return FAT_FILE_CAP_MB;
  return 0;
}

std::u16string FormatNumbers(std::u16string_view text, std::initializer_list<long long> numbers) {
  std::u16string result(text);
  int index = 1;
  // Numbers 5 and 10 turn "%1!d! of %2!d!" into "5 of 10"; only the first occurrence of each token
  // is replaced.
  for (long long number : numbers) {
    const std::u16string token = u"%" + Utf8ToUtf16(std::to_string(index++)) + u"!d!";
    result = ReplaceFirst(std::move(result), token, Utf8ToUtf16(std::to_string(number)));
  }
  return result;
}

CConfDevDlg::CConfDevDlg(Ports ports) : m_ports(std::move(ports)) {}

CConfDevDlg::~CConfDevDlg() { m_measurement.Stop(); }

void CConfDevDlg::Message(unsigned text, unsigned caption, ui::MessageIcon icon) {
  m_ports.Messages.ShowMessage({m_ports.LoadString(text), m_ports.LoadString(caption), icon, ui::MessageButtons::Ok});
}

void CConfDevDlg::OnInitDialog() {
  // Read before any selection, because a removable device overwrites this control's text with the
  // scramble label.
  m_hiddenMemoryLabel = m_ports.View.ControlText(IDC_CONF_OPTION);
  m_scrambleLabel = m_ports.LoadString(IDS_SCRAMBLE_OPTION);
  m_ports.View.CentreOnOwner();
  FillDeviceList();
  if (m_edited.Devices.empty()) {
    Message(IDS_NO_DEVICES, IDS_CONTROL_PANEL_CAPTION, ui::MessageIcon::Error);
    m_ports.View.End(ID_CANCEL);
    return;
  }
  m_ports.View.SelectDevice(0);
  OnDeviceSelected();
}

void CConfDevDlg::FillDeviceList() {
  // The indexes of the measurement under way are of the old list.
  m_measurement.Stop();
  // Results already posted for the old list carry the old number, so OnMeasured drops them.
  ++m_listGeneration;
  m_ports.View.ClearDevices();
  m_current = m_ports.System.BuildDevices();
  m_edited = m_current;
  for (const DeviceRecord& device : m_edited.Devices) {
    const int overlay = device.State != DEVICE_STATE_NO_CACHE_FILE ? OVERLAY_LOADED : 0;
    m_ports.View.AppendDevice(GetDeviceText(device), GetPartitionIcon(device, 0), overlay);
  }
}

// The pointer aims into m_edited.Devices, so it must not be kept across FillDeviceList, which
// replaces the list. Null means no valid selection.
DeviceRecord* CConfDevDlg::SelectedDevice() {
  const int i = m_ports.View.SelectedDevice();
  if (i < 0 || static_cast<std::size_t>(i) >= m_edited.Devices.size()) return nullptr;
  return &m_edited.Devices[static_cast<std::size_t>(i)];
}

void CConfDevDlg::OnDeviceSelected() {
  DeviceRecord* device = SelectedDevice();
  if (!device) return;
  ConfDevDlgView& view = m_ports.View;
  // One check box serves two purposes: hidden memory for the memory kinds, scrambling for
  // removable devices. Other kinds hide it.
  if (IsMemory(device->Kind)) {
    view.SetControlText(IDC_CONF_OPTION, m_hiddenMemoryLabel);
    view.SetChecked(IDC_CONF_OPTION, device->Kind == DEVICE_KIND_UNMANAGED_MEMORY);
    if (!m_ports.HiddenMemoryAvailable) view.SetChecked(IDC_CONF_OPTION, false);
    view.EnableControl(IDC_CONF_OPTION, m_ports.HiddenMemoryAvailable);
    view.ShowControl(IDC_CONF_OPTION, true);
  } else if (device->Kind == DEVICE_KIND_REMOVABLE) {
    view.SetControlText(IDC_CONF_OPTION, m_scrambleLabel);
    view.SetChecked(IDC_CONF_OPTION, device->Encrypted);
    view.EnableControl(IDC_CONF_OPTION, true);
    view.ShowControl(IDC_CONF_OPTION, true);
  } else {
    view.ShowControl(IDC_CONF_OPTION, false);
  }

  view.SetChecked(IDC_CONF_USE, device->State != DEVICE_STATE_NO_CACHE_FILE);
  // Has to follow the block above, since it sets the option box's enabled state again: a device
  // without a cache gets the box disabled.
  ApplyUseCheck();

  view.ClearLocations();
  for (int j = 0; j < static_cast<int>(device->Partitions.size()); ++j)
    view.AppendLocation(GetPartitionName(*device, j), GetPartitionIcon(*device, j));
  // -1 means that no partition was chosen. The list needs a selection, as RefreshSizePanel returns
  // early without one.
  if (device->CachePartition == -1) device->CachePartition = 0;
  view.SelectLocation(device->CachePartition);

  const Description description = DescriptionOf(device->Kind);
  view.SetControlText(IDC_CONF_DESCRIPTION, m_ports.LoadString(description.text));
  view.SetDescriptionImage(description.image);

  RefreshSizePanel();
}

void CConfDevDlg::OnLocationSelected() { RefreshSizePanel(); }

// Runs after a change of device, location, option or measured speed. It takes the limit from the
// partition first, narrows it by memory for the memory kinds, then scales the slider and stores
// the size.
void CConfDevDlg::RefreshSizePanel() {
  DeviceRecord* device = SelectedDevice();
  if (!device) return;
  if (m_ports.System.CacheNowSet()) m_ports.System.ResetCacheNow();
  const int j = m_ports.View.SelectedLocation();
  if (j < 0 || static_cast<std::size_t>(j) >= device->Partitions.size()) return;
  device->CachePartition = j;
  ConfDevDlgView& view = m_ports.View;

  const std::u16string root = PartitionRootPath(*device, j);
  const PartitionSpace space = m_ports.System.Space(root).value_or(PartitionSpace{});
  // The cache file already on this partition counts as free space: 10 GB free and a 2 GB file make
  // 12 GB.
  const std::uint64_t free = space.availableBytes + device->Partitions[static_cast<std::size_t>(j)].CacheFileSize;
  std::u16string text = FormatNumbers(m_ports.LoadString(IDS_FREE_SPACE),
                                      {static_cast<long long>(free >> 20), static_cast<long long>(space.totalBytes >> 20)});

  std::int64_t maximum = std::max<std::int64_t>(static_cast<std::int64_t>(free >> 20), SMALLEST_MAXIMUM_MB);
  // A cap of 0 means none. With 100 GB free, vfat lowers the maximum from 102400 to 4095.
  if (const std::int64_t cap = FileSizeCapMB(m_ports.System.FileSystem(root))) maximum = std::min(maximum, cap);
  std::int64_t proposed = device->CacheSize ? static_cast<std::int64_t>(device->CacheSize >> 20)
                                            : std::min(maximum, PROPOSED_CAP_MB);

  view.ClearSliderStops();
  view.SetControlText(IDC_CONF_SPEED, u"");
  if (IsMemory(device->Kind)) {
    const PhysicalMemory memory = m_ports.System.Memory().value_or(PhysicalMemory{});
    std::uint64_t avail = memory.availableBytes + (device->State == DEVICE_STATE_LOADED ? device->CacheSize : 0);
    std::uint64_t total = memory.totalBytes;
    const std::int64_t totalMB = static_cast<std::int64_t>(total >> 20);
    std::int64_t hiddenMB = 0;
    if (device->Kind == DEVICE_KIND_UNMANAGED_MEMORY && m_ports.HiddenMemoryAvailable) {
      DioUnmanagedMemory found{};
      m_ports.Probes.DetectUnmanagedRam(found);
      if (found.Status == 1) {
        total += found.Size;
        if (device->State != DEVICE_STATE_LOADED) avail += found.Size;
        else if (found.Size > device->CacheSize) avail += found.Size - device->CacheSize;
        hiddenMB = static_cast<std::int64_t>(found.Size >> 20);
      } else {
        // The flag is a reference, so it stays off after this dialog. The device falls back to
        // system memory and the rest of the method computes with no hidden part.
        m_ports.HiddenMemoryAvailable = false;
        view.SetChecked(IDC_CONF_OPTION, false);
        view.EnableControl(IDC_CONF_OPTION, false);
        m_ports.Messages.ShowMessage(
            {ReplaceFirst(m_ports.LoadString(IDS_HIDDEN_MEMORY_NOT_FOUND), u"%X", HexNumber(found.Status)),
             m_ports.LoadString(IDS_CONFIGURATION_CAPTION), ui::MessageIcon::Information, ui::MessageButtons::Ok});
        device->Kind = DEVICE_KIND_SYSTEM_MEMORY;
      }
      m_warningConfirmed = true;
    }
    // The order matters: with ample disk space, 6144 MB available drops to 4095, and 5000 MB of
    // hidden memory then lifts the maximum to 5000.
    maximum = std::min(maximum, static_cast<std::int64_t>(avail >> 20));
    maximum = std::min(maximum, MEMORY_CACHE_CAP_MB);
    maximum = std::max(maximum, hiddenMB);
    // A quarter of the memory plus 1 MB: 2048 MB give 513, while 8192 MB give 2049 and are held to
    // 1024.
    if (device->CacheSize == 0)
      proposed = std::min(static_cast<std::int64_t>(total >> 20) / 4 + 1, PROPOSED_MEMORY_CAP_MB);
    // Must be set before the stops are added, because they are placed relative to it.
    m_maximum = ToInt(maximum);
    AddMemoryStops(device->Kind == DEVICE_KIND_UNMANAGED_MEMORY && m_ports.HiddenMemoryAvailable, totalMB, hiddenMB);
    const long long availMB = static_cast<long long>(avail >> 20), allMB = static_cast<long long>(total >> 20);
    text = hiddenMB ? FormatNumbers(m_ports.LoadString(IDS_FREE_MEMORY_WITH_HIDDEN), {availMB, allMB, hiddenMB})
                    : FormatNumbers(m_ports.LoadString(IDS_FREE_SPACE), {availMB, allMB});
  } else {
    m_maximum = ToInt(maximum);
    AddDiskStops();
    // Solid-state drives are not measured. Without a stored result the measurement runs in the
    // background and OnMeasured refreshes this panel.
    if (device->Kind == DEVICE_KIND_REMOVABLE || device->Kind == DEVICE_KIND_HARD_DISK) {
      if (device->SpeedMeasured) {
        view.SetControlText(IDC_CONF_SPEED,
                            Utf8ToUtf16(std::to_string(device->ReadSpeed / 1024)) + u" KB/sec");
      } else {
        StartMeasurement(view.SelectedDevice(), device->Partitions[static_cast<std::size_t>(j)].VolumeId);
      }
    }
  }
  view.SetControlText(IDC_CONF_FREE_SPACE, text);

  m_step = 16;
  // The step doubles for each halving of the maximum in GB: 4095 gives 3, then 1, so 16 becomes 64
  // and the slider's range is 63. Below 1024 MB the step stays 16.
  for (int rest = m_maximum / 1024; rest > 0; rest /= 2) m_step *= 2;
  view.SetSliderRange(m_maximum / m_step, 4);
  view.SetSizeRange(0, m_maximum);
  // The clamp only fits the value into an int; OnSizeEdited then limits it to the maximum and
  // writes it into the record, so a mere proposal ends up in m_edited as well.
  view.SetSizeValue(static_cast<int>(std::clamp<std::int64_t>(proposed, std::numeric_limits<int>::min(),
                                                              std::numeric_limits<int>::max())));
  OnSizeEdited();
  UpdateApplyButton();
}

// Positions in percent of the maximum; a maximum of 0 (no memory to spare) has no scale to place them on.
void CConfDevDlg::AddDiskStops() {
  if (m_maximum <= 0) return;
  ConfDevDlgView& view = m_ports.View;
  // Each constant is a size in MB times 100. A maximum of 16384 puts 4096 MB at 25, 8192 MB at 50
  // and 16384 MB at 100; a smaller maximum can give positions above 100.
  view.AddSliderStop(RED, 1600 / m_maximum);
  view.AddSliderStop(GREEN, 12800 / m_maximum);
  view.AddSliderStop(GREEN, 409600 / m_maximum);
  view.AddSliderStop(YELLOW, 819200 / m_maximum);
  view.AddSliderStop(RED, 1638400 / m_maximum);
}

void CConfDevDlg::AddMemoryStops(bool hidden, std::int64_t totalMB, std::int64_t hiddenMB) {
  if (m_maximum <= 0) return;
  ConfDevDlgView& view = m_ports.View;
  const std::int64_t maximum = m_maximum;
  auto percent = [&](std::int64_t mb) { return static_cast<int>(mb * 100 / maximum); };
  view.AddSliderStop(RED, percent(16));
  if (hidden) {
    if (maximum > 128) view.AddSliderStop(DARK_GREEN, percent(128));
    if (hiddenMB > maximum) {
      view.AddSliderStop(DARK_GREEN, 100);
    } else {
      view.AddSliderStop(DARK_GREEN, percent(hiddenMB));
      view.AddSliderStop(GREEN, percent(hiddenMB) + 1);
    }
  }
  // totalMB leaves hidden memory out, so these stops shift by it. Total 3000, hidden 1000 and
  // maximum 2000 give 65, 100 and 150.
  view.AddSliderStop(GREEN, percent(totalMB / 10 + hiddenMB));
  view.AddSliderStop(GREEN, percent(totalMB / 3 + hiddenMB));
  view.AddSliderStop(RED, percent(totalMB * 2 / 3 + hiddenMB));
}

void CConfDevDlg::OnSliderMoved() {
  const int position = m_ports.View.SliderPosition();
  const std::int64_t next = (static_cast<std::int64_t>(position) + 1) * m_step;
  // The last position stands for the exact maximum, which need not be a multiple of the step: with
  // maximum 4095 and step 64, position 63 gives 4095 and 62 gives 3968.
  m_ports.View.SetSizeValue(m_maximum < next ? m_maximum : position * m_step);
  OnSizeEdited();
}

void CConfDevDlg::OnSizeEdited() {
  if (m_step == 0) m_step = 16;
  ConfDevDlgView& view = m_ports.View;
  // A size outside the scale would reach the allocation as a request it must refuse, after the old cache
  // file is gone: a negative one as a huge unsigned count.
  const int typed = view.SizeValue();
  const int v = std::clamp(typed, 0, std::max(m_maximum, 0));
  if (v != typed) view.SetSizeValue(v);
  // Rounds to the nearest position: 100 MB at step 64 gives 132 / 64 = 2.
  view.SetSliderPosition((v + m_step / 2) / m_step);
  DeviceRecord* device = SelectedDevice();
  if (device && view.SelectedLocation() >= 0) device->CacheSize = static_cast<std::uint64_t>(v) * MEGABYTE;
  UpdateApplyButton();
}

void CConfDevDlg::OnUseClicked() {
  ApplyUseCheck();
}

void CConfDevDlg::ApplyUseCheck() {
  const int i = m_ports.View.SelectedDevice();
  DeviceRecord* device = SelectedDevice();
  if (!device) return;
  ConfDevDlgView& view = m_ports.View;
  const bool checked = view.IsChecked(IDC_CONF_USE);
  for (int id : {IDC_CONF_LOCATION, IDC_CONF_OPTION, IDC_CONF_SLIDER, IDC_CONF_SIZE, IDC_CONF_FREE_SPACE,
                 IDC_CONF_SIZE_SPIN, IDC_CONF_LOCATION_LABEL, IDC_CONF_SIZE_LABEL, IDC_CONF_DESCRIPTION_ICON,
                 IDC_CONF_MB})
    view.EnableControl(id, checked);
  const DeviceRecord& current = m_current.Devices[static_cast<std::size_t>(i)];
  if (checked) {
    // Ticking again brings back the state in force, so clearing and ticking leaves no difference
    // in State. A device without a cache file becomes loaded.
    device->State = current.State == DEVICE_STATE_NO_CACHE_FILE ? DEVICE_STATE_LOADED : current.State;
    view.SetDeviceOverlay(i, OVERLAY_LOADED);
    // The loop above has just enabled the option box, so it is disabled again here.
    if (!m_ports.HiddenMemoryAvailable && IsMemory(current.Kind)) {
      view.SetChecked(IDC_CONF_OPTION, false);
      view.EnableControl(IDC_CONF_OPTION, false);
    }
  } else {
    device->State = DEVICE_STATE_NO_CACHE_FILE;
    view.SetDeviceOverlay(i, 0);
  }
  UpdateApplyButton();
}

void CConfDevDlg::OnOptionClicked() {
  DeviceRecord* device = SelectedDevice();
  if (!device) return;
  ConfDevDlgView& view = m_ports.View;
  const bool checked = view.IsChecked(IDC_CONF_OPTION);
  if (device->Kind == DEVICE_KIND_REMOVABLE) {
    device->Encrypted = checked;
  } else {
    if (checked && !m_warningConfirmed) {
      const ui::MessageAnswer answer = m_ports.Messages.ShowMessage(
          {m_ports.LoadString(IDS_HIDDEN_MEMORY_WARNING), m_ports.LoadString(IDS_CONFIGURATION_CAPTION),
           ui::MessageIcon::Warning, ui::MessageButtons::YesNo});
      if (answer != ui::MessageAnswer::Yes) {
        view.SetChecked(IDC_CONF_OPTION, false);
        return;
      }
    }
    m_warningConfirmed = true;
    device->Kind = checked ? DEVICE_KIND_UNMANAGED_MEMORY : DEVICE_KIND_SYSTEM_MEMORY;
  }
  // Kind decides which limits and stops apply, so the whole panel is computed anew.
  RefreshSizePanel();
  UpdateApplyButton();
}

void CConfDevDlg::UpdateApplyButton() {
  m_ports.View.EnableControl(IDC_CONF_APPLY, ListsDiffer(m_current, m_edited));
}

bool CConfDevDlg::EndRunningBuild() {
  // OnOk and OnApply return on true, so the click that ends a build does nothing more and has to
  // be repeated.
  if (!m_ports.System.CacheNowSet()) return false;
  m_ports.System.ResetCacheNow();
  Message(IDS_BUILD_IN_PROGRESS, IDS_CONFIGURATION_CAPTION, ui::MessageIcon::Warning);
  return true;
}

void CConfDevDlg::OnOk() {
  if (EndRunningBuild()) return;
  // Unchanged lists end as a cancel, so ID_OK tells the caller that the edited list differs.
  if (!ListsDiffer(m_current, m_edited)) {
    m_ports.View.End(ID_CANCEL);
    return;
  }
  for (const DeviceRecord& device : m_edited.Devices)
    if (device.State != DEVICE_STATE_NO_CACHE_FILE && device.CacheSize != 0) m_configured = true;
  m_ports.View.End(ID_OK);
}

void CConfDevDlg::OnCancel() { m_ports.View.End(ID_CANCEL); }

void CConfDevDlg::OnApply() {
  if (EndRunningBuild()) return;
  m_measurement.Stop();
  // Run gets the wanted list first and the list in force second. FillDeviceList then replaces
  // both, so the selection is restored by index if that row still exists.
  m_ports.Allocation.Run(m_edited, m_current);
  m_configured = true;
  const int selected = m_ports.View.SelectedDevice();
  FillDeviceList();
  if (selected >= 0 && static_cast<std::size_t>(selected) < m_edited.Devices.size()) {
    m_ports.View.SelectDevice(selected);
    OnDeviceSelected();
  }
  UpdateApplyButton();
}

void CConfDevDlg::OnAutoconfiguration() {
  m_ports.View.HideDialog();
  if (m_ports.Wizard.Run() == WIZARD_FINISHED) {
    // A finished wizard ends this dialog as cancelled with Configured() false, even after an
    // earlier Apply.
    m_configured = false;
    m_ports.View.End(ID_CANCEL);
    return;
  }
  m_ports.View.ShowDialog();
}

void CConfDevDlg::OnHelp() { m_ports.Help.Open(u"Zenvaro.chm", u"::/steps/add_device.html"); }

void CConfDevDlg::StartMeasurement(int device, ULONGLONG volumeId) {
  // The worker reads the three fields below without a lock, so the old run must have ended before
  // they change.
  m_measurement.Stop();
  m_measureDevice = device;
  m_measureVolume = volumeId;
  m_measureGeneration = m_listGeneration;
  m_measurement.Start();
}

int CConfDevDlg::MeasureSelectedDevice(int) {
  const HANDLE stop = m_measurement.GetStopEvent();
  LONG readSpeed = 0, seekTime = 0;
  m_ports.Probes.MeasureSpeed(m_measureVolume, stop, MEASURE_MS, readSpeed, seekTime);
  if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return 0;
  const LONG score = RandomReadScore(readSpeed, seekTime);
  // Index and generation are copied because a later run overwrites the fields. The weak pointer is
  // tested before the dialog is touched.
  m_ports.Ui.Post([alive = std::weak_ptr<int>(m_alive), this, device = m_measureDevice,
                   generation = m_measureGeneration, score] {
    if (alive.lock()) OnMeasured(device, generation, score);
  });
  return 0;
}

void CConfDevDlg::OnMeasured(int device, unsigned listGeneration, LONG score) {
  // After a refill the same index may name another device: a result of generation 1 is dropped
  // once the list is at 2.
  if (listGeneration != m_listGeneration || device < 0 || static_cast<std::size_t>(device) >= m_edited.Devices.size())
    return;
  DeviceRecord& record = m_edited.Devices[static_cast<std::size_t>(device)];
  record.ReadSpeed = score;
  record.SpeedMeasured = score > 0;
  RefreshSizePanel();
}

}  // namespace zv

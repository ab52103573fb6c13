/*
 * Stores services as registry keys under HKEY_LOCAL_MACHINE and reads them back. Registration
 * checks the names, creates the service key, writes its values and then the event source, and
 * removes both keys if a step fails. Reading treats a key without ImagePath as no service, and the
 * search by display name relies on this while it walks all the keys under Services. The key
 * handles belong to a small wrapper that closes them when it goes out of scope.
 */
#include "platform/win32/service_registry.h"

#include "platform/base/upcase.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/registry_api.h"

#include <vector>

namespace zv::win32 {

namespace {

constexpr const char16_t* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";
constexpr const char16_t* kEventSourcesKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr DWORD kOwnProcess = 0x10;
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

std::u16string ServiceKeyPath(const std::u16string& name) { return std::u16string(kServicesKey) + u"\\" + name; }
std::u16string EventSourceKeyPath(const std::u16string& name) {
  return std::u16string(kEventSourcesKey) + u"\\" + name;
}

// Owns one open handle. Use one Open or Create per object, since either overwrites m_key without
// closing what it held.
class Key {
 public:
  ~Key() {
    if (m_key) RegCloseKey(m_key);
  }
  LSTATUS Open(const std::u16string& path, REGSAM access) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &m_key);
  }
  LSTATUS Create(const std::u16string& path, DWORD* disposition) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &m_key, disposition);
  }
  LSTATUS SetText(const char16_t* name, const std::u16string& text) {
    // The stored size is in bytes and includes the terminating zero: "abc" takes (3 + 1) * 2 = 8.
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }
  LSTATUS SetDword(const char16_t* name, DWORD value) {
    return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  LSTATUS GetText(const char16_t* name, std::u16string* text) {
    DWORD type = 0;
    DWORD size = 0;
    // The first query, without a buffer, yields only the type and the size in bytes; the second
    // fetches the data.
    LSTATUS rc = RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // The extra unit stays zero, so the text ends even if the stored data has no terminator. An
    // odd size fits too: 7 bytes give 7 / 2 + 1 = 4 units, which is 8 bytes.
    std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, u'\0');
    rc = RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    // Copies up to the first zero, which drops the stored terminator. On failure *text is left as
    // it was.
    if (rc == ERROR_SUCCESS) text->assign(buffer.data());
    return rc;
  }
  LSTATUS GetDword(const char16_t* name, DWORD* value) {
    DWORD type = 0;
    DWORD size = sizeof *value;
    const LSTATUS rc = RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    // The data may already be in *value when the type or size turns out wrong, so callers must not
    // use it after an error.
    if (rc == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof *value)) return ERROR_INVALID_DATA;
    return rc;
  }
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

bool SameText(std::u16string_view a, std::u16string_view b) { return Upcase(a) == Upcase(b); }

}  // namespace

bool IsValidServiceName(std::u16string_view name) {
  if (name.empty() || name.size() > 256 || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    // A backslash would make the name a path to a deeper key, and a slash would do the same in a
    // file name.
    if (c < 0x20 || c == u'/' || c == u'\\' || c == 0x7F) return false;
  }
  return true;
}

DWORD RegisterService(const ServiceConfig& config, const std::u16string& messageFile) {
  if (!IsValidServiceName(config.name)) return ERROR_INVALID_NAME;
  std::u16string holder;
  // A failed search does not stop the registration: ERROR_SERVICE_DOES_NOT_EXIST is the normal
  // answer for a free name, and after any other error the creation below reports its own result.
  if (!config.displayName.empty() && FindServiceByDisplayName(config.displayName, &holder) == ERROR_SUCCESS) {
    return SameText(holder, config.name) ? ERROR_SERVICE_EXISTS : ERROR_DUPLICATE_SERVICE_NAME;
  }
  Key service;
  DWORD disposition = 0;
  LSTATUS rc = service.Create(ServiceKeyPath(config.name), &disposition);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // This must return before the cleanup further down, which would delete the service that already
  // has the key.
  if (disposition == REG_OPENED_EXISTING_KEY) return ERROR_SERVICE_EXISTS;
  // An empty display name is stored as the service name, so the record always has the value.
  const std::u16string& displayName = config.displayName.empty() ? config.name : config.displayName;
  // From here each step runs only if all before it succeeded, so rc keeps the first error.
  if (rc == ERROR_SUCCESS) rc = service.SetDword(u"Type", kOwnProcess);
  if (rc == ERROR_SUCCESS) rc = service.SetDword(u"Start", config.startType);
  if (rc == ERROR_SUCCESS) rc = service.SetDword(u"ErrorControl", 1);
  if (rc == ERROR_SUCCESS) rc = service.SetText(u"ImagePath", config.commandLine);
  if (rc == ERROR_SUCCESS) rc = service.SetText(u"DisplayName", displayName);
  if (rc == ERROR_SUCCESS) rc = service.SetText(u"Description", config.description);
  if (rc == ERROR_SUCCESS) rc = service.SetText(u"ObjectName", u"LocalSystem");
  if (rc == ERROR_SUCCESS) {
    Key source;
    // The null disposition means that an event source left from earlier is accepted and its two
    // values are overwritten.
    rc = source.Create(EventSourceKeyPath(config.name), nullptr);
    if (rc == ERROR_SUCCESS) rc = source.SetText(u"EventMessageFile", messageFile);
    if (rc == ERROR_SUCCESS) rc = source.SetDword(u"TypesSupported", kTypesSupported);
  }
  if (rc != ERROR_SUCCESS) {
    // The results are ignored so that the caller gets the error that stopped the registration. The
    // event source may not exist yet at this point.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(config.name).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, ServiceKeyPath(config.name).c_str());
  }
  return static_cast<DWORD>(rc);
}

DWORD UnregisterService(const std::u16string& name) {
  if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
  const LSTATUS rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  const LSTATUS source = RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKeyPath(name).c_str());
  // A service without an event source still counts as removed. Any other error is returned
  // although the service key is already gone.
  return source == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(source);
}

DWORD ReadServiceConfig(const std::u16string& name, ServiceConfig* config) {
  if (!IsValidServiceName(name)) return ERROR_INVALID_NAME;
  Key service;
  LSTATUS rc = service.Open(ServiceKeyPath(name), KEY_READ);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // Values are gathered in a local record, so *config changes only when the whole read succeeds.
  ServiceConfig read;
  read.name = name;
  rc = service.GetText(u"ImagePath", &read.commandLine);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;  // a key that is no service
  if (rc == ERROR_SUCCESS) rc = service.GetText(u"DisplayName", &read.displayName);
  if (rc == ERROR_SUCCESS) rc = service.GetDword(u"Start", &read.startType);
  // The description is optional: a missing or unreadable one becomes empty, while the display name
  // and start type are required.
  if (rc == ERROR_SUCCESS && service.GetText(u"Description", &read.description) != ERROR_SUCCESS) {
    read.description.clear();
  }
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  *config = std::move(read);
  return ERROR_SUCCESS;
}

DWORD FindServiceByDisplayName(const std::u16string& displayName, std::u16string* name) {
  Key services;
  LSTATUS rc = services.Open(kServicesKey, KEY_READ);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // A service name that matches is only remembered, because a display name found later takes
  // precedence. If service A is displayed as B and another service is named B, a search for B
  // gives A.
  std::u16string byName;
  for (DWORD index = 0;; ++index) {
    char16_t buffer[260];
    // Set again on each pass, because the call replaces the buffer's capacity with the length of
    // the name. 260 units hold the longest valid name, 256, and its terminator.
    DWORD size = 260;
    rc = RegEnumKeyExW(services.get(), index, buffer, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) continue;  // longer than any service name
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    const std::u16string candidate(buffer, size);
    ServiceConfig config;
    // Keys that hold no service are passed over, such as EventLog, the parent of the event
    // sources, which has no ImagePath.
    if (ReadServiceConfig(candidate, &config) != ERROR_SUCCESS) continue;
    if (SameText(config.displayName, displayName)) {
      *name = candidate;
      return ERROR_SUCCESS;
    }
    if (byName.empty() && SameText(candidate, displayName)) byName = candidate;
  }
  if (byName.empty()) return ERROR_SERVICE_DOES_NOT_EXIST;
  *name = byName;
  return ERROR_SUCCESS;
}

}  // namespace zv::win32

// Names of the files a volume filter sees opened: the name before the open, the file system's own name of an
// open file, and the upper-case long name that identifies a tracked file.
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "driver/counted_string.h"
#include "driver/lookaside_lists.h"
#include "driver/sync_request.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/file_information.h"
#include "platform/nt/irql.h"

namespace {

constexpr WCHAR BACKSLASH = u'\\';

// A new counted string of `parts` one after another, NUL-terminated; nullptr without memory.
PUNICODE_STRING JoinNames(bool paged, std::initializer_list<std::u16string_view> parts) {
  // Starts with room for the terminator: the parts "ab" and "c" need 2 + 4 + 2 = 8 bytes.
  size_t bytes = sizeof(WCHAR);
  for (std::u16string_view part : parts) bytes += part.size() * sizeof(WCHAR);
  // Counted strings hold their sizes in a USHORT: 32766 characters and the terminator make 65534
  // bytes and fit, one more makes 65536 and is refused. Callers see the same nullptr as for lack
  // of memory.
  if (bytes > 0xFFFF) return nullptr;
  PUNICODE_STRING name = AllocateCountedString(static_cast<USHORT>(bytes), paged);
  if (name == nullptr) return nullptr;
  for (std::u16string_view part : parts) {
    // An empty part may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (part.empty()) continue;
    std::memcpy(name->Buffer + name->Length / sizeof(WCHAR), part.data(), part.size() * sizeof(WCHAR));
    // Length doubles as the write position, so each part lands right behind the one before it.
    name->Length = static_cast<USHORT>(name->Length + part.size() * sizeof(WCHAR));
  }
  TerminateCountedString(name);
  return name;
}

// Length is in bytes. The view borrows the buffer, so the string must be freed only after its last
// use.
std::u16string_view ViewOf(PCUNICODE_STRING name) { return {name->Buffer, name->Length / sizeof(WCHAR)}; }

// The name without the stream part of its last component; *isStream when there was one.
std::u16string_view WithoutStream(std::u16string_view name, bool* isStream) {
  // Searching from the last backslash keeps a colon in an earlier component, as in "C:\A", from
  // counting as a stream. In "\A\B.TXT:S" the backslash is at 2 and the colon at 8, so the first 8
  // characters remain. "::$DATA" also counts as a stream.
  const size_t lastComponent = name.rfind(BACKSLASH);
  const size_t colon = name.find(u':', lastComponent == std::u16string_view::npos ? 0 : lastComponent);
  *isStream = colon != std::u16string_view::npos;
  return *isStream ? name.substr(0, colon) : name;
}

}  // namespace

// On success the caller owns *name and frees it with FreeCountedString; on failure it is nullptr.
NTSTATUS CEVolFilterDevice::QueryFileSystemForFileName(VolumeFilterContext* context, PFILE_OBJECT file,
                                                       PUNICODE_STRING* name) {
  *name = nullptr;
  // The name is allocated as paged memory, which must not be touched above APC_LEVEL.
  if (KeGetCurrentIrql() > APC_LEVEL) return STATUS_INVALID_LEVEL;
  // Without an FsContext no file system has set up this file object, so there is nothing to ask.
  if (file == nullptr || file->FsContext == nullptr) return STATUS_NO_SUCH_FILE;
  PDEVICE_OBJECT lower = CEDevice::LowerDeviceOf(context);
  if (lower == nullptr) return STATUS_NO_SUCH_DEVICE;
  auto* info = static_cast<FILE_NAME_INFORMATION*>(g_Lists.FileInformation->Allocate(NAME_QUERY_BYTES));
  if (info == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = QueryFileInformation(lower, file, FileNameInformation, info, NAME_QUERY_BYTES);
  // The overflow status comes with a truncated name in the buffer. It becomes a definite error, so
  // that a cut name is not taken for the whole one.
  if (status == STATUS_BUFFER_OVERFLOW) status = STATUS_NAME_TOO_LONG;
  if (NT_SUCCESS(status)) {
    *name = JoinNames(true, {std::u16string_view(info->FileName, info->FileNameLength / sizeof(WCHAR))});
    if (*name == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  g_Lists.FileInformation->Free(info);
  return status;
}

// Runs before the open, when FileName still holds what the caller asked for. A name that starts
// with a backslash is taken as it is; otherwise it is relative and the related file's own name
// goes in front. The caller frees the result.
NTSTATUS CEVolFilterDevice::CreateMatchFQName(VolumeFilterContext* context, PFILE_OBJECT file, PUNICODE_STRING* name) {
  *name = nullptr;
  const std::u16string_view given = ViewOf(&file->FileName);
  NTSTATUS status = STATUS_SUCCESS;
  if (!given.empty() && given.front() == BACKSLASH) {
    if (given.size() > PRE_CREATE_NAME_CHARS) status = STATUS_NAME_TOO_LONG;
    if (NT_SUCCESS(status)) *name = JoinNames(false, {given});
  } else if (file->RelatedFileObject == nullptr) {
    status = STATUS_OBJECT_NAME_INVALID;
  } else {
    PUNICODE_STRING related = nullptr;
    status = QueryFileSystemForFileName(context, file->RelatedFileObject, &related);
    if (NT_SUCCESS(status)) {
      // This view points into `related`, so the names are joined before that string is freed.
      // "\DIR" and "F.TXT" give "\DIR\F.TXT"; a base of "\" gets no second backslash, and ":S" is
      // attached directly to give "\A.TXT:S".
      const std::u16string_view base = ViewOf(related);
      // An empty name opens the related file itself: a separator would make it look like a directory.
      const bool separate = !given.empty() && (base.empty() || base.back() != BACKSLASH) && given.front() != u':';
      const std::u16string_view separator = separate ? u"\\" : u"";
      if (base.size() + separator.size() + given.size() > PRE_CREATE_NAME_CHARS) {
        status = STATUS_NAME_TOO_LONG;
      } else {
        *name = JoinNames(false, {base, separator, given});
      }
      FreeCountedString(related);
    }
  }
  // JoinNames reports failure just by nullptr, which is turned into an error here so that success
  // implies a name.
  if (NT_SUCCESS(status) && *name == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:CreateMatchFQName: RetrievePreCreateFileName failed (0x%08lX)\n",
                 static_cast<ULONG>(status));
  }
  return status;
}

// Returns the upper-case name without its stream part, owned by the caller, or nullptr. *isStream
// can be set in either case, so a caller that refuses streams has to test it as well and free the
// name.
PUNICODE_STRING CEVolFilterDevice::CreateLFNName(VolumeFilterContext* context, PCUNICODE_STRING preCreateName,
                                                 PFILE_OBJECT file, bool* isStream) {
  *isStream = false;
  PUNICODE_STRING queried = nullptr;
  if (preCreateName == nullptr ||
      (preCreateName->Length > 3 && (preCreateName->Buffer[1] == u'?' || preCreateName->Buffer[1] == BACKSLASH))) {
    etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:CreateLFNName: Query name on post create\n");
    const NTSTATUS status = QueryFileSystemForFileName(context, file, &queried);
    if (!NT_SUCCESS(status)) {
      etrace.Write(TRACE_ERROR, "CEVolFilterDevice:CreateLFNName: QueryFileSystemForFileName failed (0x%08lX)\n",
                   static_cast<ULONG>(status));
      return nullptr;
    }
    preCreateName = queried;
  }
  // Linux keeps no short aliases: a name with a tilde is its own long name, so it needs no expansion.
  const std::u16string_view name = WithoutStream(ViewOf(preCreateName), isStream);
  PUNICODE_STRING result = nullptr;
  if (name.size() > TRACKED_NAME_CHARS) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:CreateLFNName: File name is too long to support\n");
  } else {
    result = AllocateCountedString(static_cast<USHORT>((name.size() + 1) * sizeof(WCHAR)), true);
    if (result == nullptr) {
      etrace.Write(TRACE_ERROR, "CEVolFilterDevice:CreateLFNName: No memory for string\n");
    } else {
      // The name may be cut out of a longer string and have no terminator at its end, so its
      // length is given explicitly.
      const UNICODE_STRING source{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                                  static_cast<USHORT>(name.size() * sizeof(WCHAR)), const_cast<PWSTR>(name.data())};
      // FALSE makes the routine write into the buffer allocated above instead of allocating
      // another.
      const NTSTATUS status = RtlUpcaseUnicodeString(result, &source, FALSE);
      if (!NT_SUCCESS(status)) {
        etrace.Write(TRACE_ERROR,
                     "CEVolFilterDevice:CreateLFNName: RtlUpcaseUnicodeString failed 0x%08lX (IsStream %lu, "
                     "IsShort %lu)\n",
                     static_cast<ULONG>(status), static_cast<ULONG>(*isStream), 0UL);
        FreeCountedString(result);
        result = nullptr;
      } else {
        TerminateCountedString(result);
      }
    }
  }
  // `name` may point into this string, so it is freed only after the upper-case copy is made.
  if (queried != nullptr) FreeCountedString(queried);
  return result;
}

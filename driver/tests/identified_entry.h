// A fresh file entry with the identity an open gives it: name hash, file index, write time and size as the
// file system reports them for the open handle.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/file_entry.h"
#include "driver/open_files_storage.h"
#include "driver/tests/cache_image.h"
#include "platform/nt/file_requests.h"

namespace zv::test {

inline CFileEntry* IdentifiedEntry(COpenFilesStorage& storage, HANDLE handle, PFILE_OBJECT file,
                                   const std::u16string& name, ULONG volumeSerial, ULONG slotHint) {
  FILE_BASIC_INFORMATION basic{};
  FILE_STANDARD_INFORMATION standard{};
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(ZwQueryInformationFile(handle, &iosb, &basic, sizeof basic, FileBasicInformation), STATUS_SUCCESS);
  EXPECT_EQ(ZwQueryInformationFile(handle, &iosb, &standard, sizeof standard, FileStandardInformation),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwQueryInformationFile(handle, &iosb, &internal, sizeof internal, FileInternalInformation),
            STATUS_SUCCESS);
  CFileEntry* fresh = storage.fdAllocItem(file);
  fresh->SetIdentity(NameHashOf(name), static_cast<ULONGLONG>(internal.IndexNumber.QuadPart),
                     basic.LastWriteTime.QuadPart, standard.EndOfFile.QuadPart, volumeSerial, slotHint);
  return fresh;
}

}  // namespace zv::test

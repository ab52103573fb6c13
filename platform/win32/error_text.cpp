/*
 * Turns error codes into short English causes by searching a constant table. Win32ErrorText gives
 * the bare cause, and Win32ErrorWithText wraps it together with the number. Neither touches the
 * thread's last error or keeps any state, so they can be called from several threads at once.
 */
#include "platform/win32/error_text.h"

#include "platform/win32/error_codes.h"

namespace zv::win32 {

namespace {

// One row of the table; text points to a string literal and so stays valid for the life of the
// process.
struct ErrorWords {
  DWORD code;
  const char* text;
};

// The search takes the first row with a matching code, so a second row for the same code would
// never be reached; otherwise the order is free. Texts start in lower case and carry no final
// period because they are placed inside parentheses in a longer message. The two out-of-memory
// codes share one text, so only the number tells them apart.
constexpr ErrorWords kWords[] = {
    {ERROR_SUCCESS, "the operation completed"},
    {ERROR_INVALID_FUNCTION, "the function is not valid here"},
    {ERROR_FILE_NOT_FOUND, "the file was not found"},
    {ERROR_PATH_NOT_FOUND, "the path was not found"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many files are open"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_INVALID_HANDLE, "the handle is not valid"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    {ERROR_INVALID_DATA, "the data are not valid"},
    {ERROR_OUTOFMEMORY, "not enough memory"},
    {ERROR_WRITE_PROTECT, "the medium is write-protected"},
    {ERROR_NOT_READY, "the device is not ready"},
    {ERROR_GEN_FAILURE, "a device attached to the system is not working"},
    {ERROR_SHARING_VIOLATION, "another process uses the file"},
    {ERROR_NOT_SUPPORTED, "the request is not supported"},
    {ERROR_FILE_EXISTS, "the file exists"},
    {ERROR_INVALID_PARAMETER, "a parameter is not valid"},
    {ERROR_DISK_FULL, "the disk is full"},
    {ERROR_INSUFFICIENT_BUFFER, "the buffer is too small"},
    {ERROR_INVALID_NAME, "the name is not valid"},
    {ERROR_BUSY, "the resource is in use"},
    {ERROR_ALREADY_EXISTS, "the object exists already"},
    {ERROR_BAD_EXE_FORMAT, "the program is not a valid executable"},
    {ERROR_FILENAME_EXCED_RANGE, "the name is too long"},
    {ERROR_MORE_DATA, "more data are available than the buffer holds"},
    {ERROR_NO_MORE_ITEMS, "there are no more items"},
    {ERROR_REGISTRY_IO_FAILED, "the registry could not be read or written"},
    {ERROR_IO_DEVICE, "an input or output error occurred"},
    {ERROR_INVALID_SERVICE_CONTROL, "the service does not accept this control"},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "the service did not answer the request in time"},
    {ERROR_SERVICE_ALREADY_RUNNING, "the service runs already"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "the service is not installed"},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "the service cannot accept this control in its present state"},
    {ERROR_SERVICE_NOT_ACTIVE, "the service is not running"},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "the process was not started by the service manager"},
    {ERROR_SERVICE_EXISTS, "the service is installed already"},
    {ERROR_DUPLICATE_SERVICE_NAME, "another service has this name or display name"},
    {ERROR_NOT_FOUND, "the element was not found"},
    {ERROR_TIMEOUT, "the operation timed out"},
};

}  // namespace

// Never returns null, so the result can be joined to a string without a check. The caller must not
// free it.
const char* Win32ErrorText(DWORD error) {
  for (const ErrorWords& words : kWords)
    if (words.code == error) return words.text;
  // Reached for a code without a row; Win32ErrorWithText still shows its number then.
  return "unknown error";
}

std::string Win32ErrorWithText(DWORD error) {
  // Code 5 gives "Error:5 (access denied)".
  return "Error:" + std::to_string(error) + " (" + Win32ErrorText(error) + ")";
}

}  // namespace zv::win32

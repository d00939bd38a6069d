/*
 * The Windows side of SourceFile, with NOMINMAX keeping windows.h from defining min and max macros
 * that would break std::min. OpenSourceFile rejects device names by their last path component and
 * folders by their attributes before opening anything. It then opens with sharing that lets others
 * write, rename or delete, and checks the opened handle again for disk type and folder. ReadAt
 * reads at explicit offsets, so no shared file position moves.
 */
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "imaging/source_file.h"
#include "platform/wide_text.h"

namespace tessaline::imaging {

namespace {

[[noreturn]] void ThrowNotRegular() {
  throw Error(errnum::kPathFileAccess, kNotRegularFile);
}

}  // namespace

void SourceFile::Close(Handle handle) { CloseHandle(handle); }

size_t SourceFile::ReadAt(uint64_t offset, uint8_t* out, size_t n) const {
  size_t done = 0;
  while (done < n) {
    // Each call names its own 64-bit offset, split into two DWORDs, so the read never depends on
    // the handle's current position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD got = 0;
    // ReadFile takes a DWORD count, so each call asks for at most 2^30 bytes and a larger n takes
    // several turns of the loop.
    const auto want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    if (!ReadFile(handle_, out + done, want, &got, &at) || got == 0) break;
    done += got;
  }
  return done;
}

SourceFile OpenSourceFile(const std::string& path, const Error& if_folder) {
  // A device name is a device in every folder; it is not even opened.
  if (win::IsDeviceName(path.substr(path.find_last_of("\\/:") + 1)))
    ThrowNotRegular();
  const std::wstring wide = win::Wide(path);
  // A folder is told before anything is opened.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw if_folder;
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw Error(ErrnoToErrorNumber(win::ErrnoFromWindowsError(GetLastError())));
  // From here the handle is owned, so each throw below closes it.
  SourceFile file(handle, 0);
  // Device names (NUL, COM1, CON...) open as character devices, pipes as
  // pipes.
  if (GetFileType(handle) != FILE_TYPE_DISK) ThrowNotRegular();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) ThrowNotRegular();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw if_folder;
  const uint64_t size =
      (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return SourceFile(file.Release(), size);
}

}  // namespace tessaline::imaging

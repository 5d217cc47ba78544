/*
 * Opens a Windows-style path for appending and creates the file when it is absent. A host file
 * with no write bits is refused with EACCES before open runs, and open failures carry errno.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/posix/DriveMapping.h"
#include "platform/posix/ReadOnly.h"

namespace plat::fs {

File File::OpenAppend(std::string_view path) {
  const std::string host = HostPath(path);
  const std::string what = "Cannot open file \"" + std::string(path) + "\".";
  if (HostIsReadOnly(host)) throw SystemError(what, EACCES, SystemErrorText(EACCES));
  File f;
  f.handle_ = open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (f.handle_ < 0) throw SystemError(what, static_cast<std::uint32_t>(errno), SystemErrorText(errno));
  return f;
}

}  // namespace plat::fs

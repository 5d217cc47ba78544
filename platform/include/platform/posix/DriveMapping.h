#pragma once
// POSIX only: the drive mapping under the file system service. Drive C: is the
// folder named by KORVAN_DRIVE_C (default $HOME/.korvan/drive_c), D: by
// KORVAN_DRIVE_D, and so on; a drive with no folder does not exist. For code
// that meets host paths itself: tests, stand-ins, the POSIX realisations.
#include <string>
#include <string_view>

namespace plat::fs {

// The host path that a Windows path names, drive mapping and letter case
// resolved for the parts that exist. Raises plat::Exception for an unmapped drive.
std::string HostPath(std::string_view windowsPath);
// The Windows path of a host path: under a mapped drive when one holds it, else Z:.
std::string WindowsPath(std::string_view hostPath);

}  // namespace plat::fs

#pragma once
// Our ZIP reader: stored and deflate entries of a single-disk archive, unpacked
// into a folder. Failures raise ExtractionError: a code to match, and the exact
// text that the progress log shows (ExtractionError.h holds them all). Failures
// of the file system itself (reading the archive, the final sync) pass through
// as the platform's SystemError.
//
// Not supported, each refused with its own error (the first two before anything
// is written, the others when their entry is reached):
//   ZIP64             an end record whose entry count or central directory offset
//                     stands at its maximum behind a ZIP64 locator, or a central
//                     header whose size or offset does beside a ZIP64 field
//                     ("ZIP64 archives are not supported")
//   several disks     an end record whose disk numbers are not 0 ("Archives
//                     spanning several disks are not supported")
//   other methods     anything but stored (0) and deflate (8), e.g. deflate64 or
//                     bzip2 ("Item not found")
//   encryption        flag bit 0
//
// Besides the reader's classic texts, it refuses what would be unsafe to
// unpack, with codes of its own: an unsafe entry path (a rooted name, a drive,
// "\\?\", a ".." part, a device name), a CRC-32 or size mismatch, two entries
// that share archive bytes (a zip bomb's trick), and an unpacking that would
// need more than the free space of the destination's drive at its peak; the
// last two before anything is written.
//
// An entry that replaces a file is written to a scratch file beside it (its
// name + ".~kz", or the platform's short name for a name too long for that)
// and moved over it only once complete and verified: a failed
// entry leaves the previous file as it was, and what a killed run left in the
// scratch file is cleared when the archive is unpacked again. A new file is
// written in place (exclusively, so no other program sees it half-written) and
// removed again if the entry fails; this spares a rename per file when a
// package unpacks thousands of new files. A file cut short by a crash in
// between is replaced when the update runs again, as its high-water mark has
// not moved. What an extraction put in place is on stable storage when it
// returns, whether it succeeded or not, as the caller moves its mark past the
// archive either way.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "launcher/extraction/ArchiveInput.h"
#include "launcher/extraction/ExtractionError.h"
#include "launcher/extraction/ZipFormat.h"
#include "platform/FileSystem.h"

namespace korvan::extraction {

// Unpacks every entry of the archive at `archivePath` into `destinationFolder` (the archive path up to and
// including its last backslash or colon; may be empty = current folder). Raises ExtractionError.
// Does not delete the archive (caller does after success).
// `entryDone` hears how many entries of how many are unpacked, after each one.
using EntryProgress = std::function<void(std::size_t done, std::size_t total)>;
void ExtractAll(const std::string& archivePath, const std::string& destinationFolder,
                const EntryProgress& entryDone = {});
std::string DestinationFolderOf(const std::string& archivePath);

class ZipReader {
 public:
  // Opens the archive and reads its central directory.
  explicit ZipReader(const std::string& archivePath);

  const std::vector<CentralHeader>& Entries() const { return entries_; }
  // The file each entry (folders aside) would be in `destinationFolder`, in
  // central directory order.
  std::vector<std::string> Targets(const std::string& destinationFolder);
  // Every entry, in central directory order, but for the files `write` turns
  // down (given the entry's file as Targets names it); the first failure ends it.
  using EntryFilter = std::function<bool(const std::string& target)>;
  void ExtractAll(const std::string& destinationFolder, const EntryProgress& entryDone = {},
                  const EntryFilter& write = {});

 private:
  void ReadCentralDirectory();
  void CheckBeforeWriting(const std::string& destinationFolder);
  std::uint64_t PeakNeed(const std::string& destinationFolder);
  LocalHeader ReadLocalHeader(const CentralHeader& entry);
  void ExtractEntry(const CentralHeader& entry, const std::string& destinationFolder,
                    const EntryFilter& write);
  std::string NameOf(const CentralHeader& entry);
  void PrepareFolder(const std::string& folder);
  plat::fs::Folder& FolderHolding(const std::string& fullTarget, std::string& leaf);
  void WriteEntryData(const CentralHeader& entry, const LocalHeader& local, const std::string& name,
                      const std::string& target, plat::fs::Folder& folder, const std::string& leaf,
                      bool targetExists);

  ArchiveInput input_;
  std::vector<CentralHeader> entries_;
  // Folders met during one ExtractAll, by their full path upper-cased, so that
  // each is created, checked and listed once however many entries it holds.
  std::map<std::string, plat::fs::Folder> folders_;
  std::set<std::string> prepared_;
  std::unordered_set<std::string> placed_;    // files ending in ".~kz" put in place, upper-cased
  std::optional<plat::fs::Folder> unlisted_;  // one that could not be read is looked up afresh
  // Every file put in place reaches the disk before ExtractAll returns, so that
  // the caller may delete the archive and move its mark past it.
  plat::fs::DurableBatch durable_;
};

}  // namespace korvan::extraction

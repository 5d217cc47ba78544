#include "launcher/extraction/ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "launcher/extraction/EntryPath.h"
#include "launcher/extraction/ExtractionError.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "platform/PendingFile.h"

namespace korvan::extraction {
namespace {

using Code = ExtractionErrorCode;

[[noreturn]] void Fail(Code code, std::string_view first = {}, std::string_view second = {}) {
  throw ExtractionError(code, first, second);
}

plat::fs::File OpenArchive(const std::string& path) {
  try {
    return plat::fs::File::OpenRead(path);
  } catch (const plat::SystemError& e) {
    throw ExtractionError(Code::kCannotOpen, plat::fs::ExpandFileName(path), e.SystemText(),
                          plat::IsOutOfResources(e.Code()));
  }
}

[[noreturn]] void CannotCreate(const std::string& target, const plat::SystemError& e) {
  throw ExtractionError(Code::kCannotCreate, plat::fs::ExpandFileName(target), e.SystemText(),
                        plat::IsOutOfResources(e.Code()));
}

using plat::path::ParentOf;
using plat::path::UpperAscii;

}  // namespace

std::string DestinationFolderOf(const std::string& archivePath) {
  return plat::path::FolderPart(archivePath);
}

void ExtractAll(const std::string& archivePath, const std::string& destinationFolder,
                const EntryProgress& entryDone) {
  ZipReader reader(archivePath);
  reader.ExtractAll(destinationFolder, entryDone);
}

ZipReader::ZipReader(const std::string& archivePath) : input_(OpenArchive(archivePath)) {
  if (input_.Size() == 0) Fail(Code::kTruncated);
  ReadCentralDirectory();
}

void ZipReader::ReadCentralDirectory() {
  const std::uint64_t tailLength = std::min<std::uint64_t>(input_.Size(), kEndSearchSpan);
  const std::uint64_t tailStart = input_.Size() - tailLength;
  std::string tail(static_cast<std::size_t>(tailLength), '\0');
  input_.Seek(tailStart);
  if (!input_.ReadExact(tail.data(), tail.size())) Fail(Code::kTruncated);
  const auto found = FindEndSignature(tail);
  if (!found) Fail(Code::kDamaged);

  char fixed[kCentralFixedSize];
  input_.Seek(tailStart + *found + 4);
  if (!input_.ReadExact(fixed, kEndFixedSize)) Fail(Code::kDamaged);
  const EndRecord end = *ParseEndRecord(std::string_view(fixed, kEndFixedSize));
  // A ZIP64 archive leaves the count or the offset here at its maximum and keeps
  // the true one in records of its own, announced by a locator right before.
  if (end.entryCount == 0xFFFF || end.centralOffset == 0xFFFFFFFFu) {
    const std::uint64_t endAt = tailStart + *found;
    unsigned char sig[4];
    if (endAt >= kZip64LocatorSize) {
      input_.Seek(endAt - kZip64LocatorSize);
      if (input_.ReadExact(sig, 4) &&
          ByteCursor(std::string_view(reinterpret_cast<char*>(sig), 4)).U32() == kZip64LocatorSignature)
        Fail(Code::kZip64);
    }
    input_.Seek(endAt + 4 + kEndFixedSize);
  }
  if (end.thisDisk != 0 || end.centralDisk != 0) Fail(Code::kMultiDisk);
  // The comment is read only to know that it is all there.
  if (input_.Size() - input_.Position() < end.commentLength) Fail(Code::kDamaged);

  // Every header is read from the file before it is kept, so a hostile entry
  // count cannot make us hold more than the file's own size.
  input_.Seek(end.centralOffset);
  for (unsigned i = 0; i < end.entryCount; ++i) {
    unsigned char sig[4];
    if (!input_.ReadExact(sig, 4) ||
        ByteCursor(std::string_view(reinterpret_cast<char*>(sig), 4)).U32() != kCentralSignature)
      Fail(Code::kCentralSignature);
    if (!input_.ReadExact(fixed, kCentralFixedSize)) Fail(Code::kDamaged);
    CentralHeader h = *ParseCentralFixed(std::string_view(fixed, kCentralFixedSize));
    h.name.resize(h.nameLength);
    if (!input_.ReadExact(h.name.data(), h.name.size())) Fail(Code::kDamaged);
    const std::uint64_t skip = std::uint64_t{h.extraLength} + h.commentLength;
    if (input_.Size() - input_.Position() < skip) Fail(Code::kDamaged);
    // A size or offset at its maximum beside a ZIP64 field is only a marker.
    if (h.compressedSize == 0xFFFFFFFFu || h.uncompressedSize == 0xFFFFFFFFu ||
        h.localOffset == 0xFFFFFFFFu) {
      std::string extra(h.extraLength, '\0');
      input_.ReadExact(extra.data(), extra.size());
      if (HasZip64Field(extra)) Fail(Code::kZip64);
      input_.Seek(input_.Position() + h.commentLength);
    } else {
      input_.Seek(input_.Position() + skip);
    }
    entries_.push_back(std::move(h));
  }
}

void ZipReader::CheckBeforeWriting(const std::string& destinationFolder) {
  // Each entry owns at least its local header, its name and its compressed
  // data; legitimate archives never let two entries share those bytes.
  struct Span {
    std::uint64_t begin, end;
    std::size_t index;
  };
  std::vector<Span> spans;
  spans.reserve(entries_.size());
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const CentralHeader& e = entries_[i];
    const std::uint64_t begin = e.localOffset;
    spans.push_back({begin, begin + 4 + kLocalFixedSize + e.nameLength + e.compressedSize, i});
    declared += e.uncompressedSize;
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const Span& prev = spans[i - 1];
    if (spans[i].begin < prev.end) {
      const std::size_t a = std::min(prev.index, spans[i].index);
      const std::size_t b = std::max(prev.index, spans[i].index);
      Fail(Code::kOverlap, CentralName(entries_[a]), CentralName(entries_[b]));
    }
  }
  if (declared > 0) {
    const std::string where = destinationFolder.empty() ? plat::fs::CurrentDirectory() : destinationFolder;
    const std::uint64_t free = plat::fs::FreeBytes(plat::fs::ExpandFileName(where));
    // Entries that replace files need less than their sizes: look closer only
    // when the plain sum does not fit.
    if (declared > free) {
      const std::uint64_t need = PeakNeed(destinationFolder);
      if (need > free) Fail(Code::kNoSpace, std::to_string(need));
    }
  }
}

// The most the unpacking adds to the disk at any moment, entry by entry in
// order: a new file adds its size; an entry that replaces a file adds its whole
// size while its scratch copy stands beside the old file, and only the
// difference once it has been moved over it. The later of two entries of one
// name replaces the earlier's file.
// The name as the extraction will find it; an entry whose local header fails
// there goes by its central name.
std::string ZipReader::NameOf(const CentralHeader& entry) {
  try {
    return EntryName(entry, ReadLocalHeader(entry));
  } catch (const plat::Exception&) {
    return CentralName(entry);
  }
}

std::vector<std::string> ZipReader::Targets(const std::string& destinationFolder) {
  std::vector<std::string> targets;
  for (const CentralHeader& entry : entries_) {
    std::string target = TargetPathOf(destinationFolder, NameOf(entry));
    if (!target.empty() && target.back() != '\\') targets.push_back(std::move(target));
  }
  return targets;
}

std::uint64_t ZipReader::PeakNeed(const std::string& destinationFolder) {
  std::unordered_map<std::string, std::int64_t> placed;  // by full path upper-cased: the size it will have
  std::int64_t used = 0, peak = 0;
  for (const CentralHeader& entry : entries_) {
    const auto size = static_cast<std::int64_t>(entry.uncompressedSize);
    std::int64_t old = -1;
    try {
      // The name as the extraction will find it; an entry that fails there
      // is counted as new, which only errs on the safe side.
      const std::string target = TargetPathOf(destinationFolder, NameOf(entry));
      if (!target.empty() && target.back() == '\\') continue;  // a folder entry
      const std::string key = UpperAscii(plat::fs::ExpandFileName(target));
      const auto it = placed.find(key);
      old = it != placed.end() ? it->second : plat::fs::FileSizeOf(target);
      placed[key] = size;
    } catch (const std::exception&) {
      old = -1;
    }
    if (old >= 0) {
      peak = std::max(peak, used + size);
      used += size - old;
    } else {
      used += size;
      peak = std::max(peak, used);
    }
  }
  return static_cast<std::uint64_t>(peak);
}

void ZipReader::ExtractAll(const std::string& destinationFolder, const EntryProgress& entryDone,
                           const EntryFilter& write) {
  CheckBeforeWriting(destinationFolder);
  // What was seen of the disk in an earlier run may be stale now.
  folders_.clear();
  prepared_.clear();
  placed_.clear();
  unlisted_.reset();
  durable_ = plat::fs::DurableBatch();
  try {
    std::size_t done = 0;
    if (entryDone) entryDone(0, entries_.size());
    for (const CentralHeader& entry : entries_) {
      ExtractEntry(entry, destinationFolder, write);
      if (entryDone) entryDone(++done, entries_.size());
    }
  } catch (...) {
    try {
      durable_.Commit();
    } catch (const std::exception&) {
      // The entry's own failure is the one to report.
    }
    throw;
  }
  durable_.Commit();
}

LocalHeader ZipReader::ReadLocalHeader(const CentralHeader& entry) {
  input_.Seek(entry.localOffset);
  unsigned char sig[4];
  if (!input_.ReadExact(sig, 4) ||
      ByteCursor(std::string_view(reinterpret_cast<char*>(sig), 4)).U32() != kLocalSignature)
    Fail(Code::kLocalSignature);
  char fixed[kLocalFixedSize];
  if (!input_.ReadExact(fixed, kLocalFixedSize)) Fail(Code::kDamaged);
  LocalHeader h = *ParseLocalFixed(std::string_view(fixed, kLocalFixedSize));
  h.name.resize(h.nameLength);
  h.extra.resize(h.extraLength);
  if (!input_.ReadExact(h.name.data(), h.name.size()) || !input_.ReadExact(h.extra.data(), h.extra.size()))
    Fail(Code::kDamaged);
  return h;  // the data starts at the input's position
}

// Checks and creates an entry's folder the first time it is met; a folder that
// could not be created is tried again by the next entry, as it would be alone.
void ZipReader::PrepareFolder(const std::string& folder) {
  const std::string fullFolder = plat::fs::ExpandFileName(folder);
  const std::string key = UpperAscii(fullFolder);
  if (prepared_.count(key)) return;
  CheckEntryFolder(fullFolder);
  // A folder still missing makes the file creation fail.
  if (!plat::fs::ForceDirectories(fullFolder)) return;
  prepared_.insert(key);
  // Folders listed before this one was made learn of it.
  for (std::string child = fullFolder, parent = ParentOf(child); !parent.empty() && parent != child;
       child = parent, parent = ParentOf(child)) {
    const auto it = folders_.find(UpperAscii(parent));
    if (it != folders_.end()) it->second.Remember(child.substr(child.find_last_of('\\') + 1));
  }
}

plat::fs::Folder& ZipReader::FolderHolding(const std::string& fullTarget, std::string& leaf) {
  leaf = fullTarget.substr(fullTarget.find_last_of('\\') + 1);
  const std::string folder = ParentOf(fullTarget);
  const std::string key = UpperAscii(folder);
  if (const auto it = folders_.find(key); it != folders_.end()) return it->second;
  plat::fs::Folder found(folder);
  durable_.AddFolder(found);
  if (!found.Listed()) return unlisted_.emplace(std::move(found));
  return folders_.emplace(key, std::move(found)).first->second;
}

void ZipReader::ExtractEntry(const CentralHeader& entry, const std::string& destinationFolder,
                             const EntryFilter& write) {
  const LocalHeader local = ReadLocalHeader(entry);
  const std::uint64_t dataStart = input_.Position();
  const std::string name = EntryName(entry, local);
  if ((entry.flags | local.flags) & kFlagEncrypted) Fail(Code::kEncrypted, name);
  const std::uint8_t method = entry.MethodByte();
  if (method != kMethodStored && method != kMethodDeflated) Fail(Code::kUnsupportedMethod);

  const std::string target = TargetPathOf(destinationFolder, name);
  if (HasInvalidPathCharacters(destinationFolder) || HasInvalidPathCharacters(name))
    Fail(Code::kInvalidCharacters);
  if (IsUnsafeEntryName(name)) Fail(Code::kUnsafePath, name);

  const std::string folder = plat::path::TextBeforeLastSeparator(target);
  if (!folder.empty()) PrepareFolder(folder);
  if (!target.empty() && target.back() == '\\') return;  // a folder entry
  if (write && !write(target)) return;

  // The full path names the same file as `target` does, so the folder and leaf
  // found from it are the ones the path-based calls would reach.
  std::string leaf;
  plat::fs::Folder& where = FolderHolding(plat::fs::ExpandFileName(target), leaf);

  // A read-only, hidden or system file refuses to be replaced: let the system
  // say so now, before anything is written beside it.
  const std::uint32_t attributes = where.GetAttributes(leaf);
  if (attributes != 0xFFFFFFFFu && !(attributes & plat::fs::kAttrDirectory) &&
      (attributes & (plat::fs::kAttrReadOnly | plat::fs::kAttrHidden | plat::fs::kAttrSystem))) {
    try {
      plat::fs::File::CreateExclusive(target);
    } catch (const plat::SystemError& e) {
      CannotCreate(target, e);
    }
  }

  input_.Seek(dataStart);
  WriteEntryData(entry, local, name, target, where, leaf, attributes != 0xFFFFFFFFu);

  if (entry.Host() == kHostMsDos)
    where.SetAttributes(leaf, (entry.externalAttributes & 0xFF) & ~std::uint32_t{0x08});
}

void ZipReader::WriteEntryData(const CentralHeader& entry, const LocalHeader& local, const std::string& name,
                               const std::string& target, plat::fs::Folder& folder, const std::string& leaf,
                               bool targetExists) {
  // The scratch name beside a target is fixed, so that what a run killed
  // half-way through the entry left there is cleared when the archive is
  // unpacked again; but never one that this archive itself has just put in place.
  std::string scratch;
  if (targetExists) {
    scratch = placed_.count(UpperAscii(plat::fs::FixedScratchNameOf(folder.PathOf(leaf))))
                  ? folder.TempName()
                  : folder.ScratchNameFor(leaf);
  }
  // Written beside an existing target and moved over it once verified, or,
  // with no scratch name, the new target itself; removed unless committed.
  plat::fs::PendingFile temp = [&] {
    try {
      return plat::fs::PendingFile(folder, leaf, std::move(scratch));
    } catch (const plat::SystemError& e) {
      CannotCreate(target, e);
    }
  }();

  std::uint64_t remaining = entry.uncompressedSize;
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  if (remaining > 0) {
    EntryDecoder decoder(input_, entry.MethodByte() == kMethodDeflated, entry.compressedSize);
    std::vector<unsigned char> block(kBlockSize);
    while (remaining > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBlockSize));
      const std::size_t got = decoder.Read(block.data(), want);
      if (got < want) Fail(Code::kTruncated);
      try {
        temp.Out().Write(block.data(), got);
      } catch (const plat::SystemError&) {
        Fail(Code::kWriteFailed);
      }
      crc = static_cast<std::uint32_t>(crc32(crc, block.data(), static_cast<uInt>(got)));
      remaining -= got;
    }
    if (!decoder.AtEnd() || decoder.Consumed() != entry.compressedSize) Fail(Code::kSize, name);
  }
  if (crc != entry.crc32) Fail(Code::kCrc, name);
  // Through the open handle, before the file is moved into place: the move keeps it.
  if (const auto when = DosDateTime(local.modDate, local.modTime)) temp.Out().SetTimesLocal(*when);
  durable_.AddFile(temp.Out());
  try {
    temp.Commit();
  } catch (const plat::SystemError& e) {
    CannotCreate(target, e);
  }
  // Only such a name can be another file's scratch name.
  if (leaf.size() > 4 && UpperAscii(leaf.substr(leaf.size() - 4)) == ".~KZ")
    placed_.insert(UpperAscii(folder.PathOf(leaf)));
}

}  // namespace korvan::extraction

#pragma once
// The update run: which files are new for this installation, fetched a few at
// once ahead of their turn and handled one by one in Id order, archives
// unpacked, the high-water mark moved past each.
// It knows no window: it talks to the controller, the bucket and the
// installation's files, and reports every step through Progress.
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/update/Controller.h"
#include "launcher/update/FetchAhead.h"
#include "launcher/update/Installation.h"
#include "launcher/update/Progress.h"
#include "launcher/update/Storage.h"

namespace korvan::update {

struct RunSettings {
  std::string PassCode;      // "" when none is known: no login lookup
  std::int32_t LoginId = 0;  // kept when the lookup is skipped or fails
  AheadSettings Ahead;
  // Keys are trusted: rows must name their files in the one canonical way,
  // and what a signed archive unpacks is held to the record of each file.
  bool Signed = false;
};

// ".zip" in any letter case, from a dot that lies in the file-name part.
bool IsArchive(std::string_view path);

class UpdateRun {
 public:
  UpdateRun(Controller& controller, Storage& storage, Installation& files, Progress progress,
            RunSettings settings);

  // The whole run. Every error ends it quietly; the closing step, its last
  // line and the pause still come, so that the client is started after it.
  void Run();

  // Its steps, each as the run takes it.
  //
  // The connection lines and the login lookup; raises what fails.
  void Connect();
  // Unpacks the archive and deletes it; a failure marks its line red. Never
  // raises. False when the disk, not the archive, failed it: the archive
  // stays, and may be unpacked later.
  // `published`: when the vendor published the archive, "" when unsigned;
  // then an entry whose file on record was published later stays as it is,
  // and the others are recorded with the archive's time before they are written.
  [[nodiscard]] bool UnpackArchive(const std::string& path, const std::string& published = {});

  std::int32_t LoginId() const { return settings_.LoginId; }

 private:
  void HandleRows();
  // A row's fetch in its turn: the file of the row goes to `path`, replacing
  // the file there only once whole. A status other than 200 is shown in a
  // message box and passed over, unless the storage rather than the object
  // failed: then it raises, and the row is left for the next run. Raises when
  // no answer arrived or the file cannot be stored.
  // With keys trusted, a refused object (or a row whose path is not
  // canonical) is marked red, noted with the reason and passed over like a
  // missing object: one bad object must not hold back every later row.
  // Returns when the vendor published what was put in place ("" unsigned).
  std::string CommitFetched(const std::string& path, const std::string& key, FetchedRow& fetched);
  void PassOverRefused(const std::string& path, const std::string& why);
  // The later of the records of the path and of the key: what a new
  // publication there must not be older than.
  std::string InstalledPublication(const std::string& path, const std::string& key);

  Controller& controller_;
  Storage& storage_;
  Installation& files_;
  Progress progress_;
  RunSettings settings_;
};

}  // namespace korvan::update

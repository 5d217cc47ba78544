#include "launcher/update/UpdateRun.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "launcher/UserTexts.h"
#include "launcher/storage/FetchFailure.h"
#include "launcher/storage/Integrity.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Error.h"
#include "platform/PathText.h"
#include "shared/TextRules.h"
#include "shared/trust/CanonicalPath.h"

namespace korvan::update {
namespace {

constexpr std::chrono::milliseconds kClosingPause{300};

}  // namespace

bool IsArchive(std::string_view path) {
  return plat::path::EqualsNoCaseAscii(plat::path::ExtensionOf(path), ".zip");
}

UpdateRun::UpdateRun(Controller& controller, Storage& storage, Installation& files, Progress progress,
                     RunSettings settings)
    : controller_(controller),
      storage_(storage),
      files_(files),
      progress_(std::move(progress)),
      settings_(std::move(settings)) {}

void UpdateRun::Run() {
  try {
    HandleRows();
  } catch (...) {
    // The run ends quietly; the client is started all the same.
    progress_.QuietFailure(std::current_exception());
  }
  try {
    controller_.Close();
  } catch (...) {
    progress_.QuietFailure(std::current_exception());
  }
  progress_.Line(texts::kDownloadDone);
  progress_.Pause(kClosingPause);
}

void UpdateRun::HandleRows() {
  const std::int32_t mark = files_.ReadMark();

  try {
    Connect();
  } catch (const std::exception& e) {
    // The run goes on: the folder query tries the connection once more, and
    // a failed lookup leaves the login id as it was.
    progress_.MarkRed(" - ", e.what());
  }

  for (const std::string& folder : controller_.Folders()) {
    // An empty path names no folder (it would resolve to the current one): it
    // ends the run before any download.
    if (folder.empty()) throw plat::Exception("Unable to create directory: the path is empty");
    files_.MakeFolder(folder);
  }

  const std::vector<DownloadRow> rows = controller_.DownloadsAfter(mark, settings_.LoginId);
  if (rows.empty()) progress_.Line(texts::kNothingNew);
  progress_.RowsListed(rows.size());
  // A row refused before its fetch is not fetched at all; the others are
  // fetched while earlier ones are handled, and each is handled in its turn
  // exactly as if it had only now been fetched. What ends the run ends it
  // here: the rows fetched ahead are stopped and their files go.
  struct Turn {
    std::int32_t Id = 0;
    std::string Path, Key, Refused;
    std::size_t Ahead = 0;  // its place in the fetch list
  };
  std::vector<Turn> turns;
  std::vector<FetchAhead::Row> list;
  turns.reserve(rows.size());
  for (const DownloadRow& row : rows) {
    Turn turn{row.Id, Trim(row.NomeArquivo), {}, {}, list.size()};
    turn.Key = FileNamePart(turn.Path);
    if (settings_.Signed) turn.Refused = trust::WhyNotCanonical(turn.Path);
    if (turn.Refused.empty())
      list.push_back(
          {turn.Id, turn.Path, turn.Key, settings_.Signed ? InstalledPublication(turn.Path, turn.Key) : ""});
    turns.push_back(std::move(turn));
  }
  FetchAhead ahead(storage_, files_, progress_, settings_.Ahead, list);
  for (const Turn& turn : turns) {
    const std::string& path = turn.Path;
    progress_.Line(texts::kFetchingPrefix + path);
    progress_.RowStarted(path);
    if (!turn.Refused.empty()) {
      PassOverRefused(path, "The row's path " + path + " is refused: " + turn.Refused);
      files_.WriteMark(turn.Id);
      continue;
    }
    const std::string published = CommitFetched(path, turn.Key, ahead.Await(turn.Ahead));
    ahead.Committed(turn.Ahead);
    // Also after a fetch that was passed over: the unpack then reports that
    // the archive is missing.
    if (IsArchive(path)) {
      FetchAhead::Pause pause(ahead);
      // The archive is sound but the disk failed it: the row stays for the
      // next run rather than leave the package half unpacked for good.
      if (!UnpackArchive(path, published))
        throw plat::Exception("The unpacking of " + path +
                              " was interrupted; the row is left for the next run.");
    }
    // The row is handled: later runs start after it.
    files_.WriteMark(turn.Id);
  }
  ahead.Finish();
}

void UpdateRun::Connect() {
  progress_.Line(texts::kConnectingToController);
  progress_.Connecting(true);
  try {
    controller_.Connect();
  } catch (...) {
    progress_.Connecting(false);
    throw;
  }
  progress_.Connecting(false);
  progress_.Line(texts::kControllerConnected);
  if (settings_.PassCode.empty()) return;
  settings_.LoginId = controller_.LoginIdOf(settings_.PassCode);
}

std::string UpdateRun::InstalledPublication(const std::string& path, const std::string& key) {
  return std::max(files_.PublishedAt(path), files_.KeyPublishedAt(key));
}

void UpdateRun::PassOverRefused(const std::string& path, const std::string& why) {
  progress_.MarkRed(" - ", texts::kInvalidSignature);
  progress_.Note(why);
  // As for a missing object: an older archive at that path must not be
  // unpacked in place of the refused one.
  if (IsArchive(path) && trust::WhyNotCanonical(path).empty()) files_.Delete(path);
}

std::string UpdateRun::CommitFetched(const std::string& path, const std::string& key, FetchedRow& fetched) {
  // The download went beside its target and replaces it only when complete,
  // so a failed fetch never leaves the installation without its file or with
  // half of it. A folder that is missing or closed to us matters only when
  // there is a file to store: a status other than 200 is reported and passed
  // over all the same.
  ScratchFile& scratch = fetched.Scratch;
  // Nothing of a failed fetch stays, unless the row stays for the next run and
  // what was kept of a large object is on record: that run fetches the rest.
  auto discard = [&](bool rowStays) {
    if (!scratch.File) return;
    scratch.File->Close();
    if (rowStays && fetched.Resumable) return;
    files_.Delete(scratch.Path);
    if (!scratch.Record.empty()) files_.Delete(scratch.Record);
  };

  const FetchResult& answer = fetched.Answer;
  try {
    try {
      if (fetched.Error) std::rethrow_exception(fetched.Error);
      if (answer.StatusCode == 200 && !answer.Published.empty()) {
        // A sound signature of an older publication is still refused: it
        // would take back a fix the installation has.
        const std::string installed = InstalledPublication(path, key);
        if (!installed.empty() && answer.Published < installed)
          throw storage::UntrustedDownload(
              storage::SignatureVerdict::Older, path,
              "it was published " + answer.Published + ", before the file in place (" + installed + ")");
      }
    } catch (const storage::UntrustedDownload& refused) {
      // Not what the vendor signed for this path: never put in place, and
      // passed over, so that one overwritten object cannot hold back the
      // rows after it on every installation.
      discard(false);
      PassOverRefused(path, refused.what());
      return {};
    } catch (const storage::CorruptDownload&) {
      // Bytes that are not the object's are never put in place; the row stays
      // for the next run, and the log keeps both digests.
      progress_.MarkRed(" - ", texts::kCorruptDownload);
      throw;
    }
    if (answer.StatusCode == 200) {
      if (fetched.CannotStore) std::rethrow_exception(fetched.CannotStore);
      // Its worker flushed it to stable storage.
      scratch.File->Close();
      // The record first: a run killed between the two leaves the older file
      // under the newer time, which refuses nothing that should come, rather
      // than the newer file under the older time, which would let it be undone.
      if (!answer.Published.empty()) files_.RecordPublished({path}, key, answer.Published);
      files_.Replace(scratch.Path, path);
      if (!scratch.Record.empty()) files_.Delete(scratch.Record);
      // Once per row, whatever the attempts that brought it.
      if (!answer.NotCheckable.empty())
        progress_.Note("The download of " + path + " cannot be checked: " + answer.NotCheckable);
      return answer.Published;
    }
  } catch (...) {
    discard(true);
    throw;
  }

  const bool rowStays = storage::WorthRetrying(answer.StatusCode, answer.ErrorHead);
  discard(rowStays);
  if (rowStays) {
    // The storage failed, not the object: the row stays for the next run
    // instead of being passed over for good.
    progress_.Message(answer.StatusMessage);
    throw plat::Exception("The storage answered " + std::to_string(answer.StatusCode) + " " +
                          answer.StatusMessage + "; the row is left for the next run.");
  }
  // An older archive at that path must not be unpacked in place of the one that failed.
  if (IsArchive(path)) files_.Delete(path);
  progress_.Message(answer.StatusMessage);
  return {};
}

bool UpdateRun::UnpackArchive(const std::string& path, const std::string& published) {
  bool interrupted = false;
  try {
    progress_.Line(texts::kUnpackingPrefix + path);
    try {
      std::vector<std::string> leave;
      if (!published.empty()) {
        // Each entry answers to its own file's record: re-sending an archive
        // must not put back files that were published later on their own.
        std::vector<std::string> write;
        for (const std::string& target : files_.ArchiveTargets(path)) {
          const std::string installed = files_.PublishedAt(target);
          if (!installed.empty() && published < installed) {
            leave.push_back(target);
            progress_.Note("The archive " + path + " was published " + published + ", before " + target +
                           " (" + installed + "): that entry is left as it is");
          } else {
            write.push_back(target);
          }
        }
        if (!write.empty()) files_.RecordPublished(write, {}, published);
      }
      files_.Unpack(path, leave);
      files_.Delete(path);
    } catch (const UnpackInterrupted& e) {
      interrupted = true;
      progress_.MarkRed("", e.what());
    } catch (const std::exception& e) {
      // The entries unpacked so far stay, and so does the archive.
      progress_.MarkRed("", e.what());
    }
  } catch (...) {
    // Nothing from here may stop the update run.
    progress_.QuietFailure(std::current_exception());
  }
  return !interrupted;
}

}  // namespace korvan::update

#pragma once
// The update run's view of the controller database: which folders to make and
// which files are new for this installation.
#include <cstdint>
#include <string>
#include <vector>

namespace korvan::update {

// One file for the installation: Id orders the rows and becomes the mark;
// NomeArquivo is the full local path, as the controller stores it (untrimmed).
struct DownloadRow {
  std::int32_t Id = 0;
  std::string NomeArquivo;
};

class Controller {
 public:
  virtual ~Controller() = default;

  // Opens the controller database. A failure raises with its text; the
  // connection shows that text in a message box of its own first.
  virtual void Connect() = 0;
  // The login id of the pass code; 0 when no login has it (or its id is null).
  virtual std::int32_t LoginIdOf(const std::string& passCode) = 0;
  // One folder path per row, in the order returned. After a failed Connect
  // this is where the connection is tried once more.
  virtual std::vector<std::string> Folders() = 0;
  // The rows above `mark` meant for all installations or for `loginId`, in Id
  // order, read whole before the first is handled.
  virtual std::vector<DownloadRow> DownloadsAfter(std::int32_t mark, std::int32_t loginId) = 0;
  // Ends the run's use of the database.
  virtual void Close() = 0;
};

}  // namespace korvan::update

#pragma once
// What the update run shows the user, and the records it keeps of itself.
// Every member does nothing until set, and is called on the thread that runs
// the update.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace korvan::update {

struct Progress {
  // A new progress line under the earlier ones.
  std::function<void(const std::string& text)> Line = [](const std::string&) {};
  // The error mark on the newest line: red, its text followed by separator and text.
  std::function<void(const std::string& separator, const std::string& text)> MarkRed =
      [](const std::string&, const std::string&) {};
  // A modal message box; returns once the user has closed it.
  std::function<void(const std::string& text)> Message = [](const std::string&) {};
  // A row's work begins, after its line; `path` is where its file goes. The
  // window lets its pending messages through here, once per row.
  std::function<void(const std::string& path)> RowStarted = [](const std::string&) {};
  // Bytes that arrived from the bucket since the last call, for every row
  // being fetched together.
  std::function<void(std::size_t count)> BytesReceived = [](std::size_t) {};
  // The controller connection is being made (true), or that attempt is over.
  std::function<void(bool underWay)> Connecting = [](bool) {};
  // How many rows the run has, once they are listed.
  std::function<void(std::size_t count)> RowsListed = [](std::size_t) {};
  // Where the fetch of row `index` (0-based, in the run's order) stands: its
  // bytes so far and the length its answer announced, -1 when none (yet).
  std::function<void(std::size_t index, std::uint64_t received, long long length)> RowBytes =
      [](std::size_t, std::uint64_t, long long) {};
  // The fetch of the file for `path` came whole: its bytes and how long it took.
  std::function<void(const std::string& path, std::uint64_t bytes, std::chrono::milliseconds took)>
      RowFetched = [](const std::string&, std::uint64_t, std::chrono::milliseconds) {};
  // An error that ended a step quietly: shown nowhere, only recorded.
  std::function<void(std::exception_ptr error)> QuietFailure = [](std::exception_ptr) {};
  // The pause after the last line, so that it can be read before the client starts.
  std::function<void(std::chrono::milliseconds duration)> Pause = [](std::chrono::milliseconds) {};
  // A fact worth keeping that the user need not see: recorded only in the diagnostic log.
  std::function<void(const std::string& text)> Note = [](const std::string&) {};
};

}  // namespace korvan::update

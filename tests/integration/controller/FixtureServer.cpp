/*
 * Gives the integration tests a view of the database fixture and of the message boxes shown during
 * a test. FixtureServer takes its log, control and capture paths from the environment. It reads
 * the log as JSON lines with a small field extractor. Mark stores the current line count so that
 * EventsSinceMark, Logins and Statements return only lines added after it. Cue replaces the
 * control file whole and then waits for the fixture to poll it. MessageBoxes installs a box
 * observer that collects message texts under a mutex. On Windows it also runs a thread that
 * confirms every dialog of the constructing thread until the destructor stops and joins it.
 */
#include "tests/integration/controller/FixtureServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The value of "key" in one JSON line: a string (escapes decoded) or a bare
// literal (true, 12). Enough for the fixture's flat records.
std::string JsonField(const std::string& line, const std::string& key) {
  // Matches only the exact form quote, key, quote, colon, one space; a key written without that
  // space, or absent, gives "", so a missing "success" reads as false.
  std::string needle = "\"" + key + "\": ";
  std::size_t p = line.find(needle);
  if (p == std::string::npos) return "";
  p += needle.size();
  if (p >= line.size()) return "";
  // A bare literal runs to the next comma or brace, or to the line's end: in {"success": true} the
  // key success gives "true".
  if (line[p] != '"') {
    std::size_t end = line.find_first_of(",}", p);
    return line.substr(p, end - p);
  }
  std::string out;
  for (++p; p < line.size() && line[p] != '"'; ++p) {
    if (line[p] != '\\') {
      out += line[p];
      continue;
    }
    char e = line[++p];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'u': {
        unsigned code = std::stoul(line.substr(p + 1, 4), nullptr, 16);
        p += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default:
        out += e;
    }
  }
  return out;
}

// An unreadable or missing file gives an empty vector, so a log that does not exist yet reads as
// no events.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// A missing path is only a non-fatal failure; the test goes on. The capture path may be empty and
// is not checked.
FixtureServer::FixtureServer()
    : log_(Env("KORVAN_DB_LOG")), control_(Env("KORVAN_DB_CONTROL")), capture_(Env("KORVAN_DB_CAPTURE")) {
  if (log_.empty() || control_.empty()) {
    ADD_FAILURE() << "KORVAN_DB_LOG and KORVAN_DB_CONTROL must name the fixture's files";
  }
}

// Counts whole lines, so events are told apart by their position in the log; if the log later
// shrinks below the mark, no events are returned.
void FixtureServer::Mark() { mark_ = Lines(log_).size(); }

std::vector<LogEvent> FixtureServer::EventsSinceMark() const {
  std::vector<std::string> lines = Lines(log_);
  std::vector<LogEvent> events;
  for (std::size_t i = mark_; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    events.push_back({JsonField(l, "event"), JsonField(l, "login"), JsonField(l, "database"),
                      JsonField(l, "sql"), JsonField(l, "outcome"), JsonField(l, "success") == "true",
                      JsonField(l, "encryption"), JsonField(l, "declaration")});
  }
  return events;
}

std::vector<LogEvent> FixtureServer::Logins() const {
  std::vector<LogEvent> out;
  for (auto& e : EventsSinceMark())
    if (e.event == "login") out.push_back(e);
  return out;
}

std::vector<std::string> FixtureServer::Statements() const {
  std::vector<std::string> out;
  for (auto& e : EventsSinceMark())
    if (e.event == "sql") out.push_back(e.sql);
  return out;
}

void FixtureServer::Cue(const std::string& json) const {
  std::string temp = control_ + ".new";
  {
    // The stream is closed at the end of this block, so the contents are flushed before the
    // rename. The fixture then sees either the old file or the complete new one.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json;
  }
  std::filesystem::rename(temp, control_);
  // The fixture polls the file; give it a moment to see the change.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// A missing capture file yields an empty string.
std::string FixtureServer::Captured() const {
  std::ifstream in(capture_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- message boxes ----

struct MessageBoxes::Impl {
  // Guards texts (the box observer may hear from another thread) and stop
  // (read by the box closer's thread).
  mutable std::mutex lock;
  std::vector<std::string> texts;
#ifdef _WIN32
  // Impl is built inside the MessageBoxes constructor, so this is the thread that creates the
  // MessageBoxes; only that thread's windows are closed.
  DWORD thread = GetCurrentThreadId();
  bool stop = false;
  std::thread closer;
#endif
};

MessageBoxes::MessageBoxes() : impl_(std::make_shared<Impl>()) {
  // The observer holds a raw Impl pointer; the destructor removes the observer before impl_ can be
  // freed.
  plat::ui::SetBoxObserver([impl = impl_.get()](std::string_view kind, std::string_view text) {
    if (kind != "message") return;
    std::lock_guard g(impl->lock);
    impl->texts.emplace_back(text);
  });
#ifdef _WIN32
  // Checks stop under the lock on each pass, so the destructor's join waits at most about one 50
  // ms sleep plus one enumeration.
  impl_->closer = std::thread([impl = impl_.get()] {
    for (;;) {
      {
        std::lock_guard g(impl->lock);
        if (impl->stop) return;
      }
      EnumThreadWindows(
          impl->thread,
          [](HWND w, LPARAM) -> BOOL {
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            // Posting IDOK answers the dialog as a click on OK without blocking this thread; the
            // 16-character buffer is enough for the "#32770" comparison.
            if (std::wstring(cls) == L"#32770") PostMessageW(w, WM_COMMAND, IDOK, 0);
            return TRUE;
          },
          0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
#endif
}

// The observer is removed first, so no callback can reach Impl while the closer is stopped and
// joined.
MessageBoxes::~MessageBoxes() {
  plat::ui::SetBoxObserver(nullptr);
#ifdef _WIN32
  {
    std::lock_guard g(impl_->lock);
    impl_->stop = true;
  }
  impl_->closer.join();
#endif
}

std::vector<std::string> MessageBoxes::Texts() const {
  std::lock_guard g(impl_->lock);
  // Returns a copy taken under the lock, so the caller never shares the vector with the observer.
  return impl_->texts;
}

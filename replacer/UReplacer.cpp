#include "replacer/UReplacer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "platform/PendingFile.h"
#include "platform/Process.h"
#include "platform/ProgramFile.h"
#include "replacer/UReplacerParameters.h"
#include "shared/trust/ProgramKeys.h"

namespace {

using Clock = std::chrono::steady_clock;

// Copies `from` into the pending file `out` and flushes it to stable storage.
void CopyProgram(const std::string& from, plat::fs::PendingFile& out) {
  plat::fs::File in = plat::fs::File::OpenRead(from);
  std::string buffer(1 << 16, '\0');
  std::uint64_t copied = 0;
  for (std::size_t n; (n = in.Read(buffer.data(), buffer.size())) != 0; copied += n)
    out.Write(buffer.data(), n);
  if (copied != in.Size()) throw plat::Exception("the copy of \"" + from + "\" came out short");
  out.Flush();
}

// The keys the installation trusts: this build's and those of the launcher
// being replaced (which may be newer than this replacer). A new launcher that
// trusts none of them would take anyone's updates from its first run.
std::string WhyRefused(const ReplacerParameters& p) {
  std::vector<std::string> ours = korvan::trust::CompiledInKeys();
  try {
    for (std::string& key : korvan::trust::KeysInProgram(p.oldLauncher).Keys) ours.push_back(std::move(key));
  } catch (const std::exception&) {
    // No launcher in place, or none readable: this build's keys decide.
  }
  if (ours.empty()) return {};
  return korvan::trust::WhyNotHandOver(ours, korvan::trust::KeysInProgram(p.newLauncher));
}

struct SwapResult {
  bool replaced = false;
  bool stillRunning = false;  // the old launcher was running when the wait ended
  std::string why;            // when not replaced
};

SwapResult Swap(const ReplacerParameters& p, korvan::log::DiagnosticLog& log,
                std::chrono::milliseconds waitLimit) {
  SwapResult r;
  try {
    std::string head(4, '\0');
    std::uint64_t size = 0;
    {
      plat::fs::File f = plat::fs::File::OpenRead(p.newLauncher);
      size = f.Size();
      head.resize(f.Read(head.data(), head.size()));
    }
    if (size == 0 || !plat::process::IsProgramImage(head)) {
      r.why = "the new launcher is not a program (" + std::to_string(size) + " bytes)";
      return r;
    }
    if (const std::string why = WhyRefused(p); !why.empty()) {
      r.why = "the new launcher is refused: " + why;
      return r;
    }
    const std::string folder = plat::path::ParentOf(p.oldLauncher);
    if (!plat::fs::DirectoryExists(folder)) {
      r.why = "the folder \"" + folder + "\" does not exist";
      return r;
    }
    // Removed again unless it took the old launcher's place.
    plat::fs::PendingFile temp(p.oldLauncher);
    CopyProgram(p.newLauncher, temp);
    if (!plat::process::MakeProgramFile(temp.Path())) {
      r.why = "the copy \"" + temp.Path() + "\" cannot be made a program";
      return r;
    }
    log.Write("Copied the new launcher to \"" + temp.Path() + "\" (" + std::to_string(size) + " bytes).");

    const auto deadline = Clock::now() + waitLimit;
    std::string lastWhy;
    for (;;) {
      r.stillRunning = plat::process::IsProgramRunning(p.oldLauncher);
      if (r.stillRunning) {
        r.why = "the launcher to replace is still running";
      } else {
        try {
          temp.Commit();
          r.replaced = true;
          return r;
        } catch (const plat::Exception& e) {
          r.why = e.what();
        }
      }
      if (r.why != lastWhy) log.Write("Waiting: " + r.why + ".");
      lastWhy = r.why;
      if (Clock::now() >= deadline) {
        char waited[32];
        std::snprintf(waited, sizeof waited, " (gave up after %.1f s)", waitLimit.count() / 1000.0);
        r.why += waited;
        return r;
      }
      plat::process::SleepMs(static_cast<int>(kPollInterval.count()));
    }
  } catch (const std::exception& e) {
    r.why = e.what();
    return r;
  }
}

// Deletes a file, retrying briefly for a scanner or indexer that may hold it.
bool DeleteSoon(const std::string& path) {
  plat::fs::SetAttributes(path, plat::fs::kAttrNormal);
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (plat::fs::DeleteFile(path) || !plat::fs::FileExists(path)) return true;
    plat::process::SleepMs(static_cast<int>(kPollInterval.count()));
  }
  return false;
}

void SetAsideWaiting(const std::string& waiting, korvan::log::DiagnosticLog& log) {
  const std::string aside = waiting + ".failed";
  try {
    plat::fs::SetAttributes(aside, plat::fs::kAttrNormal);
    plat::fs::ReplaceFile(waiting, aside);
    log.Write("Renamed the waiting new launcher to \"" + aside + "\".");
    return;
  } catch (const plat::Exception& e) {
    log.Write(std::string("Cannot rename the waiting new launcher: ") + e.what());
  }
  if (DeleteSoon(waiting))
    log.Write("Deleted the waiting new launcher \"" + waiting + "\".");
  else
    log.Write("Cannot delete the waiting new launcher \"" + waiting +
              "\"; the next start will hand over again.");
}

void Start(const std::string& launcher, korvan::log::DiagnosticLog& log) {
  if (plat::process::ShellOpen(launcher, ""))
    log.Write("Started \"" + launcher + "\".");
  else
    log.Write("Cannot start \"" + launcher + "\".");
}

}  // namespace

korvan::log::DiagnosticLog ReplacerLog(std::string path) {
  korvan::log::DiagnosticLog::Options options;
  options.makeFolder = true;
  return korvan::log::DiagnosticLog(std::move(path), options);
}

ReplaceOutcome ReplaceLauncher(std::string_view parameterText, korvan::log::DiagnosticLog& log,
                               std::chrono::milliseconds waitLimit) {
  log.Write("Started with parameters [" + std::string(parameterText) + "].");
  const ParseResult parsed = ParseReplacerParameters(parameterText);
  if (!parsed.parameters) {
    log.Write("Malformed parameters: " + parsed.error + ". Nothing changed.");
    return ReplaceOutcome::Malformed;
  }
  const ReplacerParameters& p = *parsed.parameters;
  log.Write("Launcher to replace: \"" + p.oldLauncher + "\"; new launcher: \"" + p.newLauncher + "\".");
  if (!plat::fs::FileExists(p.newLauncher)) {
    log.Write("The new launcher does not exist. Nothing changed.");
    return ReplaceOutcome::NothingWaiting;
  }

  const SwapResult swap = Swap(p, log, waitLimit);
  if (swap.replaced) {
    log.Write("Replaced \"" + p.oldLauncher + "\" with the new launcher.");
    if (DeleteSoon(p.newLauncher))
      log.Write("Deleted the waiting new launcher \"" + p.newLauncher + "\".");
    else
      SetAsideWaiting(p.newLauncher, log);
    // A launcher started while the new one still waits would hand over again,
    // and this replacer would start it again: round and round without end.
    if (plat::fs::FileExists(p.newLauncher))
      log.Write(
          "The new launcher is still waiting; the launcher is not started, or it would hand over again.");
    else
      Start(p.oldLauncher, log);
    return ReplaceOutcome::Replaced;
  }

  log.Write("Replacement failed: " + swap.why + ". The old launcher stays in place.");
  SetAsideWaiting(p.newLauncher, log);
  // The handoff ended the launcher before it started the client; start it again
  // so that the user's start goes on, unless it still runs (then it already does),
  // or the handoff would only repeat.
  if (swap.stillRunning)
    log.Write("The old launcher still runs; it is not started again.");
  else if (plat::fs::FileExists(p.newLauncher))
    log.Write("The new launcher is still waiting; the old one is not started, or it would hand over again.");
  else if (plat::fs::FileExists(p.oldLauncher))
    Start(p.oldLauncher, log);
  return ReplaceOutcome::Failed;
}

#pragma once
// Swaps the waiting new launcher in for the old one.
//
// 1. Parameters that cannot be read: logged; nothing is changed or started.
// 2. No waiting new launcher: logged; nothing to do.
// 3. The new launcher is copied beside the old one under a temporary name and
//    flushed to disk; a file that is not a program image is refused first, so a
//    broken download never displaces a working launcher, and so is one that
//    trusts none of the keys of this build or of the launcher it replaces.
// 4. While a process still runs the old launcher, or the system refuses to
//    replace it (Windows keeps a running program's file locked), the replacer
//    retries for up to kWaitLimit. The copy then takes the old one's name in
//    one rename: at every moment the folder holds a complete launcher, the old
//    or the new, so no ".old" copy is kept.
// 5. Success: the waiting new launcher is deleted, so the next start does not
//    hand over again, and the new launcher is started without parameters.
//    Failure: the old launcher stays as it was, the temporary copy is removed,
//    and the waiting new launcher is renamed to "KorvanZentaro.exe.failed"
//    (deleted if that is refused) — left in place it would make every start
//    hand over again, and the launcher could never run the update that brings
//    a good one. The old launcher is then started, unless it still runs.
// Every step and every reason for failure goes to the log.
#include <chrono>
#include <string>
#include <string_view>

#include "shared/InstallationPaths.h"
#include "shared/log/DiagnosticLog.h"

inline constexpr std::string_view kReplacerLogPath = korvan::paths::kReplacerLog;

// The replacer's log: its folder is made when missing, as nothing else makes it first.
korvan::log::DiagnosticLog ReplacerLog(std::string path = std::string(kReplacerLogPath));

// How long a launcher that is still running, or a file still locked, is waited for.
inline constexpr std::chrono::milliseconds kWaitLimit{30000};
inline constexpr std::chrono::milliseconds kPollInterval{250};

enum class ReplaceOutcome { Malformed, NothingWaiting, Replaced, Failed };

ReplaceOutcome ReplaceLauncher(std::string_view parameterText, korvan::log::DiagnosticLog& log,
                               std::chrono::milliseconds waitLimit = kWaitLimit);

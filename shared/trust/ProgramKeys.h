#pragma once
// The keys a build trusts travel inside each program, in one marked block, so
// that the launcher and the replacer can read which keys a waiting launcher
// trusts before handing over to it: a launcher that trusts none of ours would
// take unsigned updates from then on, whoever signed it.
#include <string>
#include <string_view>
#include <vector>

namespace korvan::trust {

// The block: this mark, the keys (base64, separated by commas, none when the
// build takes updates unsigned) and a closing bracket.
inline constexpr std::string_view kBlockMark = "KorvanTrustedKeys/1[";

struct ProgramKeys {
  bool Marked = false;            // exactly one block was found
  std::vector<std::string> Keys;  // what it names
};

// The block for `keys`, as a build writes it.
std::string KeysBlock(const std::vector<std::string>& keys);
// What the block in `bytes` names. Several blocks that differ count as none.
ProgramKeys KeysIn(std::string_view bytes);
// The same, of a program file; raises plat::Exception when it cannot be read.
ProgramKeys KeysInProgram(const std::string& path);
// The keys of this build's own block.
std::vector<std::string> CompiledInKeys();

// Why a launcher that trusts `ours` must not hand over to a program that
// carries `theirs`; "" when it may. One that trusts no key makes no promise
// and may hand over to anything, as before signing existed.
std::string WhyNotHandOver(const std::vector<std::string>& ours, const ProgramKeys& theirs);

// The launcher program, by the storage key it is published under.
bool IsLauncherKey(std::string_view key);
// Why a launcher program carrying `keys` must not be signed; "" when it may.
// One that trusts no key, once signed, could be put back with a row, and
// every installation that handed over to it would take unsigned updates.
std::string WhyNotSignLauncher(const ProgramKeys& keys);

}  // namespace korvan::trust

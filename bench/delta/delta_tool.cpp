// Makes and applies deltas for bench/delta/run, through the same calls the
// publisher and the launcher use:
//
//   korvan-delta-tool make OLD NEW DELTA [--level N]
//   korvan-delta-tool apply OLD DELTA OUT [--no-sync]
//
// Paths are native; they are handed to the platform layer through drive Z:.
// `apply` maps the old file, feeds the delta in pieces as a download would,
// and rebuilds into a mapped output file; then writes it back to disk as the
// launcher does (unless --no-sync, to compare with a peer that does not).
// Prints one line of key=value figures.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "delta/Decode.h"
#include "delta/Encode.h"
#include "platform/FileSystem.h"
#include "platform/MappedFile.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The platform's name of a host path (on POSIX under a mapped drive, else Z:).
std::string SystemPath(const std::string& host) {
  if (host.empty() || host[0] != '/') throw std::runtime_error("paths must be absolute: " + host);
  return plat::fs::SystemPathOfHost(host);
}

int Usage() {
  std::fprintf(stderr,
               "usage: korvan-delta-tool make OLD NEW DELTA [--level N]\n"
               "       korvan-delta-tool apply OLD DELTA OUT [--no-sync]\n");
  return 2;
}

int Make(const std::vector<std::string>& args) {
  if (args.size() != 3 && !(args.size() == 5 && args[3] == "--level")) return Usage();
  korvan::delta::EncodeSettings settings;
  if (args.size() == 5) settings.Level = std::stoi(args[4]);
  const auto start = Clock::now();
  plat::fs::MappedFile base = plat::fs::MappedFile::OpenRead(SystemPath(args[0]));
  plat::fs::MappedFile target = plat::fs::MappedFile::OpenRead(SystemPath(args[1]));
  plat::fs::File out = plat::fs::File::CreateExclusive(SystemPath(args[2]));
  std::uint64_t written = 0;
  korvan::delta::Encode(
      {base.Data(), base.Size()}, {target.Data(), target.Size()},
      [&](const char* data, std::size_t size) {
        out.Write(data, size);
        written += size;
      },
      settings);
  out.Close();
  std::printf("make old=%llu new=%llu delta=%llu level=%d seconds=%.3f\n",
              static_cast<unsigned long long>(base.Size()), static_cast<unsigned long long>(target.Size()),
              static_cast<unsigned long long>(written), settings.Level, Since(start));
  return 0;
}

int Apply(const std::vector<std::string>& args) {
  if (args.size() != 3 && !(args.size() == 4 && args[3] == "--no-sync")) return Usage();
  const bool sync = args.size() == 3;
  const auto start = Clock::now();
  plat::fs::MappedFile base = plat::fs::MappedFile::OpenRead(SystemPath(args[0]));
  plat::fs::File delta = plat::fs::File::OpenRead(SystemPath(args[1]));
  plat::fs::File file = plat::fs::File::CreateExclusive(SystemPath(args[2]));
  plat::fs::MappedFile out;
  korvan::delta::Decoder decoder({base.Data(), base.Size()}, [&](std::uint64_t size) {
    out = plat::fs::MappedFile::MapForWrite(file, size);
    return out.WritableData();
  });
  // Pieces of the size a download hands over, never the whole delta at once.
  std::vector<char> piece(64 << 10);
  std::uint64_t fed = 0;
  while (const std::size_t got = delta.Read(piece.data(), piece.size())) {
    decoder.Feed(piece.data(), got);
    fed += got;
  }
  const korvan::delta::Rebuilt made = decoder.Finish();
  const double decoded = Since(start);
  const auto syncStart = Clock::now();
  if (sync) out.Flush();
  out.Close();
  if (sync) file.Flush();
  file.Close();
  std::printf("apply delta=%llu out=%llu decode_seconds=%.3f sync_seconds=%.3f seconds=%.3f sha256=%s\n",
              static_cast<unsigned long long>(fed), static_cast<unsigned long long>(made.Size), decoded,
              sync ? Since(syncStart) : 0.0, Since(start), made.Sha256Hex.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (command == "make") return Make(args);
    if (command == "apply") return Apply(args);
    return Usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvan-delta-tool %s: %s\n", command.c_str(), e.what());
    return 1;
  }
}

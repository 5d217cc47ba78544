// Extraction throughput of our reader against Info-ZIP `unzip -o -q`, on the
// same archives in the same run: 5,000 small files, and one 1 GiB deflated file.
// Our reader returns only once the files are on stable storage; unzip leaves
// them in the page cache, so the fair peer is `unzip` followed by `sync`, and
// both ratios are printed. Each extraction runs in a child process, so its wall
// time and peak memory (maxrss from wait4) are its own.
//   bench_extraction WORKDIR [ROUNDS] [small|big]   (both when neither is named)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/extraction/ZipReader.h"
#include "platform/Error.h"

namespace fs = std::filesystem;

namespace {

struct ChildRun {
  double seconds;
  long maxRssKb;
};

// Runs argv in a child; its wall time and peak resident memory.
ChildRun Child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", args[0].c_str());
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

// Text-like data: words from a small vocabulary with random numbers mixed in,
// so deflate works (about 3:1) but not trivially.
class TextSource {
 public:
  void Fill(std::string& out, std::size_t size) {
    static const char* kWords[] = {"cliente", "pedido",   "valor",  "estoque", "nota",  "fiscal", "produto",
                                   "codigo",  "servidor", "Korvan", "linha",   "total", "\n",     "; "};
    out.clear();
    while (out.size() < size) {
      x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL;
      out += kWords[(x_ >> 33) % 14];
      if ((x_ >> 20) % 3 == 0) out += std::to_string((x_ >> 40) % 100000);
      out += ' ';
    }
    out.resize(size);
  }

 private:
  std::uint64_t x_ = 42;
};

void Put16(std::ofstream& o, unsigned v) { o.put(char(v & 0xFF)).put(char(v >> 8)); }
void Put32(std::ofstream& o, std::uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}

// One deflated entry of `size` bytes, streamed through zlib; the local header's
// sizes are patched in at the end. unzip checks the result's CRC on every run.
void MakeBigArchive(const fs::path& zip, std::uint64_t size) {
  std::ofstream o(zip, std::ios::binary);
  const std::string name = "big.dat";
  auto writeHeader = [&](std::uint32_t crc, std::uint32_t csize, std::uint32_t usize) {
    Put32(o, 0x04034b50);
    Put16(o, 20);
    Put16(o, 0);
    Put16(o, 8);
    Put16(o, 0);
    Put16(o, (45 << 9) | (1 << 5) | 1);
    Put32(o, crc);
    Put32(o, csize);
    Put32(o, usize);
    Put16(o, static_cast<unsigned>(name.size()));
    Put16(o, 0);
    o << name;
  };
  writeHeader(0, 0, 0);
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  TextSource data;
  std::string in;
  std::vector<unsigned char> out(1 << 20);
  std::uint32_t crc = crc32(0, nullptr, 0);
  std::uint64_t done = 0, compressed = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, size - done));
    data.Fill(in, n);
    done += n;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(n));
    flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    s.next_in = reinterpret_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(n);
    do {
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      deflate(&s, flush);
      const std::size_t have = out.size() - s.avail_out;
      o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(have));
      compressed += have;
    } while (s.avail_out == 0);
  }
  deflateEnd(&s);
  const std::uint32_t central = static_cast<std::uint32_t>(o.tellp());
  Put32(o, 0x02014b50);
  Put16(o, 20);
  Put16(o, 20);
  Put16(o, 0);
  Put16(o, 8);
  Put16(o, 0);
  Put16(o, (45 << 9) | (1 << 5) | 1);
  Put32(o, crc);
  Put32(o, static_cast<std::uint32_t>(compressed));
  Put32(o, static_cast<std::uint32_t>(size));
  Put16(o, static_cast<unsigned>(name.size()));
  Put16(o, 0);
  Put16(o, 0);
  Put16(o, 0);
  Put16(o, 0);
  Put32(o, 0x20);
  Put32(o, 0);
  o << name;
  const std::uint32_t centralSize = static_cast<std::uint32_t>(o.tellp()) - central;
  Put32(o, 0x06054b50);
  Put16(o, 0);
  Put16(o, 0);
  Put16(o, 1);
  Put16(o, 1);
  Put32(o, centralSize);
  Put32(o, central);
  Put16(o, 0);
  o.seekp(0);
  writeHeader(crc, static_cast<std::uint32_t>(compressed), static_cast<std::uint32_t>(size));
}

// 5,000 files of 100 bytes to 8 KiB in 50 folders, zipped by Info-ZIP zip.
void MakeSmallArchive(const fs::path& work, const fs::path& zip) {
  const fs::path tree = work / "small-tree";
  fs::remove_all(tree);
  TextSource data;
  std::string bytes;
  for (int i = 0; i < 5000; ++i) {
    const fs::path folder = tree / ("pasta" + std::to_string(i % 50));
    fs::create_directories(folder);
    data.Fill(bytes, 100 + static_cast<std::size_t>((i * 7919) % 8100));
    std::ofstream(folder / ("arquivo" + std::to_string(i) + ".txt"), std::ios::binary) << bytes;
  }
  const std::string cmd = "cd '" + tree.string() + "' && zip -q -r '" + zip.string() + "' .";
  if (std::system(cmd.c_str()) != 0) std::exit(1);
  fs::remove_all(tree);
}

std::string WindowsPathOf(const fs::path& host, const fs::path& drive) {
  std::string rel = fs::relative(host, drive).string();
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return "C:\\" + rel;
}

int ExtractOnly(const std::string& archive) {
  try {
    korvan::extraction::ExtractAll(archive, korvan::extraction::DestinationFolderOf(archive));
    return 0;
  } catch (const plat::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

void Compare(const char* label, const fs::path& self, const fs::path& work, const fs::path& zip, int rounds) {
  std::vector<ChildRun> ours, theirs, synced;
  const fs::path oursDir = work / "ours", theirsDir = work / "theirs";
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(oursDir);
    fs::remove_all(theirsDir);
    fs::create_directories(oursDir);
    fs::copy_file(zip, oursDir / "pkg.zip");
    std::system("sync");
    ours.push_back(Child({self.string(), "--extract", WindowsPathOf(oursDir / "pkg.zip", work)}));
    std::system("sync");
    theirs.push_back(Child({"/usr/bin/unzip", "-o", "-q", zip.string(), "-d", theirsDir.string()}));
    synced.push_back(theirs.back());
    synced.back().seconds += Child({"/bin/sync"}).seconds;
  }
  fs::remove_all(oursDir);
  fs::remove_all(theirsDir);
  auto best = [](std::vector<ChildRun> v) {
    return *std::min_element(v.begin(), v.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
  };
  auto peak = [](const std::vector<ChildRun>& v) {
    long m = 0;
    for (auto& x : v) m = std::max(m, x.maxRssKb);
    return m;
  };
  const ChildRun o = best(ours), t = best(theirs), ts = best(synced);
  std::printf(
      "%-24s ours %7.3f s  unzip %7.3f s  unzip+sync %7.3f s  time ratio ours/unzip %5.2f  "
      "ours/(unzip+sync) %5.2f  peak RSS ours %6ld KiB, unzip %6ld KiB\n",
      label, o.seconds, t.seconds, ts.seconds, o.seconds / t.seconds, o.seconds / ts.seconds, peak(ours),
      peak(theirs));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--extract") == 0) return ExtractOnly(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path work = fs::absolute(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  fs::create_directories(work);
  setenv("KORVAN_DRIVE_C", work.c_str(), 1);  // children inherit: C:\ is the work folder

  const fs::path small = work / "small.zip", big = work / "big.zip";
  if (only != "big") {
    if (!fs::exists(small)) MakeSmallArchive(work, small);
    std::printf("archive: %s (%ju bytes)\n", small.c_str(),
                static_cast<std::uintmax_t>(fs::file_size(small)));
    Compare("5,000 small files", self, work, small, rounds);
  }
  if (only != "small") {
    if (!fs::exists(big)) MakeBigArchive(big, 1ULL << 30);
    std::printf("archive: %s (%ju bytes)\n", big.c_str(), static_cast<std::uintmax_t>(fs::file_size(big)));
    Compare("1 GiB deflated file", self, work, big, std::max(1, rounds - 1));
  }
  return 0;
}

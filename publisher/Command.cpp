/*
 * Parses the publisher's command line into Options and runs one of four commands: put, list,
 * keygen or sign; --help and --version are answered before any command runs. Put, list and sign go
 * through Connect, which builds a Bucket from the loaded credentials and options and a Registry
 * from the controller setting. Put gathers items from a file, a folder or a packed archive and
 * hands them to Publisher, which checks them all before publishing any. List pairs each controller
 * row with what the bucket holds and, given a key, checks its signature; sign passes rows to
 * SignRows. Output is either lines for a person, with outside text escaped by TerminalText, or one
 * JSON object per line escaped by JsonText.
 */
#include "publisher/Command.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "KorvanConfig.h"
#include "launcher/storage/GetObject.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "platform/PathText.h"
#include "publisher/Credentials.h"
#include "publisher/ExpectedList.h"
#include "publisher/Listing.h"
#include "publisher/LocalFile.h"
#include "publisher/Publish.h"
#include "publisher/PublishPath.h"
#include "publisher/Registry.h"
#include "publisher/SignRows.h"
#include "publisher/Signing.h"
#include "publisher/ZipPack.h"

namespace korvan::publisher {
namespace {

constexpr std::string_view kProgram = "korvan-publish";

// A separate type so that RunCommand can tell wrong usage (kExitUsage, with a pointer to --help)
// from work that failed (kExitFailed).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What Parse gathers. An unset optional means the option was not given, which later code handles
// apart from any given value, as with Since.value_or(0).
struct Options {
  std::string Command;
  // The one file or folder operand, taken only by put; empty when none was given.
  std::string Source;
  std::optional<std::string> As, Zip, PassCode, Bucket, Region, Endpoint, ControllerFile, ControllerCa, State,
      SignKey, Out, OldKey, Expect;
  // Filled through Number, so each one given lies in 0..2147483647.
  std::optional<std::int32_t> Login, Since, KeepVersions;
  bool DryRun = false, Force = false, AllowSharedKey = false, Json = false, Help = false, Version = false,
       InsecureHttp = false;
};

// Gives "" both for an unset variable and for one set to nothing, so callers treat the two alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Parses a decimal in 0..2147483647 that takes up the whole text. For example "12" gives 12, while
// "", "12x", "-1" or "3000000000" raise UsageError naming the option.
std::int32_t Number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  // strtol sets errno only on overflow, so it is cleared first; otherwise a value left over from
  // an earlier call would be taken for an overflow.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 2147483647L)
    throw UsageError(option + " takes a whole number from 0, not \"" + text + "\"");
  return static_cast<std::int32_t>(value);
}

// Reads the command, then each argument as "--name=value", "--name value", a bare flag or an
// operand. It checks every option against the known ones and against what the command takes, and
// after the loop it checks the options against each other. Every problem is raised as UsageError.
Options Parse(const std::vector<std::string>& args) {
  Options o;
  if (args.empty()) throw UsageError("no command given");
  std::size_t i = 0;
  o.Command = args[i++];
  // The help forms return at once, so nothing after them is checked, not even the arguments that
  // follow.
  if (o.Command == "--help" || o.Command == "-h" || o.Command == "help") {
    o.Help = true;
    return o;
  }
  if (o.Command == "--version") {
    // --version must stand alone: "--version x" is refused rather than ignored.
    if (args.size() > 1) throw UsageError("--version takes nothing more");
    o.Version = true;
    return o;
  }
  // Options that stand alone; an "=value" on them is refused below.
  const std::set<std::string> flags = {"--dry-run", "--force", "--allow-shared-key", "--json",
                                       "--help",    "-h",      "--insecure-http"};
  // Options that take exactly one value, either after "=" or as the next argument.
  const std::set<std::string> valued = {
      "--as",    "--zip",           "--pass-code", "--bucket", "--region",          "--endpoint",
      "--login", "--since",         "--state",     "--out",    "--controller-file", "--sign-key",
      "--key",   "--keep-versions", "--old-key",   "--expect", "--controller-ca"};
  // What each command takes besides --help.
  const std::set<std::string> reach = {"--bucket",          "--region",        "--endpoint",
                                       "--controller-file", "--controller-ca", "--insecure-http",
                                       "--state",           "--json"};
  // Not const, because the entry for the chosen command is extended below with the reach options
  // and the help forms.
  std::map<std::string, std::set<std::string>> takes = {
      {"put",
       {"--as", "--zip", "--pass-code", "--dry-run", "--force", "--allow-shared-key", "--login", "--state",
        "--sign-key", "--keep-versions"}},
      {"list", {"--login", "--since", "--state", "--sign-key"}},
      {"sign", {"--key", "--old-key", "--expect", "--since", "--login", "--dry-run"}},
      {"keygen", {"--out"}},
  };
  // An unknown command is refused before any option is read, so its options are never reported as
  // wrong.
  if (!takes.count(o.Command)) throw UsageError("unknown command \"" + o.Command + "\"");
  // Every command but keygen reaches storage and the controller, so only those commands take the
  // reach options; keygen touches neither.
  if (o.Command != "keygen") takes[o.Command].insert(reach.begin(), reach.end());
  takes[o.Command].insert({"--help", "-h"});
  for (; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> value;
    // Only arguments starting with "--" can carry "=value"; "-h" never does.
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    } else if (arg.empty() || arg[0] != '-' || arg == "-") {
      if (o.Command != "put") throw UsageError(o.Command + " takes no file: \"" + arg + "\"");
      if (!o.Source.empty()) throw UsageError("put takes one file or folder; \"" + arg + "\" is a second");
      o.Source = arg;
      continue;
    }
    // Unknown names are checked before what the command takes, so a misspelt option is reported as
    // unknown rather than as not taken.
    if (!flags.count(arg) && !valued.count(arg)) throw UsageError("unknown option " + arg);
    if (!takes[o.Command].count(arg)) throw UsageError(o.Command + " does not take " + arg);
    if (flags.count(arg)) {
      // For example "--force=yes" is refused rather than read as --force.
      if (value) throw UsageError(arg + " takes no value");
      if (arg == "--dry-run") o.DryRun = true;
      if (arg == "--force") o.Force = true;
      if (arg == "--allow-shared-key") o.AllowSharedKey = true;
      if (arg == "--json") o.Json = true;
      if (arg == "--insecure-http") o.InsecureHttp = true;
      if (arg == "--help" || arg == "-h") o.Help = true;
      continue;
    }
    // The next argument is taken whatever it looks like, so "--as --force" sets As to "--force".
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      value = args[++i];
    }
    if (arg == "--as") o.As = value;
    if (arg == "--zip") o.Zip = value;
    if (arg == "--pass-code") o.PassCode = value;
    if (arg == "--bucket") o.Bucket = value;
    if (arg == "--region") o.Region = value;
    if (arg == "--endpoint") o.Endpoint = value;
    if (arg == "--controller-file") o.ControllerFile = value;
    if (arg == "--controller-ca") o.ControllerCa = value;
    if (arg == "--state") o.State = value;
    // Number checks the numeric options here, so a bad number stops parsing at that option.
    if (arg == "--login") o.Login = Number(arg, *value);
    if (arg == "--since") o.Since = Number(arg, *value);
    if (arg == "--keep-versions") o.KeepVersions = Number(arg, *value);
    // Both names fill SignKey: put and list take --sign-key, sign takes --key.
    if (arg == "--sign-key" || arg == "--key") o.SignKey = value;
    if (arg == "--out") o.Out = value;
    if (arg == "--old-key") o.OldKey = value;
    if (arg == "--expect") o.Expect = value;
    // Options that name a file refuse an empty value, as "--out=" gives. The check comes after the
    // assignment, but the throw discards the Options.
    if (value->empty() && (arg == "--sign-key" || arg == "--key" || arg == "--out" || arg == "--old-key" ||
                           arg == "--expect" || arg == "--controller-ca"))
      throw UsageError(arg + " needs a file name");
  }
  // With --help anywhere, the checks below are skipped, so help is shown even for a command line
  // that is not complete.
  if (o.Help) return o;
  // AtEndpoint is called with an empty bucket and region only to read the scheme and host. A URL
  // it cannot read is left for Connect, which raises the same error when it builds the address.
  if (o.Endpoint && !o.InsecureHttp) {
    std::optional<BucketAddress> at;
    try {
      at = BucketAddress::AtEndpoint("", "", *o.Endpoint);
    } catch (const plat::Exception&) {
      // Said when the bucket is reached, as for any other endpoint that does not read.
    }
    if (at && at->Scheme == "http" && !at->Loopback())
      throw UsageError(
          "--endpoint " + *o.Endpoint +
          " would carry the storage's requests and answers in clear, where they can be read, "
          "replayed and changed on the way: give an https:// endpoint, or --insecure-http to do so "
          "all the same (plain http is taken without it only for this computer's own address: "
          "127.0.0.0/8, ::1, localhost)");
  }
  if (o.Command == "keygen" && !o.Out) throw UsageError("keygen needs --out, the new private key's file");
  // The key file may come from --key or from KORVAN_SIGNING_KEY. This guarantee lets Sign
  // dereference KeyOf without a check.
  if (o.Command == "sign" && !o.SignKey && Env("KORVAN_SIGNING_KEY").empty())
    throw UsageError("sign needs --key, the private key's file (or KORVAN_SIGNING_KEY naming it)");
  // Told neither, it would sign whatever the bucket holds.
  if (o.Command == "sign" && !o.OldKey && !o.Expect)
    throw UsageError(
        "sign signs only what the vendor vouches for: give --old-key FILE (the key that signed the "
        "objects, to sign them again with --key, keeping their publication time) or --expect FILE (the "
        "SHA-256 and key of each object as the build made them, one \"<sha256>  <key>\" line each, as "
        "sha256sum prints them)");
  // Put needs an operand and --as, takes at most one of --login and --pass-code, and needs a bare
  // archive name for --zip.
  if (o.Command == "put") {
    if (o.Source.empty()) throw UsageError("put needs the file or folder to publish");
    if (!o.As) throw UsageError("put needs --as, the installation path");
    if (o.Login && o.PassCode) throw UsageError("--login and --pass-code name the login twice: give one");
    if (o.Zip) {
      const std::string& zip = *o.Zip;
      // The suffix test ignores case and needs at least one character before it. For example
      // "pack.ZIP" passes, ".zip" fails, and "a/b.zip" or "C:x.zip" fails for its separator or
      // colon.
      const bool zipEnd = zip.size() > 4 && plat::path::EqualsNoCaseAscii(zip.substr(zip.size() - 4), ".zip");
      if (!zipEnd || zip.find_first_of("\\/:") != std::string::npos)
        throw UsageError("--zip takes a file name ending in .zip, not \"" + zip + "\"");
    }
  }
  return o;
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A text from outside (a row of the database, what the storage said) as a
// terminal may show it: its control characters escaped, so that none can
// move the cursor, retitle the window or clear the screen; valid UTF-8
// otherwise as it is.
std::string TerminalText(std::string_view text) {
  std::string out;
  auto escape = [&out](const char* form, unsigned value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, form, value);
    out += escaped;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte: 0xE2 gives 3 and 0xF0 gives 4, while a continuation
    // byte (10xxxxxx) or 0xF8 and above gives 0.
    const std::size_t length = c < 0x80             ? 1
                               : (c & 0xE0) == 0xC0 ? 2
                               : (c & 0xF0) == 0xE0 ? 3
                               : (c & 0xF8) == 0xF0 ? 4
                                                    : 0;
    // A sequence is whole only when all its continuation bytes are present and of the form
    // 10xxxxxx. If not, only the lead byte is escaped and scanning resumes at the next byte, so a
    // lone 0xE2 at the end becomes "\xe2".
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // ASCII controls, DEL and bytes that start no whole sequence are shown as \xNN, one byte at a
    // time.
    if (c < 0x20 || c == 0x7F || !whole) {
      escape("\\x%02x", c);
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      escape("\\u%04x", static_cast<unsigned char>(text[i + 1]));  // U+0080..U+009F
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Every message to standard error passes through TerminalText, since a failure may quote the
// storage's or the database's text.
void Error(const std::string& text) { std::cerr << kProgram << ": " << TerminalText(text) << std::endl; }

// A line on the terminal that says how far the work got, redrawn at most a
// few times a second; nothing when standard error is no terminal.
class ProgressLine {
 public:
  // start_ and last_ begin equal, so a Show within the first 250 ms draws nothing unless the work
  // is already done.
  explicit ProgressLine(bool shown) : shown_(shown), start_(Clock::now()), last_(start_) {}
  ~ProgressLine() { Clear(); }
  // The lock keeps last_ and drawn_ consistent between Show and Clear. Drawing happens at most
  // every 250 ms, and always when done reaches total. For example, with 200 MiB counted after 10 s
  // of 400 MiB, the line reads 50.0%, 100.0 of 200.0 MiB, 10.0 MiB/s and 0:10 left, the sizes
  // halved as the comment below explains.
  void Show(std::uint64_t done, std::uint64_t total) {
    // A total of 0 would divide by zero in the percentage below.
    if (!shown_ || total == 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(250) && done < total) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    // Time left stays 0 until a rate can be measured.
    const double left = rate > 0 ? (total - done) / rate : 0;
    // Every byte counts twice, read for its digests and sent.
    char line[160];
    // The leading \r returns to the start of the line so each draw overwrites the last; the
    // trailing spaces cover what a longer earlier line left.
    std::snprintf(line, sizeof line, "\r%5.1f%%  %.1f of %.1f MiB  %.1f MiB/s  %d:%02d left   ",
                  100.0 * done / total, done / 2.0 / (1 << 20), total / 2.0 / (1 << 20), rate / 2 / (1 << 20),
                  static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::cerr << line << std::flush;
    drawn_ = true;
  }
  // Blanks 70 columns and returns to the line start. Callers run it before any other output so
  // that output does not mix with the progress line, and the destructor runs it at the end.
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    if (drawn_) std::cerr << "\r" << std::string(70, ' ') << "\r" << std::flush;
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  Clock::time_point start_, last_;
  std::mutex lock_;
  bool drawn_ = false;
};

// What the storage and the controller are, from the environment and the options.
struct Setting {
  std::unique_ptr<Bucket> Storage;
  std::unique_ptr<Registry> Controller;
};

// The region comes from --region, else the credentials, else AmazonConnectionInfo's default. The
// bucket comes from --bucket, else kUpdateBucket. An --endpoint gives a path-style address, and
// otherwise the bucket's regional host is used. The controller setting comes from
// --controller-file, else KORVAN_CONTROLLER_ODBC, and a plat::Exception is raised when neither
// names one.
Setting Connect(const Options& o) {
  Setting s;
  const Credentials keys = LoadCredentials();
  const std::string region =
      o.Region ? *o.Region : (!keys.Region.empty() ? keys.Region : storage::AmazonConnectionInfo{}.Region);
  const std::string bucketName = o.Bucket ? *o.Bucket : std::string(storage::kUpdateBucket);
  // AtEndpoint raises plat::Exception here for a URL not of the form http[s]://host[:port], which
  // Parse let through.
  BucketAddress address = o.Endpoint ? BucketAddress::AtEndpoint(bucketName, region, *o.Endpoint)
                                     : BucketAddress::Regional(bucketName, region);
  s.Storage = std::make_unique<Bucket>(
      std::move(address),
      storage::sigv4::Credentials{keys.AccessKeyId, keys.SecretAccessKey, keys.SessionToken});
  std::string text;
  if (o.ControllerFile) {
    try {
      std::ifstream in = OpenToRead(HostPath(*o.ControllerFile));
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& failure) {
      // Any open or read failure is rewrapped so the message says which input failed.
      throw plat::Exception(std::string("The controller file: ") + failure.what());
    }
  } else {
    text = Env("KORVAN_CONTROLLER_ODBC");
    if (text.empty())
      throw plat::Exception(
          "No controller is named: set KORVAN_CONTROLLER_ODBC (Server=host,port;Database=...;User_Name=...;"
          "Password=...) or give --controller-file");
  }
  s.Controller = std::make_unique<Registry>(Registry::ParseSetting(text));
  // TrustCertificates gets the --controller-ca file or nullopt, and the state folder (--state or
  // the default), the same folder Put gives UploadRecords.
  s.Controller->TrustCertificates(o.ControllerCa ? std::optional(HostPath(*o.ControllerCa)) : std::nullopt,
                                  o.State ? HostPath(*o.State) : UploadRecords::DefaultFolder());
  return s;
}

// The files of a folder, in name order, each with its installation path.
std::vector<PublishItem> TreeItems(const std::filesystem::path& folder, std::string as) {
  while (!as.empty() && as.back() == '\\') as.pop_back();
  std::vector<PublishItem> items;
  std::vector<std::filesystem::path> files;
  // The walk refuses links and anything that is neither a regular file nor a folder, so the whole
  // tree is vetted before the items are built.
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_symlink())
      throw plat::Exception("\"" + Utf8Of(it->path()) + "\" is a link: publish what it points to");
    if (it->is_regular_file()) {
      files.push_back(it->path());
    } else if (!it->is_directory()) {
      throw plat::Exception("\"" + Utf8Of(it->path()) + "\" is neither a file nor a folder");
    }
  }
  // Sorting makes the items follow path order whatever order the directory walk gave.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    // Installation paths are Windows paths, so '/' becomes '\'. For example folder/sub/a.dll with
    // --as "C:\X\" gives "C:\X\sub\a.dll", the trailing backslash of --as trimmed above.
    std::string relative = Utf8Of(file.lexically_relative(folder));
    for (char& c : relative) {
      if (c == '/') c = '\\';
    }
    const std::string path = as + "\\" + relative;
    items.push_back({file, path, KeyOfPath(path)});
  }
  // A folder with no files, even one holding only subfolders, is an error rather than an empty
  // publish.
  if (items.empty()) throw plat::Exception("\"" + Utf8Of(folder) + "\" holds no file");
  return items;
}

// Prints one outcome, either as a JSON line or as a sentence chosen by Status. A Row of 0 prints
// as null in JSON, and would_upload and would_sign appear only for a dry run.
void PrintOutcome(const ItemOutcome& o, std::int32_t login, bool json) {
  const PublishItem& item = *o.Item;
  if (json) {
    std::cout << "{\"file\":" << JsonText(Utf8Of(item.File)) << ",\"path\":" << JsonText(item.Path)
              << ",\"key\":" << JsonText(item.Key) << ",\"login\":" << login << ",\"size\":" << o.Size
              << ",\"sha256\":" << JsonText(o.Sha256Hex)
              << ",\"row\":" << (o.Row ? std::to_string(o.Row) : "null")
              << ",\"status\":" << JsonText(o.Status)
              << ",\"signed_by\":" << (o.SignedBy.empty() ? "null" : JsonText(o.SignedBy));
    if (o.Status == "dry run")
      std::cout << ",\"would_upload\":" << (o.WouldUpload ? "true" : "false")
                << ",\"would_sign\":" << (o.WouldSign ? "true" : "false");
    std::cout << ",\"deltas\":[";
    for (std::size_t i = 0; i < o.Deltas.size(); ++i) {
      const DeltaOutcome& d = o.Deltas[i];
      // Each delta gives either its size in bytes or, when Skipped is set, the reason none was
      // stored.
      std::cout << (i ? "," : "") << "{\"from\":" << JsonText(d.From);
      if (d.Skipped.empty()) {
        std::cout << ",\"bytes\":" << d.Bytes << "}";
      } else {
        std::cout << ",\"skipped\":" << JsonText(d.Skipped) << "}";
      }
    }
    std::cout << "]";
    std::cout << "}" << std::endl;
    return;
  }
  // The description shared by every status line below.
  const std::string what =
      item.Path + " (key " + item.Key + ", " + std::to_string(o.Size) + " bytes, sha256 " + o.Sha256Hex + ")";
  if (o.Status == "published") {
    std::cout << "published row " << o.Row << ": " << what << std::endl;
    for (const DeltaOutcome& d : o.Deltas) {
      if (d.Skipped.empty()) {
        std::cout << "  delta from sha256 " << d.From << ": " << d.Bytes << " bytes" << std::endl;
      } else {
        std::cout << "  no delta from sha256 " << d.From << ": " << d.Skipped << std::endl;
      }
    }
  } else if (o.Status == "registered") {
    std::cout << "registered row " << o.Row << ": " << what << "; the bucket held these bytes already"
              << std::endl;
  } else if (o.Status == "already published") {
    std::cout << "already published as row " << o.Row << ": " << what << std::endl;
  } else if (o.Status == "signed") {
    std::cout << "signed with key " << o.SignedBy << " where it is (row " << o.Row << "): " << what
              << std::endl;
  } else {
    std::cout << "dry run: would " << (o.WouldUpload ? "upload " + Utf8Of(item.File) + " and " : "")
              << (o.WouldSign ? "sign the object and " : "") << "insert a row for login " << login << ": "
              << what << (o.WouldUpload ? "" : "; the bucket holds these bytes already") << std::endl;
  }
}

// Connects, builds the items and resolves the login first. Check then gathers every problem, and
// Publish runs only when there are none, so a failed check publishes nothing and exits with
// kExitFailed.
int Put(const Options& o) {
  Setting s = Connect(o);
  const std::filesystem::path source = HostPath(o.Source);
  std::error_code error;
  // The error_code form gives false for a missing source instead of throwing, so a missing path is
  // treated as a file and left to the later checks.
  const bool folder = std::filesystem::is_directory(source, error);
  if (o.Zip && !folder) throw UsageError("--zip packs a folder, and \"" + o.Source + "\" is none");

  // UploadRecords records unfinished uploads in the state folder, which lets a stopped multipart
  // upload continue when the command runs again.
  UploadRecords records(o.State ? HostPath(*o.State) : UploadRecords::DefaultFolder());
  PublishRequest request;
  request.DryRun = o.DryRun;
  request.Force = o.Force;
  request.AllowSharedKey = o.AllowSharedKey;
  if (o.KeepVersions) request.KeepVersions = static_cast<std::size_t>(*o.KeepVersions);
  // --sign-key wins over KORVAN_SIGNING_KEY; when neither names a file, no signing key is set.
  if (const std::string key = o.SignKey ? *o.SignKey : Env("KORVAN_SIGNING_KEY"); !key.empty())
    request.SigningKeyFile = HostPath(key);
  // One time stamp serves every item of this run.
  request.Published = storage::UtcStamp(std::chrono::system_clock::now());

  // The archive is made where the state is kept, and goes when the command ends.
  std::filesystem::path packed;
  // Holds a reference to packed, so it sees the path set later. On any exit, exceptions included,
  // it removes the archive's scratch folder; when packed stays empty (no --zip), nothing is
  // removed.
  struct RemoveOnExit {
    std::filesystem::path& path;
    ~RemoveOnExit() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path.parent_path(), ignored);
    }
  } removeOnExit{packed};
  if (o.Zip) {
    std::string as = *o.As;
    while (!as.empty() && as.back() == '\\') as.pop_back();
    // The scratch folder gets a random name. create_directory gives false for a folder already
    // there, and that is refused rather than reused.
    std::mt19937_64 random(std::random_device{}());
    const auto scratch = records.Folder() / ("pack-" + std::to_string(random()));
    // Made here and now, so that nothing inside it was laid by anyone else.
    MakeOwnFolder(records.Folder());
    if (!std::filesystem::create_directory(scratch))
      throw plat::Exception("\"" + Utf8Of(scratch) + "\" was there already: it is not used");
    packed = scratch / HostPath(*o.Zip);
    // The single item's path is --as plus the archive name; for example --as
    // "C:\Korvan\Bin\Client\" with --zip pack.zip gives "C:\Korvan\Bin\Client\pack.zip".
    PackFolder(source, packed, as);
    const std::string path = as + "\\" + *o.Zip;
    request.Items.push_back({packed, path, KeyOfPath(path)});
  } else if (folder) {
    request.Items = TreeItems(source, *o.As);
  } else {
    // The key is the one CheckPublishPath gives when it is not empty, else KeyOfPath's.
    request.Items.push_back({source, *o.As, CheckPublishPath(*o.As).Key});
    if (request.Items.back().Key.empty()) request.Items.back().Key = KeyOfPath(*o.As);
  }

  // A pass code is resolved to its login through the controller. A controller failure is rewrapped
  // to name the controller, and an unknown code stops the command before anything is uploaded.
  if (o.PassCode) {
    std::optional<std::int32_t> id;
    try {
      id = s.Controller->LoginOfPassCode(*o.PassCode);
    } catch (const std::exception& failure) {
      throw plat::Exception("The controller (" + s.Controller->Describe() +
                            ") did not answer: " + failure.what());
    }
    if (!id)
      throw plat::Exception("No login has the pass code \"" + *o.PassCode + "\"; nothing was published");
    request.LoginId = *id;
  } else {
    // With neither option, login 0 is used.
    request.LoginId = o.Login.value_or(0);
  }

  // Progress is drawn only for people: never in JSON mode, and only when standard error is a
  // terminal.
  ProgressLine line(!o.Json && plat::console::ErrorIsTerminal());
  PublishEvents events;
  // Each callback clears the progress line first so the outcome or note starts on a clean line.
  events.Done = [&](const ItemOutcome& outcome) {
    line.Clear();
    PrintOutcome(outcome, request.LoginId, o.Json);
  };
  events.Note = [&](const std::string& text) {
    line.Clear();
    std::cerr << kProgram << ": " << text << std::endl;
  };
  events.Progress = [&](std::uint64_t done, std::uint64_t total) { line.Show(done, total); };
  Publisher publisher(*s.Storage, *s.Controller, records, events);
  // Check comes before Publish so that every problem is reported together and nothing is
  // half-done.
  const std::vector<std::string> problems = publisher.Check(request);
  if (!problems.empty()) {
    for (const std::string& problem : problems) Error(problem);
    Error("nothing was published");
    return kExitFailed;
  }
  publisher.Publish(request);
  return kExitDone;
}

// The signing key named by the option, else by KORVAN_SIGNING_KEY; none when neither names one.
std::optional<SigningKey> KeyOf(const Options& o) {
  // LoadSigningKey may throw for an unreadable or bad key file; List lets that reach RunCommand,
  // while Sign catches it.
  const std::string file = o.SignKey ? *o.SignKey : Env("KORVAN_SIGNING_KEY");
  if (file.empty()) return std::nullopt;
  return LoadSigningKey(HostPath(file));
}

// Loads the key before connecting, so a bad key file fails before storage or the controller is
// reached. Rows come from ListRows after --since (default 0) for --login. When a key is given and
// the object exists, its signature is checked against the whole object's SHA-256 from the
// checksum, or against the recorded MetaSha256 when there is no such checksum.
int List(const Options& o) {
  const std::optional<SigningKey> key = KeyOf(o);
  Setting s = Connect(o);
  std::vector<ListedRow> rows = ListRows(*s.Storage, *s.Controller, o.Since.value_or(0), o.Login);
  for (ListedRow& r : rows) {
    const ObjectInfo& obj = r.Object;
    // Without the key a signature cannot be checked: the key id its metadata names is shown.
    std::optional<SignatureClaim> claim = ClaimedSignature(obj);
    if (key && obj.Exists) {
      const std::string whole = FullObjectSha256Hex(obj);
      if (!SignedBy(obj, r.Key, whole.empty() ? obj.MetaSha256 : whole, *key)) {
        // A failed check is reported two ways: the signature names this key but does not verify,
        // or the key is not named at all. In the first case the claim is dropped, so the row shows
        // "not signed" rather than a signer whose signature fails.
        const bool named = claim && (claim->KeyId == key->Id || claim->SecondKeyId == key->Id);
        r.Problems.push_back(named ? "its signature by key " + key->Id + " does not hold for its bytes"
                                   : "it is not signed by key " + key->Id);
        if (named) claim.reset();
      }
    }
    // A missing object still gives a JSON line, with null for every field the bucket would have
    // filled.
    if (o.Json) {
      std::cout << "{\"id\":" << r.Row.Id << ",\"login\":" << r.Row.LoginId
                << ",\"path\":" << JsonText(r.Row.Path) << ",\"key\":" << JsonText(r.Key);
      if (obj.Exists) {
        std::cout << ",\"size\":" << obj.Size << ",\"etag\":" << JsonText(obj.ETag)
                  << ",\"checksum\":" << JsonText(obj.ChecksumSha256)
                  << ",\"sha256\":" << JsonText(obj.MetaSha256)
                  << ",\"stored\":" << JsonText(obj.LastModified);
      } else {
        std::cout << ",\"size\":null,\"etag\":null,\"checksum\":null,\"sha256\":null,\"stored\":null";
      }
      std::cout << ",\"signed_by\":" << (claim ? JsonText(claim->KeyId) : "null") << ",\"also_signed_by\":"
                << (claim && !claim->SecondKeyId.empty() ? JsonText(claim->SecondKeyId) : "null")
                << ",\"published\":" << (claim ? JsonText(claim->Published) : "null");
      std::cout << ",\"problems\":[";
      for (std::size_t i = 0; i < r.Problems.size(); ++i)
        std::cout << (i ? "," : "") << JsonText(r.Problems[i]);
      std::cout << "]}" << std::endl;
      continue;
    }
    // Every outside text here (path, key, ETag, checksum, time, signer, problem) passes through
    // TerminalText.
    std::cout << "row " << r.Row.Id << "  login " << r.Row.LoginId << "  " << TerminalText(r.Row.Path)
              << "\n";
    if (obj.Exists) {
      std::cout << "    key " << TerminalText(r.Key) << ", " << obj.Size << " bytes, ETag "
                << TerminalText(obj.ETag) << ", SHA-256 "
                << TerminalText(obj.ChecksumSha256.empty() ? "(none)" : obj.ChecksumSha256) << ", stored "
                << TerminalText(obj.LastModified) << "\n";
      std::cout << "    "
                << TerminalText(!claim ? std::string("not signed")
                                : claim->SecondKeyId.empty()
                                    ? "signed by key " + claim->KeyId + ", published " + claim->Published
                                    : "signed by keys " + claim->KeyId + " and " + claim->SecondKeyId +
                                          ", published " + claim->Published)
                << "\n";
    }
    for (const std::string& problem : r.Problems)
      std::cout << "    problem: " << TerminalText(problem) << "\n";
  }
  // The count line, for example "1 row" or "3 rows".
  std::cout << rows.size() << " row" << (rows.size() == 1 ? "" : "s") << std::endl;
  return kExitDone;
}

// CreateKeyFile writes the private key to --out and returns the public key line. Only that line
// goes to standard output, so it can be captured alone; the note goes to standard error.
int Keygen(const Options& o) {
  const std::string publicKey = CreateKeyFile(HostPath(*o.Out));
  std::cout << publicKey << std::endl;
  std::cerr << kProgram << ": the private key is in " << *o.Out
            << " (keep it to yourself); build the launcher with -DKORVAN_TRUSTED_KEY_1=" << publicKey
            << " so that it takes what this key signs" << std::endl;
  return kExitDone;
}

// The key and the --old-key or --expect file are read before connecting, so a bad file ends with
// "nothing was signed" without reaching storage or the controller.
int Sign(const Options& o) {
  SigningKey key;
  try {
    // Parse ensured --key or KORVAN_SIGNING_KEY names a file, so KeyOf holds a value here.
    key = *KeyOf(o);
  } catch (const std::exception& failure) {
    Error(failure.what());
    Error("nothing was signed");
    return kExitFailed;
  }
  SignRequest request;
  try {
    if (o.OldKey) request.OldKey = LoadPublicKey(HostPath(*o.OldKey));
    if (o.Expect) request.Expected = ReadExpectedList(HostPath(*o.Expect));
  } catch (const std::exception& failure) {
    Error(failure.what());
    Error("nothing was signed");
    return kExitFailed;
  }
  Setting s = Connect(o);
  request.Since = o.Since.value_or(0);
  request.Login = o.Login;
  request.DryRun = o.DryRun;
  request.Published = storage::UtcStamp(std::chrono::system_clock::now());
  std::size_t failed = 0;
  // Each outcome is printed as it arrives; failed outcomes are counted for the exit code.
  const auto outcomes = SignRows(*s.Storage, *s.Controller, key, request, [&](const SignOutcome& r) {
    if (r.Status == "failed") ++failed;
    std::string rows;
    // Row ids joined by commas; for example rows 4 and 9 give "4,9".
    for (const std::int32_t id : r.Rows) rows += (rows.empty() ? "" : ",") + std::to_string(id);
    if (o.Json) {
      std::cout << "{\"key\":" << JsonText(r.Key) << ",\"rows\":[" << rows
                << "],\"status\":" << JsonText(r.Status) << ",\"size\":" << r.Size
                << ",\"sha256\":" << (r.Sha256Hex.empty() ? "null" : JsonText(r.Sha256Hex))
                << ",\"signed_by\":"
                << (r.Status == "signed" || r.Status == "already signed" ? JsonText(key.Id) : "null")
                << ",\"published\":" << (r.Published.empty() ? "null" : JsonText(r.Published))
                << ",\"problem\":" << (r.Problem.empty() ? "null" : JsonText(r.Problem)) << "}" << std::endl;
      return;
    }
    std::cout << r.Status << ": " << TerminalText(r.Key) << " (rows " << rows << ", " << r.Size << " bytes"
              << (r.Sha256Hex.empty() ? "" : ", sha256 " + r.Sha256Hex)
              << (r.Published.empty() ? "" : ", published " + r.Published) << ")"
              << (r.Problem.empty() ? "" : ": " + TerminalText(r.Problem)) << std::endl;
  });
  std::size_t signedNow = 0;
  // Counts outcomes whose object now carries this key's signature.
  for (const SignOutcome& r : outcomes) signedNow += r.Status == "signed" || r.Status == "already signed";
  if (!o.Json)
    std::cout << signedNow << " of " << outcomes.size() << " object" << (outcomes.size() == 1 ? "" : "s")
              << " signed by key " << key.Id << (o.DryRun ? " (dry run: nothing was written)" : "")
              << std::endl;
  // Any failed outcome gives kExitFailed. Otherwise a dry run gives kExitDone, and a real run
  // gives kExitDone only when every outcome is signed or already signed; for example 4 of 5
  // signed, with the fifth of another status, gives kExitFailed.
  if (failed) return kExitFailed;
  return o.DryRun || signedNow == outcomes.size() ? kExitDone : kExitFailed;
}

}  // namespace

// The text --help prints; it is returned rather than printed so callers can place it.
std::string HelpText() {
  return R"(korvan-publish: puts an update into the bucket and tells installations to fetch it.

  korvan-publish put FILE --as 'C:\Korvan\Bin\Client\Dll\X.dll' [--login ID | --pass-code CODE]
  korvan-publish put FOLDER --as 'C:\Korvan\Bin\Client' [--zip NAME.zip] [...]
  korvan-publish list [--login ID] [--since ID]
  korvan-publish keygen --out FILE
  korvan-publish sign --key FILE (--old-key FILE | --expect FILE) [--since ID] [--login ID] [--dry-run]
  korvan-publish --version

put: checks everything first (the controller answers; the file is readable; the path is absolute,
  ends in a file name, fits 255 bytes of Windows-1252; no row of another path uses the same key; the
  login exists), then uploads under the key the launcher asks for (the path's file name) with its
  digests, checks what the bucket holds against the file, and only then inserts the row. A folder
  gives one object and one row per file, at --as plus its relative path; with --zip, one archive that
  the launcher unpacks in place. Publishing the same bytes to the same path again adds no row.
  A multipart upload that stopped half-way continues when the same command runs again.
    --as PATH            the installation path (a folder's, with a folder)
    --login ID           the row's Id_Login (0, every installation, by default)
    --pass-code CODE     the login whose pass code this is
    --zip NAME.zip       pack the folder into one archive
    --allow-shared-key   publish although rows of other paths use the same key (a warning)
    --force              add a row even when one names these bytes at this path already
    --dry-run            say what would be uploaded and inserted; only reads
    --json               one JSON object per file on standard output
    --keep-versions N    when a file replaces what its key held, keep that and up to N versions in
                         all (default 3) and store a delta from each to the new file where it saves
                         half or more; 0 keeps none
    --sign-key FILE      sign every object (key, size, SHA-256, time published) with the private key
                         of FILE (default KORVAN_SIGNING_KEY); an object published already but not
                         signed by it is signed where it is ("signed")
list: every row, with what the bucket holds for it (size, ETag, checksum, time stored) and what is
  wrong (a missing object, a key that other paths share, a path the launcher refuses, an unknown login).
    --login ID           rows of that login and of every installation
    --since ID           rows after that Id
    --json               one JSON object per row
    --sign-key FILE      flag objects this key has not signed (default KORVAN_SIGNING_KEY); without
                         it, the key id each object's signature names is shown unchecked
keygen: makes a P-256 key pair for signing updates. The private key goes to a new FILE (never
  replaced; readable by the user who ran keygen alone, and owned by that user on Windows also when
  run elevated) and is never printed; the public key is printed as one base64 line, which the
  launcher's build takes as -DKORVAN_TRUSTED_KEY_1=<line>.
    --out FILE           the new private key's file
sign: signs where they are the objects that rows name and this key has not signed, but only those
  the vendor vouches for otherwise: each is read whole and checked against the storage's size,
  checksum and ETag, then copied onto itself with the signature, only if it did not change meanwhile.
  Objects over 5 GiB must be put again instead. Exit 0 when every object is signed by the key.
    --key FILE           the private key (default KORVAN_SIGNING_KEY)
    --old-key FILE       sign what this key signed (its private key file or the public key line that
                         keygen printed), for the same key and bytes, keeping the publication time
    --expect FILE        sign the objects the build made, published now: one "<sha256>  <key>" line
                         each, as sha256sum prints them when run in the files' folder
    --since ID, --login ID   which rows, as for list
    --dry-run            say what would be signed; only reads
    --json               one JSON object per object

Storage (never on the command line): AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, or
  a profile of ~/.aws/credentials chosen by AWS_PROFILE; the region from AWS_REGION or ~/.aws/config.
    --bucket NAME        default zeridizer, the launcher's
    --region REGION      default the AWS setting, else sa-east-1
    --endpoint URL       an S3-compatible store, http[s]://host[:port] (the bucket goes in the path)
    --insecure-http      take an http:// endpoint that is not this computer's own address (127.0.0.0/8,
                         ::1, localhost): its requests and answers cross in clear
Controller: KORVAN_CONTROLLER_ODBC, e.g. Server=10.0.0.5,1433;Database=Korvan_Controller;User_Name=u;
  Password={p;w}, or the same text in a file. The link is TLS, the controller's certificate checked
  against the system's trusted roots; a setting that would loosen that is refused.
    --controller-file FILE
    --controller-ca FILE the certificates to check the controller's against instead (its own, when it
                         made its certificate itself)
    --state DIR          where unfinished uploads are recorded, and FreeTDS's section for the controller
                         (default KORVAN_PUBLISH_STATE, else the user's state folder)

Exit codes: 0 done (also when already published), 1 failed (nothing half-done is registered),
  2 wrong usage.
)";
}

// Answers --version and --help first, then dispatches the command. UsageError maps to kExitUsage
// and any other exception to kExitFailed, with the message always written to standard error.
int RunCommand(const std::vector<std::string>& arguments) {
  Options options;
  try {
    options = Parse(arguments);
    if (options.Version) {
      // The same text the version resource of every Windows program carries.
      std::cout << kProgram << " " << config::Version << "\n";
      return kExitDone;
    }
    if (options.Help) {
      std::cout << HelpText();
      return kExitDone;
    }
    if (options.Command == "keygen") return Keygen(options);
    if (options.Command == "sign") return Sign(options);
    // Parse admits only the four commands, so a command that is not put here is list.
    return options.Command == "put" ? Put(options) : List(options);
  } catch (const UsageError& usage) {
    Error(std::string(usage.what()) + " (korvan-publish --help tells how to use it)");
    return kExitUsage;
  } catch (const std::exception& failure) {
    Error(failure.what());
    // In JSON mode an error object also goes to standard output, so a reader of that stream sees
    // the failure as well.
    if (options.Json) std::cout << "{\"error\":" << JsonText(failure.what()) << "}" << std::endl;
    return kExitFailed;
  }
}

}  // namespace korvan::publisher

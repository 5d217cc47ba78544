/*
 * Builds the FreeTDS server section that holds the controller link to TDS 7.4 with required
 * encryption and certificate and hostname checks, and installs it for this process. FreeTdsSection
 * takes host and port from the "Server" connection parameter, rejects any value FreeTDS would
 * misread, and renders the section text. UseFreeTdsSection writes that text to a scratch file
 * beside the target, renames it into place and only then points FREETDSCONF at it.
 */
#include "publisher/ControllerLink.h"

#include <random>

#include "controller/odbc/ConnectionString.h"
#include "platform/Console.h"
#include "platform/Error.h"
#include "publisher/LocalFile.h"
#include "publisher/UploadRecord.h"

namespace korvan::publisher {
namespace {

// FreeTDS ends a value at ';' or '#' and folds runs of blanks into one; a
// line break would start a setting of its own.
void CheckSectionValue(const std::string& what, const std::string& value) {
  // Starting true makes a leading blank fail on the first character; after the loop it tells
  // whether the last character was a blank. "a  b" fails at its second space; "ab " passes the
  // loop and fails below.
  bool blank = true;  // a leading blank is dropped too
  for (const char c : value) {
    const bool isBlank = c == ' ' || c == '\t';
    if (c == ';' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F || (isBlank && blank))
      throw plat::Exception(
          what + " \"" + value +
          "\" holds what FreeTDS's configuration cannot carry (';', '#', a control character "
          "or blanks in a row, at its start or its end)");
    blank = isBlank;
  }
  if (value.empty() || blank) throw plat::Exception(what + " \"" + value + "\" is empty or ends in a blank");
}

}  // namespace

std::string FreeTdsSection(const std::vector<std::string>& params, const std::optional<std::string>& caFile) {
  const odbc::ServerAddress server = odbc::SplitServer(odbc::ParamValue(params, "Server"));
  // "Server=host" with no ",port" gets 1433.
  const std::string port = server.Port.empty() ? "1433" : server.Port;
  CheckSectionValue("The controller's host", server.Host);
  CheckSectionValue("The controller's port", port);
  // Without a file the section says "system", so the system's roots are used.
  if (caFile) CheckSectionValue("The controller's certificate file", *caFile);
  return "[" + std::string(odbc::kFreeTdsStrictSection) + "]\n\thost = " + server.Host +
         "\n\tport = " + port +
         "\n\ttds version = 7.4\n\tencryption = require\n\tcheck certificate hostname = yes\n\tca file = " +
         (caFile ? *caFile : std::string("system")) + "\n";
}

std::filesystem::path UseFreeTdsSection(const std::filesystem::path& folder, const std::string& section) {
  const std::filesystem::path file = folder / kFreeTdsSectionFile;
  std::error_code error;
  MakeOwnFolder(folder);
  auto scratch = file;
  // A random suffix keeps this run's scratch file apart from any other; the rename then replaces
  // the earlier file in one step.
  scratch += "." + std::to_string(std::random_device{}()) + ".new";
  try {
    plat::console::WriteOwnFile(Utf8Of(scratch), section);
  } catch (const std::exception& failure) {
    throw plat::Exception(std::string("The controller's FreeTDS section: ") + failure.what());
  }
  std::filesystem::rename(scratch, file, error);
  if (error) {
    // The scratch file is removed so a failed run leaves only the earlier section, if any.
    std::filesystem::remove(scratch, error);
    throw plat::Exception("The controller's FreeTDS section \"" + Utf8Of(file) + "\" could not be written");
  }
  plat::console::SetEnvironment("FREETDSCONF", Utf8Of(file));
  return file;
}

}  // namespace korvan::publisher

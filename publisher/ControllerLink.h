#pragma once
// The publisher's link to the controller, whose login may insert rows that
// every installation follows: always inside TLS, the server's certificate
// checked against the system's trusted roots or against the certificates of
// a file given for a controller with a certificate of its own making.
//
// FreeTDS checks a certificate only against the CA file of a server section
// of its configuration, which a connection string cannot name: the publisher
// writes that section (odbc::kFreeTdsStrictSection) for the controller and
// points FreeTDS at it (FREETDSCONF).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvan::publisher {

// The section for the controller of these connection lines ("Server=host[,port]"),
// trusting the certificates of `caFile`, or the system's roots without one.
// Raises plat::Exception for a value FreeTDS would read otherwise than written.
std::string FreeTdsSection(const std::vector<std::string>& params, const std::optional<std::string>& caFile);

// Writes `section` into `folder` (replacing what an earlier run wrote there)
// and names the file in FREETDSCONF for the drivers this process loads.
// Gives the file. Raises plat::Exception when it cannot be written.
std::filesystem::path UseFreeTdsSection(const std::filesystem::path& folder, const std::string& section);

// The file name it is written under in its folder.
inline constexpr const char* kFreeTdsSectionFile = "controller.freetds.conf";

}  // namespace korvan::publisher

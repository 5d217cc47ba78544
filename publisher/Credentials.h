#pragma once
// The storage keys the publisher signs with. They come from where the AWS
// tools look for them, never from the program or its command line: the
// environment (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN),
// else a profile (AWS_PROFILE, "default" when unset) of the shared credentials
// file (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials). The region comes
// from AWS_REGION, then AWS_DEFAULT_REGION, then the profile's "region" in the
// config file (AWS_CONFIG_FILE, else ~/.aws/config), where a profile's section
// is "[profile NAME]" and the default one's "[default]".
//
// No text this gives, errors included, holds the secret or the session token.
#include <functional>
#include <optional>
#include <string>

namespace korvan::publisher {

struct Credentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;  // empty when there is none
  std::string Region;        // empty: the caller uses the launcher's own region
  std::string Source;        // where the keys came from, for display

  // The key id's first 4 characters with the rest masked, where it came from and
  // the region: for display and logs.
  std::string Describe() const;
};

// Where the lookup reads from, so that tests need no real environment or home.
struct CredentialsLookup {
  // An environment variable's value; nothing when unset.
  std::function<std::optional<std::string>(const std::string& name)> Variable;
  // A whole file; nothing when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> ReadFile;
  // ~/.aws/credentials and ~/.aws/config of this user; empty when there is no home.
  std::string DefaultCredentialsFile;
  std::string DefaultConfigFile;
};

// Raises plat::Exception, in words that name what is missing.
Credentials LoadCredentials(const CredentialsLookup& lookup);
// The same from the process's environment and the user's home (%USERPROFILE% on Windows).
Credentials LoadCredentials();

}  // namespace korvan::publisher

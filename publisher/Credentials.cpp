/*
 * Resolves the storage keys and region through a CredentialsLookup, so every read of a variable or
 * file goes through its two functions. LoadCredentials takes the keys from the environment as a
 * pair, else hands over to LoadFromProfile, which reads the shared credentials file and fills the
 * keys from one section. The region is resolved separately by RegionOf for the same profile,
 * whichever source gave the keys. Errors name variables, the profile and the file path, but never
 * a key's value.
 */
#include "publisher/Credentials.h"

#include "platform/Error.h"
#include "publisher/ProfileFile.h"

namespace korvan::publisher {
namespace {

// An empty variable counts as unset, as the AWS tools take it.
std::string VariableOr(const CredentialsLookup& lookup, const std::string& name, std::string fallback = "") {
  const std::optional<std::string> value = lookup.Variable(name);
  return value && !value->empty() ? *value : fallback;
}

std::optional<ProfileFile> ReadProfileFile(const CredentialsLookup& lookup, const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::optional<std::string> text = lookup.ReadFile(path);
  if (!text) return std::nullopt;
  return ParseProfileFile(*text);
}

std::string ValueOf(const ProfileSection& section, const std::string& key) {
  const auto found = section.find(key);
  return found == section.end() ? "" : found->second;
}

void LoadFromProfile(const CredentialsLookup& lookup, const std::string& profile, bool chosen,
                     Credentials& credentials) {
  // An empty result here means there is no home and no variable, so nothing is read.
  const std::string path = VariableOr(lookup, "AWS_SHARED_CREDENTIALS_FILE", lookup.DefaultCredentialsFile);
  const std::optional<ProfileFile> file = ReadProfileFile(lookup, path);
  // The path shown in messages falls back to the usual location when there is no path at all.
  const std::string shown = path.empty() ? "~/.aws/credentials" : path;
  // With no AWS_PROFILE the message offers both ways to give keys; with one chosen, its absence is
  // reported as the profile not being found.
  if (!file && !chosen) {
    throw plat::Exception(
        "no storage keys: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or a profile in " + shown);
  }
  if (!file) throw plat::Exception("profile '" + profile + "' not found: " + shown + " cannot be read");
  const auto section = file->find(profile);
  if (section == file->end()) throw plat::Exception("profile '" + profile + "' not found in " + shown);
  // Both keys are checked before any is stored, so `credentials` is left untouched when the
  // section lacks one.
  for (const char* key : {"aws_access_key_id", "aws_secret_access_key"}) {
    if (ValueOf(section->second, key).empty()) {
      throw plat::Exception("profile '" + profile + "' in " + shown + " has no " + key);
    }
  }
  credentials.AccessKeyId = ValueOf(section->second, "aws_access_key_id");
  credentials.SecretAccessKey = ValueOf(section->second, "aws_secret_access_key");
  // An absent token gives an empty string, which Describe and callers read as no token.
  credentials.SessionToken = ValueOf(section->second, "aws_session_token");
  credentials.Source = "profile '" + profile + "' in " + shown;
}

std::string RegionOf(const CredentialsLookup& lookup, const std::string& profile) {
  // AWS_REGION wins over AWS_DEFAULT_REGION; both unset or empty give an empty string and the
  // config file is tried.
  std::string region = VariableOr(lookup, "AWS_REGION", VariableOr(lookup, "AWS_DEFAULT_REGION"));
  if (!region.empty()) return region;
  const std::optional<ProfileFile> config =
      ReadProfileFile(lookup, VariableOr(lookup, "AWS_CONFIG_FILE", lookup.DefaultConfigFile));
  if (!config) return "";
  // For AWS_PROFILE=dev the section looked for is "profile dev"; for the default profile it is
  // "default".
  const auto section = config->find(profile == "default" ? profile : "profile " + profile);
  return section == config->end() ? "" : ValueOf(section->second, "region");
}

}  // namespace

Credentials LoadCredentials(const CredentialsLookup& lookup) {
  const std::optional<std::string> chosenProfile = lookup.Variable("AWS_PROFILE");
  // AWS_PROFILE set to an empty string counts as not chosen.
  const bool chosen = chosenProfile && !chosenProfile->empty();
  const std::string profile = chosen ? *chosenProfile : "default";

  Credentials credentials;
  const std::string id = VariableOr(lookup, "AWS_ACCESS_KEY_ID");
  const std::string secret = VariableOr(lookup, "AWS_SECRET_ACCESS_KEY");
  // Half a pair in the environment is a mistake, not a reason to fall back on a profile.
  if (id.empty() != secret.empty()) {
    throw plat::Exception(id.empty() ? "AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not"
                                     : "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
  }
  if (!id.empty()) {
    credentials.AccessKeyId = id;
    credentials.SecretAccessKey = secret;
    credentials.SessionToken = VariableOr(lookup, "AWS_SESSION_TOKEN");
    credentials.Source = "the environment";
  } else {
    LoadFromProfile(lookup, profile, chosen, credentials);
  }
  // Runs even when the keys came from the environment, using AWS_PROFILE or "default".
  credentials.Region = RegionOf(lookup, profile);
  return credentials;
}

std::string Credentials::Describe() const {
  constexpr std::size_t kShown = 4;
  std::string masked = AccessKeyId.substr(0, kShown);
  // A 20-character id shows its first 4 characters and 16 '*'; an id of 4 characters or fewer is
  // shown whole.
  if (AccessKeyId.size() > kShown) masked.append(AccessKeyId.size() - kShown, '*');
  return "key id " + masked + " from " + Source + (SessionToken.empty() ? "" : ", with a session token") +
         ", region " + (Region.empty() ? "not set" : Region);
}

}  // namespace korvan::publisher

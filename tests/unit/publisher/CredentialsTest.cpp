// Where the storage keys come from, the file rules, the errors, and that no
// secret ever reaches a text.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/Error.h"
#include "publisher/Credentials.h"
#include "publisher/ProfileFile.h"

namespace korvan::publisher {
namespace {

using Strings = std::map<std::string, std::string>;

const std::string kId = "AKIAIOSFODNN7EXAMPLE";
const std::string kSecret = "wJalrXUtnFEMI/K7MDENG#bPxRfi;CYEXAMPLE=KEY";
const std::string kToken = "FwoGZXIvYXdzEXAMPLETOKEN";
const std::string kCredentialsFile = "/home/u/.aws/credentials";
const std::string kConfigFile = "/home/u/.aws/config";

// A machine with these variables and these files, and nothing else.
struct World {
  Strings variables, files;

  CredentialsLookup Lookup() const {
    return {[this](const std::string& name) -> std::optional<std::string> {
              const auto found = variables.find(name);
              if (found == variables.end()) return std::nullopt;
              return found->second;
            },
            [this](const std::string& path) -> std::optional<std::string> {
              const auto found = files.find(path);
              if (found == files.end()) return std::nullopt;
              return found->second;
            },
            kCredentialsFile, kConfigFile};
  }
  Credentials Load() const { return LoadCredentials(Lookup()); }
};

std::string Profile(const std::string& name, const std::string& id, const std::string& secret) {
  return "[" + name + "]\naws_access_key_id = " + id + "\naws_secret_access_key = " + secret + "\n";
}

TEST(ProfileFile, ReadsAsTheAwsToolsDo) {
  const std::string text =
      "\xEF\xBB\xBF[default]\r\n"
      "aws_access_key_id=AKIA1\r\n"
      "# aws_access_key_id = commented\r\n"
      "; region = commented\r\n"
      "\r\n"
      "aws_secret_access_key   =  a#b;c=d  \r\n"
      "[indented]\n"
      "  a = 1\n"
      "\tb = 2\n"
      "[ profile dev ]\n"
      "Region = upper\n"
      "region = sa-east-1\n"
      "s3 =\n"
      "  region = nested\n"
      "  max_concurrent_requests = 4\n"
      "output = json\n"
      "key without equals\n"
      "[broken\n"
      "ignored = yes\n";
  const ProfileFile expected = {
      {"default", {{"aws_access_key_id", "AKIA1"}, {"aws_secret_access_key", "a#b;c=d"}}},
      {"indented", {{"a", "1"}, {"b", "2"}}},
      {"profile dev",
       {{"Region", "upper"},
        {"region", "sa-east-1"},
        {"s3", "\nregion = nested\nmax_concurrent_requests = 4"},
        {"output", "json"}}},
  };
  EXPECT_EQ(ParseProfileFile(text), expected);
}

TEST(Credentials, EnvironmentKeysComeBeforeAnyProfile) {
  World world;
  world.variables = {
      {"AWS_ACCESS_KEY_ID", kId}, {"AWS_SECRET_ACCESS_KEY", kSecret}, {"AWS_SESSION_TOKEN", kToken}};
  world.files[kCredentialsFile] = Profile("default", "AKIAFROMFILE", "filesecret");
  const Credentials c = world.Load();
  EXPECT_EQ(c.AccessKeyId, kId);
  EXPECT_EQ(c.SecretAccessKey, kSecret);
  EXPECT_EQ(c.SessionToken, kToken);
  EXPECT_EQ(c.Source, "the environment");
}

TEST(Credentials, ProfileIsChosenByAwsProfileInTheFileTheEnvironmentNames) {
  World world;
  const std::string file = Profile("default", "AKIADEFAULT", "s1") + Profile("Dev", kId, kSecret) +
                           "aws_session_token = " + kToken + "\n";
  world.files[kCredentialsFile] = file;
  world.files["/elsewhere/creds"] = Profile("default", "AKIAELSEWHERE", "s2");

  // An empty variable counts as unset.
  world.variables = {{"AWS_ACCESS_KEY_ID", ""}, {"AWS_PROFILE", ""}};
  EXPECT_EQ(world.Load().AccessKeyId, "AKIADEFAULT");
  EXPECT_EQ(world.Load().Source, "profile 'default' in " + kCredentialsFile);

  world.variables = {{"AWS_PROFILE", "Dev"}};
  const Credentials dev = world.Load();
  EXPECT_EQ(dev.AccessKeyId, kId);
  EXPECT_EQ(dev.SecretAccessKey, kSecret);
  EXPECT_EQ(dev.SessionToken, kToken);

  world.variables = {{"AWS_SHARED_CREDENTIALS_FILE", "/elsewhere/creds"}};
  EXPECT_EQ(world.Load().AccessKeyId, "AKIAELSEWHERE");
  EXPECT_EQ(world.Load().SessionToken, "");
}

TEST(Credentials, RegionComesFromTheEnvironmentThenTheProfilesConfig) {
  const std::string config =
      "[default]\nregion = from-default\n"
      "[profile dev]\nregion = from-dev\n"
      "[dev]\nregion = wrong-section\n"
      "[profile none]\noutput = json\n";
  const struct {
    Strings variables;
    bool hasConfig;
    std::string region;
  } kCases[] = {
      {{{"AWS_REGION", "r1"}, {"AWS_DEFAULT_REGION", "r2"}}, true, "r1"},
      {{{"AWS_REGION", ""}, {"AWS_DEFAULT_REGION", "r2"}}, true, "r2"},
      {{}, true, "from-default"},
      {{{"AWS_PROFILE", "dev"}}, true, "from-dev"},
      {{{"AWS_PROFILE", "none"}}, true, ""},
      {{{"AWS_CONFIG_FILE", "/other/config"}}, true, "from-other"},
      {{}, false, ""},
  };
  for (const auto& c : kCases) {
    World world;
    world.variables = c.variables;
    world.variables["AWS_ACCESS_KEY_ID"] = kId;
    world.variables["AWS_SECRET_ACCESS_KEY"] = kSecret;
    if (c.hasConfig) world.files[kConfigFile] = config;
    world.files["/other/config"] = "[default]\nregion = from-other\n";
    EXPECT_EQ(world.Load().Region, c.region) << (c.variables.empty() ? "" : c.variables.begin()->second);
  }
}

TEST(Credentials, ErrorsNameWhatIsMissingAndNoSecret) {
  const std::string noKeys =
      "no storage keys: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or a profile in ";
  const struct {
    Strings variables;
    Strings files;
    std::string message;
  } kCases[] = {
      {{}, {}, noKeys + kCredentialsFile},
      {{{"AWS_SHARED_CREDENTIALS_FILE", "/x/creds"}}, {}, noKeys + "/x/creds"},
      {{{"AWS_ACCESS_KEY_ID", kId}}, {}, "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not"},
      {{{"AWS_SECRET_ACCESS_KEY", kSecret}, {"AWS_SESSION_TOKEN", kToken}},
       {{kCredentialsFile, Profile("default", kId, kSecret)}},
       "AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not"},
      {{{"AWS_PROFILE", "x"}}, {}, "profile 'x' not found: " + kCredentialsFile + " cannot be read"},
      {{{"AWS_PROFILE", "x"}},
       {{kCredentialsFile, Profile("default", kId, kSecret) + Profile("X", kId, kSecret)}},
       "profile 'x' not found in " + kCredentialsFile},
      {{},
       {{kCredentialsFile, Profile("other", kId, kSecret)}},
       "profile 'default' not found in " + kCredentialsFile},
      {{{"AWS_PROFILE", "x"}},
       {{kCredentialsFile, "[x]\naws_access_key_id = " + kId + "\naws_session_token = " + kToken + "\n"}},
       "profile 'x' in " + kCredentialsFile + " has no aws_secret_access_key"},
      {{},
       {{kCredentialsFile, "[default]\naws_access_key_id =\naws_secret_access_key = " + kSecret + "\n"}},
       "profile 'default' in " + kCredentialsFile + " has no aws_access_key_id"},
      // Keys keep their case: these are not the ones looked for.
      {{},
       {{kCredentialsFile, "[default]\nAWS_ACCESS_KEY_ID = " + kId + "\nAWS_SECRET_ACCESS_KEY = " + kSecret}},
       "profile 'default' in " + kCredentialsFile + " has no aws_access_key_id"},
  };
  for (const auto& c : kCases) {
    World world;
    world.variables = c.variables;
    world.files = c.files;
    try {
      world.Load();
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const plat::Exception& e) {
      const std::string text = e.what();
      EXPECT_EQ(text, c.message);
      EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
      EXPECT_EQ(text.find(kToken), std::string::npos) << text;
    }
  }
}

TEST(Credentials, DescribeShowsFourCharactersOfTheKeyIdAndNoSecret) {
  World world;
  world.variables = {{"AWS_PROFILE", "dev"}, {"AWS_REGION", "sa-east-1"}};
  world.files[kCredentialsFile] = Profile("dev", kId, kSecret) + "aws_session_token = " + kToken + "\n";
  EXPECT_EQ(world.Load().Describe(), "key id AKIA**************** from profile 'dev' in " + kCredentialsFile +
                                         ", with a session token, region sa-east-1");

  world.variables = {{"AWS_ACCESS_KEY_ID", "AKI"}, {"AWS_SECRET_ACCESS_KEY", kSecret}};
  EXPECT_EQ(world.Load().Describe(), "key id AKI from the environment, region not set");
}

}  // namespace
}  // namespace korvan::publisher

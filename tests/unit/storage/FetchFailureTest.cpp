// Which failed fetches leave their row for a later run.
#include <gtest/gtest.h>

#include <string>

#include "launcher/storage/FetchFailure.h"

using korvan::storage::ErrorCode;
using korvan::storage::WorthRetrying;

namespace {
std::string Document(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code +
         "</Code><Message>m</Message><RequestId>1</RequestId></Error>";
}
}  // namespace

TEST(FetchFailure, OnlyAnswersAboutTheObjectPassTheRowOver) {
  struct Case {
    int status;
    std::string body;
    bool retry;
  } cases[] = {
      // The object itself: gone, or not ours to read.
      {404, Document("NoSuchKey"), false},
      {403, Document("AccessDenied"), false},
      {404, "", false},
      {400, Document("InvalidRequest"), false},
      // The service, or the request as a whole.
      {500, Document("InternalError"), true},
      {503, Document("SlowDown"), true},
      {502, "<html>Bad Gateway</html>", true},
      {408, "", true},
      {429, "", true},
      {403, Document("RequestTimeTooSkewed"), true},
      {403, Document("SignatureDoesNotMatch"), true},
      {403, Document("InvalidAccessKeyId"), true},
      {400, Document("AuthorizationHeaderMalformed"), true},
      {404, Document("NoSuchBucket"), true},
      // Where the bucket answers, or how long the service waited on us.
      {301, Document("PermanentRedirect"), true},
      {307, Document("TemporaryRedirect"), true},
      {301, "", true},
      {400, Document("RequestTimeout"), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WorthRetrying(c.status, c.body), c.retry) << c.status << " " << c.body;
}

TEST(FetchFailure, ErrorCodeOfADocument) {
  EXPECT_EQ(ErrorCode(Document("NoSuchKey")), "NoSuchKey");
  EXPECT_EQ(ErrorCode("<Error><Code>Cut"), "");
  EXPECT_EQ(ErrorCode("no document"), "");
}

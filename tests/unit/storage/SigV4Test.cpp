// The signer step by step against AWS's published examples, and the two key
// encodings (URL and canonical URI) against each other.
#include <gtest/gtest.h>

#include <chrono>

#include "launcher/storage/GetObject.h"
#include "launcher/storage/KeyEncoding.h"
#include "launcher/storage/SigV4.h"
#include "platform/Crypto.h"

namespace {

using namespace korvan::storage;
using namespace std::chrono;

sys_seconds At(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days(year{y} / month{m} / day{d}) + hours{hh} + minutes{mm} + seconds{ss};
}

// S3 API reference, "GET Object" example of the Authorization header.
TEST(SigV4, S3GetObjectExampleStepByStep) {
  const std::string amzDate = sigv4::AmzDate(At(2013, 5, 24, 0, 0, 0));
  ASSERT_EQ(amzDate, "20130524T000000Z");
  const sigv4::HeaderList headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                                     {"x-amz-date", amzDate},
                                     {"Range", "bytes=0-9"},
                                     {"x-amz-content-sha256", std::string(sigv4::kEmptyPayloadHash)}};
  const std::string canonical =
      sigv4::CanonicalRequest("GET", sigv4::CanonicalUri("test.txt"), "", headers, sigv4::kEmptyPayloadHash);
  EXPECT_EQ(canonical,
            "GET\n/test.txt\n\n"
            "host:examplebucket.s3.amazonaws.com\n"
            "range:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\n"
            "host;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(plat::crypto::ToHex(plat::crypto::Sha256(canonical)),
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");

  const std::string scope = sigv4::CredentialScope("20130524", "us-east-1", "s3");
  EXPECT_EQ(scope, "20130524/us-east-1/s3/aws4_request");
  const std::string toSign = sigv4::StringToSign(amzDate, scope, canonical);
  EXPECT_EQ(toSign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  const std::string key =
      sigv4::SigningKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "20130524", "us-east-1", "s3");
  const std::string signature = sigv4::Signature(key, toSign);
  EXPECT_EQ(signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(
      sigv4::AuthorizationHeader("AKIAIOSFODNN7EXAMPLE", scope, sigv4::SignedHeaders(headers), signature),
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
      "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
      "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

// The generic SigV4 suite's "get-vanilla" (secret with "+", service "service").
TEST(SigV4, GetVanilla) {
  const std::string amzDate = sigv4::AmzDate(At(2015, 8, 30, 12, 36, 0));
  ASSERT_EQ(amzDate, "20150830T123600Z");
  const sigv4::HeaderList headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", amzDate}};
  const std::string canonical =
      sigv4::CanonicalRequest("GET", sigv4::CanonicalUri(""), "", headers, sigv4::kEmptyPayloadHash);
  EXPECT_EQ(canonical,
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(plat::crypto::ToHex(plat::crypto::Sha256(canonical)),
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  const std::string scope = sigv4::CredentialScope("20150830", "us-east-1", "service");
  const std::string signature = sigv4::Signature(
      sigv4::SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830", "us-east-1", "service"),
      sigv4::StringToSign(amzDate, scope, canonical));
  EXPECT_EQ(signature, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(SigV4, HeaderValuesAreTrimmedAndFolded) {
  const std::string canonical = sigv4::CanonicalRequest(
      "GET", "/", "", {{"X-B", "  a   b  "}, {"x-a", "\tc"}}, sigv4::kEmptyPayloadHash);
  EXPECT_NE(canonical.find("\nx-a:c\nx-b:a b\n\nx-a;x-b\n"), std::string::npos) << canonical;
}

TEST(SigV4, AmzDateIsUtcAtTheSecond) {
  EXPECT_EQ(sigv4::AmzDate(At(2020, 5, 12, 13, 45, 12) + milliseconds(999)), "20200512T134512Z");
  EXPECT_EQ(sigv4::AmzDate(At(1999, 12, 31, 23, 59, 59)), "19991231T235959Z");
}

// The S3 API reference's signed examples, whole: the GET with a range, the
// PUT with its own headers, and two bucket GETs whose query strings are the
// point ("?lifecycle" has no value, "?max-keys=2&prefix=J" needs sorting).
TEST(SigV4, SignRequestMatchesTheS3Examples) {
  const sigv4::Credentials credentials{
      "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", {}};
  struct Case {
    std::string method, key;
    sigv4::QueryList query;
    sigv4::HeaderList headers;
    std::string payloadHash, canonicalQuery, signedHeaders, signature;
  } cases[] = {
      {"GET",
       "test.txt",
       {},
       {{"Range", "bytes=0-9"}},
       std::string(sigv4::kEmptyPayloadHash),
       "",
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT",
       "test$file.text",
       {},
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
       "",
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET",
       "",
       {{"lifecycle", ""}},
       {},
       std::string(sigv4::kEmptyPayloadHash),
       "lifecycle=",
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET",
       "",
       {{"prefix", "J"}, {"max-keys", "2"}},
       {},
       std::string(sigv4::kEmptyPayloadHash),
       "max-keys=2&prefix=J",
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " /" + c.key + "?" + c.canonicalQuery);
    EXPECT_EQ(sigv4::CanonicalQuery(c.query), c.canonicalQuery);
    sigv4::RequestToSign request;
    request.Method = c.method;
    request.Host = "examplebucket.s3.amazonaws.com";
    request.Key = c.key;
    request.Query = c.query;
    request.Headers = c.headers;
    request.PayloadHash = c.payloadHash;
    request.Region = "us-east-1";
    request.Time = At(2013, 5, 24, 0, 0, 0);
    sigv4::HeaderList expected = {
        {"x-amz-date", "20130524T000000Z"},
        {"x-amz-content-sha256", c.payloadHash},
        {"Authorization",
         "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
         "SignedHeaders=" +
             c.signedHeaders + ", Signature=" + c.signature}};
    expected.insert(expected.end(), c.headers.begin(), c.headers.end());
    EXPECT_EQ(sigv4::SignRequest(request, credentials), expected);
  }
}

TEST(SigV4, CanonicalQueryEncodesAndSorts) {
  struct Case {
    sigv4::QueryList query;
    std::string canonical;
  } cases[] = {
      {{}, ""},
      {{{"uploads", ""}}, "uploads="},
      {{{"uploadId", "VXBs+eg=="}, {"partNumber", "1"}}, "partNumber=1&uploadId=VXBs%2Beg%3D%3D"},
      {{{"prefix", "Pacotes/Relat\xC3\xB3rio 1"}, {"list-type", "2"}},
       "list-type=2&prefix=Pacotes%2FRelat%C3%B3rio%201"},
      // A repeated name sorts by value; the sort sees the encoded bytes.
      {{{"a", "z"}, {"a", "b"}, {"a", ""}}, "a=&a=b&a=z"},
      {{{"b", "1"}, {"B", "1"}, {"a~", "1"}, {"a*", "1"}}, "B=1&a%2A=1&a~=1&b=1"},
      {{{"k", "-_.~!'()*&=;:@$,?#[] %"}}, "k=-_.~%21%27%28%29%2A%26%3D%3B%3A%40%24%2C%3F%23%5B%5D%20%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(sigv4::CanonicalQuery(c.query), c.canonical);
}

// The launcher's GET, signed as the fetch signs it, gives the very headers
// and signatures the fetch sent before it used the shared signer (fixture
// taken from that earlier code for these inputs).
TEST(SigV4, FetchGetIsSignedAsBefore) {
  const sigv4::Credentials credentials{
      "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", {}};
  const std::string date = "20261213T091500Z", empty(sigv4::kEmptyPayloadHash);
  const std::string credential =
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20261213/sa-east-1/s3/aws4_request, SignedHeaders=";
  for (bool ranged : {false, true}) {
    SCOPED_TRACE(ranged ? "ranged" : "whole");
    sigv4::RequestToSign request;
    request.Method = "GET";
    request.Host = "zeridizer.s3.sa-east-1.amazonaws.com";
    request.Key = "Pacotes/Relat\xC3\xB3rio 1.zip";
    request.Region = "sa-east-1";
    request.Time = At(2026, 12, 13, 9, 15, 0) + milliseconds(250);
    request.Headers = {{"x-amz-checksum-mode", "ENABLED"}};
    if (ranged) {
      request.Headers.push_back({"Range", "bytes=1048576-"});
      request.Headers.push_back({"If-Match", "\"9b2cf535f27731c974343645a3985328\""});
    }
    sigv4::HeaderList expected = {
        {"x-amz-date", date},
        {"x-amz-content-sha256", empty},
        {"Authorization", credential +
                              "host;x-amz-checksum-mode;x-amz-content-sha256;x-amz-date, "
                              "Signature=608209fab91a1d48a3ad4681cd9037d6715a32c8e2f9496279606c5a4b8c0e11"},
        {"x-amz-checksum-mode", "ENABLED"},
    };
    if (ranged) {
      expected[2].second = credential +
                           "host;if-match;range;x-amz-checksum-mode;x-amz-content-sha256;x-amz-date, "
                           "Signature=602a44acc7512e603560e52217c2e844f03fde5172cee66e3791092cded9c936";
      expected.push_back({"Range", "bytes=1048576-"});
      expected.push_back({"If-Match", "\"9b2cf535f27731c974343645a3985328\""});
    }
    EXPECT_EQ(sigv4::SignRequest(request, credentials), expected);
  }
}

// A multipart part upload with temporary credentials, a query string and
// untidy header values, against botocore 1.43.11. The expected headers came
// from this script, run once by hand with Debian's python3-botocore:
//
//   import datetime
//   from unittest import mock
//   from botocore.auth import S3SigV4Auth
//   from botocore.awsrequest import AWSRequest
//   from botocore.credentials import Credentials
//   creds = Credentials("ASIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
//                       "IQoJb3JpZ2luX2VjEXAMPLE/token+=")
//   req = AWSRequest(method="PUT",
//       url="https://zeridizer.s3.sa-east-1.amazonaws.com/Pacotes/Relat%C3%B3rio%201.zip"
//           "?partNumber=1&uploadId=VXBsb2FkIElE%2Beg%3D%3D",
//       data=b"Korvan part one",
//       headers={"Content-MD5": "  aGVsbG8=  ", "x-amz-meta-owner": "a   b"})
//   at = datetime.datetime(2026, 12, 13, 9, 15, 0, tzinfo=datetime.timezone.utc)
//   with mock.patch("botocore.auth.get_current_datetime", return_value=at):
//       S3SigV4Auth(creds, "s3", "sa-east-1").add_auth(req)
//   for name, value in req.headers.items(): print(name, "=", value)
TEST(SigV4, SignedPutWithSessionTokenMatchesBotocore) {
  const std::string body = "Korvan part one";
  sigv4::RequestToSign request;
  request.Method = "PUT";
  request.Host = "zeridizer.s3.sa-east-1.amazonaws.com";
  request.Key = "Pacotes/Relat\xC3\xB3rio 1.zip";
  request.Query = {{"uploadId", "VXBsb2FkIElE+eg=="}, {"partNumber", "1"}};
  request.Headers = {{"Content-MD5", "  aGVsbG8=  "}, {"x-amz-meta-owner", "a   b"}};
  request.PayloadHash = plat::crypto::ToHex(plat::crypto::Sha256(body));
  request.Region = "sa-east-1";
  request.Time = At(2026, 12, 13, 9, 15, 0);
  const sigv4::Credentials credentials{"ASIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                       "IQoJb3JpZ2luX2VjEXAMPLE/token+="};
  const sigv4::HeaderList expected = {
      {"x-amz-date", "20261213T091500Z"},
      {"x-amz-content-sha256", "0a288467b1ce51e01eb70ecbfd2844ce5fd4187a8bce3f8a2f5cd8c2cd5a8a74"},
      {"x-amz-security-token", "IQoJb3JpZ2luX2VjEXAMPLE/token+="},
      {"Authorization",
       "AWS4-HMAC-SHA256 Credential=ASIAIOSFODNN7EXAMPLE/20261213/sa-east-1/s3/aws4_request, "
       "SignedHeaders=content-md5;host;x-amz-content-sha256;x-amz-date;x-amz-meta-owner;x-amz-security-token,"
       " "
       "Signature=a3affcf6a989545d81ab6ce891f1e78672901c99b7ff7eabb2daf2fd2414fca0"},
      {"Content-MD5", "  aGVsbG8=  "},
      {"x-amz-meta-owner", "a   b"},
  };
  EXPECT_EQ(sigv4::SignRequest(request, credentials), expected);
}

struct KeyCase {
  std::string key, url, canonical;
};

TEST(KeyEncoding, UrlAndCanonicalUriOfAwkwardKeys) {
  const KeyCase cases[] = {
      {"", "", "/"},
      {"Pacote.zip", "Pacote.zip", "/Pacote.zip"},
      {"a b.txt", "a%20b.txt", "/a%20b.txt"},
      {"a#b", "a%23b", "/a%23b"},
      {"a+b", "a%2Bb", "/a%2Bb"},
      {"q?x=1", "q%3Fx=1", "/q%3Fx%3D1"},
      {"50%.txt", "50%25.txt", "/50%25.txt"},
      {"%41", "%2541", "/%2541"},
      {"Relat\xC3\xB3rio \xC3\xA7\xC3\xA3o", "Relat%C3%B3rio%20%C3%A7%C3%A3o",
       "/Relat%C3%B3rio%20%C3%A7%C3%A3o"},
      {"dir/sub/x.dll", "dir/sub/x.dll", "/dir/sub/x.dll"},
      {"~a_b-c.d", "~a_b-c.d", "/~a_b-c.d"},
      {"!$&'()*,;=:@[]", "!$&'()*,;=:@[]", "/%21%24%26%27%28%29%2A%2C%3B%3D%3A%40%5B%5D"},
      {std::string("t\x01\x7F", 3), "t%01%7F", "/t%01%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeKeyForUrl(c.key), c.url) << c.key;
    EXPECT_EQ(sigv4::CanonicalUri(c.key), c.canonical) << c.key;
  }
}

// Whatever byte a key holds, the server must read back that same key from the
// path we send: percent-decoding the path gives the key, and nothing in it
// could start a query or fragment or be taken for a blank.
TEST(KeyEncoding, EveryByteSurvivesTheServersDecoding) {
  std::string key;
  for (int b = 0; b < 256; ++b) key += static_cast<char>(b);
  const std::string url = EncodeKeyForUrl(key);
  std::string decoded;
  for (std::size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    ASSERT_GT(c, ' ');
    ASSERT_LT(c, 0x7F);
    ASSERT_TRUE(c != '?' && c != '#' && c != '+') << url;
    if (c == '%') {
      ASSERT_LE(i + 2, url.size() - 1);
      decoded += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += static_cast<char>(c);
    }
  }
  EXPECT_EQ(decoded, key);
}

TEST(GetObject, RequestHostAndRegion) {
  AmazonConnectionInfo info = CompiledInConnectionInfo();
  EXPECT_EQ(info.AccountName.size(), 20u);
  EXPECT_EQ(info.AccountKey.size(), 40u);
  EXPECT_EQ(RequestHost(info, "zeridizer"), "zeridizer.s3.sa-east-1.amazonaws.com");
  EXPECT_EQ(SigningRegion(info), "sa-east-1");
  // The configured endpoint matters only for the service's default region.
  info.StorageEndpoint = "elsewhere.example";
  EXPECT_EQ(RequestHost(info, "zeridizer"), "zeridizer.s3.sa-east-1.amazonaws.com");
  info.UseDefaultEndpoints = true;
  EXPECT_EQ(RequestHost(info, "zeridizer"), "zeridizer.elsewhere.example");
  EXPECT_EQ(SigningRegion(info), "us-east-1");
}

TEST(GetObject, EmptyBucketSendsNothing) {
  int clockReads = 0;
  FetchOptions options;
  options.Clock = [&] {
    ++clockReads;
    return std::chrono::system_clock::now();
  };
  CloudResponse response;
  bool wrote = false;
  EXPECT_FALSE(GetObject(
      CompiledInConnectionInfo(), "", "Pacote.zip", [&](const char*, std::size_t) { wrote = true; }, response,
      options));
  EXPECT_EQ(clockReads, 0);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(response.StatusCode, 0);
}

}  // namespace

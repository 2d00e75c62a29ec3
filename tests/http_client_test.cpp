// The HTTP client against a real local HTTPS server.
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/connect_proxy.h"
#include "tests/support/https_server.h"
#include "tests/support/sample_data.h"
#include "tests/support/scoped_env.h"

namespace mirelo::testing {
namespace {

// A limit no body of these tests comes near.
constexpr std::size_t kAnyBody = std::size_t{1} << 30;

using namespace std::chrono_literals;

// Every coding the client announces, with a name for paths and messages.
const std::vector<std::pair<ContentCoding, std::string>> kCodings = {
    {ContentCoding::gzip, "gzip"},       {ContentCoding::x_gzip, "x-gzip"}, {ContentCoding::deflate, "deflate"},
    {ContentCoding::raw_deflate, "raw"}, {ContentCoding::zstd, "zstd"},
};

// Collects what HttpClient::get hands to its two callbacks, in order: each status the response
// callback saw, each body piece as a copy, and whether a piece came while no status had been
// recorded yet; body() joins the pieces back into the whole body.
struct Received {
  std::vector<long> statuses;
  std::vector<std::string> pieces;
  bool piece_before_status = false;

  std::string body() const {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Proxy variables from the environment running the tests are cleared first, so requests to the
  // local server go straight to it; tests that need a proxy set one themselves through env or
  // their own ScopedEnv.
  HttpClientTest() { env.clear_proxies(); }

  // Each call builds a new client that trusts only the test server's CA file, with the time-out in
  // seconds; tests about a kept connection hold one client instead of calling this again.
  HttpClient client(long timeout_seconds = 10) { return HttpClient(HttpOptions{HttpsServer::ca_file(), timeout_seconds}); }

  // Runs one streamed GET and records it; any exception from get reaches the caller unchanged.
  Received stream(const std::string& url, long timeout_seconds = 10) {
    Received received;
    client(timeout_seconds)
        .get(
            url, [&](long status) { received.statuses.push_back(status); },
            [&](std::string_view piece) {
              // A piece arriving before any status breaks the rule that the status comes first;
              // tests expect this flag to stay false.
              if (received.statuses.empty()) received.piece_before_status = true;
              received.pieces.emplace_back(piece);
            });
    return received;
  }

  // The text of the error that `url` ends with, or "" when it succeeds.
  std::string error_of(const std::string& url, long timeout_seconds = 10) {
    // Only HttpError is turned into text; any other exception still propagates out of error_of.
    try {
      stream(url, timeout_seconds);
    } catch (const HttpError& e) {
      return e.what();
    }
    return "";
  }

  // Members are built in this order and destroyed in reverse, so the server goes down before the
  // environment is touched again.
  ScopedEnv env;
  HttpsServer server;
};

// The reason text comes from the status code, not the served body: "oops" never appears, and the
// unusual 599 is reported as an Internal Server Error.
TEST_F(HttpClientTest, FinalStatusComesOnceBeforeThePiecesAndErrorsNameStatusReasonAndAddress) {
  server.serve_bytes("/ok", "full file");
  server.serve_status("/empty", 204);
  server.serve_status("/missing", 404, "not here");
  server.serve_status("/broken", 500, "oops");
  server.serve_status("/odd", 599, "oops");

  Received ok = stream(server.url("/ok"));
  EXPECT_EQ(ok.statuses, std::vector<long>{200});
  EXPECT_EQ(ok.body(), "full file");
  EXPECT_FALSE(ok.piece_before_status);

  Received empty = stream(server.url("/empty"));
  EXPECT_EQ(empty.statuses, std::vector<long>{204});
  EXPECT_TRUE(empty.pieces.empty());

  struct Case {
    std::string path;
    long status;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"/missing", 404, "404 Client Error: Not Found for url: " + server.url("/missing")},
           {"/broken", 500, "500 Server Error: Internal Server Error for url: " + server.url("/broken")},
           {"/odd", 599, "599 Server Error: Internal Server Error for url: " + server.url("/odd")},
       }) {
    // An error status must reach neither callback, so both flags are expected to stay false.
    bool response_seen = false;
    bool piece_seen = false;
    try {
      client().get(
          server.url(c.path), [&](long) { response_seen = true; }, [&](std::string_view) { piece_seen = true; });
      // Reaching this line means get returned normally for a status that should have thrown.
      ADD_FAILURE() << c.path << ": no error";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_FALSE(response_seen) << c.path;
    EXPECT_FALSE(piece_seen) << c.path;
  }
  // The whole-body form fails alike.
  EXPECT_THROW(client().get_body(server.url("/missing"), kAnyBody), HttpStatusError);
  EXPECT_EQ(client().get_body(server.url("/ok"), kAnyBody), "full file");
}

// The chain of 30 redirects is followed, but a chain of 31 fails; the redirect to the ftp scheme
// also fails.
TEST_F(HttpClientTest, RedirectsAreFollowedUpToThirty) {
  server.serve_bytes("/target", "arrived");
  server.serve_status("/gone", 404);
  server.serve_redirect_chain("/thirty", 30, server.url("/target"));
  server.serve_redirect_chain("/thirty-one", 31, server.url("/target"));
  server.serve_redirect_chain("/to-gone", 2, server.url("/gone"));
  server.serve_redirect_chain("/to-ftp", 1, "ftp://127.0.0.1/file");

  Received thirty = stream(server.url("/thirty"));
  EXPECT_EQ(thirty.statuses, std::vector<long>{200});
  EXPECT_EQ(thirty.body(), "arrived");
  // Thirty redirect responses plus the target make 31 requests.
  EXPECT_EQ(server.requests().size(), 31u);

  // Cleared so that the count below covers only the 31-hop chain.
  server.clear_requests();
  // Thirty-one redirect responses are fetched and the last one is refused, with an error that
  // mentions redirects.
  const std::string too_many = error_of(server.url("/thirty-one"));
  EXPECT_NE(too_many.find("redirect"), std::string::npos) << too_many;
  EXPECT_EQ(server.requests().size(), 31u);  // the target is never asked for

  // The status error names the final address, not the first.
  EXPECT_EQ(error_of(server.url("/to-gone")), "404 Client Error: Not Found for url: " + server.url("/gone"));
  // Only that some error text is produced is checked, not its wording.
  EXPECT_FALSE(error_of(server.url("/to-ftp")).empty());
}

// Each coding serves 300 KiB of text, read both streamed and whole; the Accept-Encoding header
// carries the same three names whichever coding was served.
TEST_F(HttpClientTest, ContentCodingsAreAnnouncedAndDecoded) {
  const std::string text = sample_text(300 * 1024);
  for (const auto& [coding, name] : kCodings) {
    server.serve_encoded("/" + name, text, coding);
    Received received = stream(server.url("/" + name));
    // Comparing with == inside EXPECT_TRUE means a failure prints no 300 KiB strings.
    EXPECT_TRUE(received.body() == text) << name;
    for (const auto& piece : received.pieces) {
      EXPECT_FALSE(piece.empty()) << name;
      // Decoded output is also cut into pieces no larger than the piece size.
      EXPECT_LE(piece.size(), kHttpPieceSize) << name;
    }
    EXPECT_EQ(client().get_body(server.url("/" + name), kAnyBody), text) << name;
    EXPECT_EQ(server.requests().back().header("Accept-Encoding"), "gzip, deflate, zstd");
  }
}

// A compressed body cut part way, with a Content-Length that matches what
// was sent, so that the HTTP framing is complete: the decoded bytes that
// came are handed over, and the transfer fails naming the coding and the
// address.
TEST_F(HttpClientTest, ACompressedBodyCutShortFailsNamingItsCodingAndAddress) {
  const std::string text = sample_text(300 * 1024);
  for (const auto& [coding, name] : kCodings) {
    // The compressed stream is cut to its first half; the server's Content-Length counts only
    // those bytes, so only the decoder can tell the body is short.
    const std::string body = compress(text, coding);
    const std::string path = "/" + name + "/half";
    server.serve_with_codings(path, body.substr(0, body.size() / 2), {coding_name(coding)});
    const std::string expected =
        "the " + coding_name(coding) + " body ends before its compressed stream does for url: " + server.url(path);

    Received received;
    try {
      client().get(
          server.url(path), [&](long status) { received.statuses.push_back(status); },
          [&](std::string_view piece) { received.pieces.emplace_back(piece); });
      ADD_FAILURE() << name << ": streamed, no error";
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    // The status arrived once, and the decoded bytes handed over are a non-empty proper prefix of
    // the original text.
    EXPECT_EQ(received.statuses, std::vector<long>{200}) << name;
    EXPECT_GT(received.body().size(), 0u) << name;
    EXPECT_LT(received.body().size(), text.size()) << name;
    EXPECT_TRUE(text.starts_with(received.body())) << name;

    // The whole-body form fails with the same text.
    try {
      client().get_body(server.url(path), kAnyBody);
      ADD_FAILURE() << name << ": whole, no error";
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

// The codings are those of the response delivered: listed in one header or
// several, undone last first; a redirect's own coding does not carry over.
TEST_F(HttpClientTest, TheDeliveredResponsesCodingsAreUndoneLastFirst) {
  const std::string text = sample_text(200 * 1024);
  const std::string zstd = zstd_compress(text);
  // Two zstd frames back to back decode to both texts joined.
  server.serve_with_codings("/frames", zstd + zstd_compress("and one more frame"), {"zstd"});
  // The data is gzip over zstd, listed as zstd then gzip, so the client undoes gzip first and zstd
  // second; /two-lines lists the same codings in two header lines.
  server.serve_with_codings("/one-line", gzip_compress(zstd), {"zstd, gzip"});
  server.serve_with_codings("/two-lines", gzip_compress(zstd), {"zstd", "gzip"});
  // A deflate header over a bare deflate stream with no zlib wrapper still decodes.
  server.serve_with_codings("/raw", raw_deflate_compress(text), {"deflate"});
  server.serve_bytes("/plain", "plain bytes");
  // The redirect carries its own gzip body and header, but only the plain target's bytes and
  // codings count.
  server.route("/moved", [this](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server.url("/plain"));
    response.set_header("Content-Encoding", "gzip");
    response.set_content(gzip_compress("the redirect's own body"), "text/plain");
  });
  // A 204 that names gzip has no body to decode and gives an empty body without error.
  server.route("/no-content", [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
    response.set_header("Content-Encoding", "gzip");
  });
  server.serve_with_codings("/empty", "", {"zstd"});
  // The coding name "none" leaves the bytes as they are.
  server.serve_with_codings("/none", "as it is", {"none"});
  // With no Content-Length the body ends when the connection closes; the gzip stream inside is
  // complete, so this succeeds.
  server.serve_until_close("/until-close", gzip_compress(text), {"gzip"});

  struct Case {
    std::string path;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"/frames", text + "and one more frame"},
                                         {"/one-line", text},
                                         {"/two-lines", text},
                                         {"/raw", text},
                                         {"/moved", "plain bytes"},
                                         {"/no-content", ""},
                                         {"/empty", ""},
                                         {"/none", "as it is"},
                                         {"/until-close", text}}) {
    EXPECT_TRUE(stream(server.url(c.path)).body() == c.body) << c.path;
    EXPECT_TRUE(client().get_body(server.url(c.path), kAnyBody) == c.body) << c.path;
  }
}

// No compressed stream is empty: a compressed body of no bytes is complete
// only where the response says so (Content-Length: 0 or a 204, above), not
// where the connection closed before its first byte.
TEST_F(HttpClientTest, ACompressedBodyThatEndsBeforeItsFirstByteFails) {
  // For "zstd, deflate" the last listed coding, deflate, is undone first, so it is the one the
  // error names.
  for (const std::string coding : {"gzip", "zstd", "zstd, deflate"}) {
    const std::string path = "/closed/" + std::to_string(coding.size());
    server.serve_until_close(path, "", {coding});
    const std::string outer = coding == "zstd, deflate" ? "deflate" : coding;
    const std::string expected =
        "the " + outer + " body ends before its compressed stream does for url: " + server.url(path);
    EXPECT_EQ(error_of(server.url(path)), expected);
    try {
      client().get_body(server.url(path), kAnyBody);
      ADD_FAILURE() << coding << ": no error";
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

// What a host sends cannot claim memory without bound: a zstd frame may ask
// for a window of 8 MiB at most, and a whole body has the limit it is given,
// counted in decoded bytes.
TEST_F(HttpClientTest, WhatAHostSendsCannotClaimMemoryWithoutBound) {
  // A zstd frame asking for a 128 MiB window, with no content size.
  const std::string big_window("\x28\xB5\x2F\xFD\x00\x88\x09\x00\x00\x41", 10);
  // The window request is refused with its own message, naming the 8 MiB limit and the address.
  server.serve_with_codings("/window", big_window, {"zstd"});
  EXPECT_EQ(error_of(server.url("/window")),
            "the zstd body asks for a window larger than 8 MiB, the most HTTP allows for url: " +
                server.url("/window"));

  // Five thousand zero bytes compress to far fewer with gzip, yet the limit counts decoded bytes:
  // 5000 passes at a limit of 5000 and fails at 4999, the same as the plain body.
  const std::string zeros(5000, '\0');
  server.serve_encoded("/packed", zeros, ContentCoding::gzip);
  server.serve_bytes("/plain", zeros);
  for (const std::string path : {"/packed", "/plain"}) {
    EXPECT_EQ(client().get_body(server.url(path), 5000), zeros) << path;
    try {
      client().get_body(server.url(path), 4999);
      ADD_FAILURE() << path << ": no error";
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()), "the body is larger than 4999 bytes for url: " + server.url(path));
    }
  }
  // Streamed bodies have no such limit.
  EXPECT_EQ(stream(server.url("/packed")).body(), zeros);
}

// A coding the client did not announce is refused, with the address.
TEST_F(HttpClientTest, ACodingNotAnnouncedFails) {
  // Each of these codings is refused with a message listing the three understood codings and the
  // address.
  for (const std::string coding : {"br", "compress", "x-unknown"}) {
    server.serve_with_codings("/" + coding, "bytes in some coding", {coding});
    EXPECT_EQ(error_of(server.url("/" + coding)),
              "Unrecognized content encoding type " + coding +
                  ". The client understands deflate, gzip, zstd content encodings. for url: " +
                  server.url("/" + coding));
  }
}

// A body of 1,000,007 bytes is served plain and in 50,000-byte chunks, and its first 10,000 bytes
// in 3-byte chunks; the piece size holds whatever chunk sizes the server uses.
TEST_F(HttpClientTest, BodiesArriveInNonEmptyPiecesOfAtMost8192Bytes) {
  const std::string bytes = sample_bytes(1000 * 1000 + 7);
  server.serve_bytes("/plain", bytes);
  server.serve_chunked("/chunked", bytes, 50 * 1000);
  server.serve_chunked("/small-chunks", bytes.substr(0, 10000), 3);
  for (const std::string path : {"/plain", "/chunked", "/small-chunks"}) {
    Received received = stream(server.url(path));
    EXPECT_EQ(received.body(), path == "/small-chunks" ? bytes.substr(0, 10000) : bytes) << path;
    for (const auto& piece : received.pieces) {
      // ASSERT ends the test at the first bad piece instead of reporting the same fault for
      // hundreds of pieces.
      ASSERT_FALSE(piece.empty()) << path;
      ASSERT_LE(piece.size(), kHttpPieceSize) << path;
    }
  }
}

TEST_F(HttpClientTest, NamesReachTheServerExactlyAsWritten) {
  struct Case {
    std::string name;
    std::string target;
  };
  // Names go out percent-encoded byte by byte: space becomes %20, # becomes %23, % becomes %25,
  // and each UTF-8 byte is escaped, so an existing %20 is sent as %2520 rather than read as an
  // escape.
  const std::vector<Case> cases = {
      {"/varenta-pro/Aurelia Concert Grand Close.nkx", "/varenta-pro/Aurelia%20Concert%20Grand%20Close.nkx"},
      {"/varenta-pro/Piano #2.nkx", "/varenta-pro/Piano%20%232.nkx"},
      {"/varenta-pro/100% Felt.nkx", "/varenta-pro/100%25%20Felt.nkx"},
      {"/varenta-pro/Flügel Señor.nkx", "/varenta-pro/Fl%C3%BCgel%20Se%C3%B1or.nkx"},
      {"/varenta-pro/already%20encoded.nkx", "/varenta-pro/already%2520encoded.nkx"},
  };
  for (const Case& c : cases) {
    server.serve_bytes(c.name, "bytes of " + c.name);
    EXPECT_EQ(client().get_body(server.url(c.name), kAnyBody), "bytes of " + c.name);
    EXPECT_EQ(server.requests().back().target, c.target);
    // The server decodes the target back to exactly the name as written.
    EXPECT_EQ(server.requests().back().path, c.name);
  }
}

TEST_F(HttpClientTest, ABodyCutShortIsAnErrorAfterThePiecesThatCame) {
  const std::string bytes = sample_bytes(20000);
  // Content-Length promises 50,000 bytes while 20,000 are sent; /endless is chunked with no final
  // chunk.
  server.serve_cut_short("/short", bytes, 50000);
  server.serve_unterminated_chunked("/endless", bytes);
  for (const std::string path : {"/short", "/endless"}) {
    Received received;
    try {
      client().get(
          server.url(path), [&](long status) { received.statuses.push_back(status); },
          [&](std::string_view piece) { received.pieces.emplace_back(piece); });
      ADD_FAILURE() << path << ": no error";
    } catch (const HttpStatusError&) {
      ADD_FAILURE() << path << ": not a status error";
    } catch (const HttpError& e) {
      EXPECT_NE(std::string(e.what()).find(server.url(path)), std::string::npos) << e.what();
    }
    EXPECT_EQ(received.statuses, std::vector<long>{200}) << path;
    // All 20,000 bytes that did arrive are handed over before the error.
    EXPECT_EQ(received.body(), bytes) << path;
  }
}

TEST_F(HttpClientTest, TheTimeOutBoundsEachWaitForDataNotTheWholeTransfer) {
  server.serve_stalled("/stalled", "first bytes", 1000);
  server.serve_silence("/silent");
  // With a 1 s time-out the whole trickle takes longer than that, but no single wait for data
  // does, so it completes.
  server.serve_trickle("/trickle", sample_bytes(4000), 500, 350ms);  // about 2.5 s in all

  for (const std::string path : {"/stalled", "/silent"}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string error = error_of(server.url(path), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    // Both a stall after the first bytes and a response that never starts fail with "timed out",
    // no sooner than the 1 s time-out.
    EXPECT_NE(error.find("timed out"), std::string::npos) << path << ": " << error;
    EXPECT_GE(took, 1s) << path;
    EXPECT_LT(took, 10s) << path;
  }
  EXPECT_EQ(stream(server.url("/trickle"), 1).body(), sample_bytes(4000));
}

TEST_F(HttpClientTest, CertificatesAreVerified) {
  server.serve_bytes("/file", "x");
  // By host name as well as by address.
  EXPECT_EQ(client().get_body(server.localhost_url("/file"), kAnyBody), "x");

  // A certificate that is untrusted, for another host, or expired fails the TLS handshake with an
  // error mentioning SSL, before the server sees any HTTP request.
  for (ServerCertificate kind :
       {ServerCertificate::untrusted, ServerCertificate::wrong_host, ServerCertificate::expired}) {
    HttpsServer other(kind);
    other.serve_bytes("/file", "x");
    const std::string error = error_of(other.localhost_url("/file"));
    EXPECT_NE(error.find("SSL"), std::string::npos) << error;
    EXPECT_TRUE(other.requests().empty());
  }

  // Only the given file is trusted.
  HttpClient without_ca(HttpOptions{"/nonexistent/cacert.pem", 10});
  EXPECT_THROW(without_ca.get_body(server.url("/file"), kAnyBody), HttpError);
}

TEST_F(HttpClientTest, EnvironmentProxiesAndIdnaHostNames) {
  server.serve_bytes("/varenta-pro/Piano.nkx", "through the tunnel");
  ConnectProxy proxy(server.port());
  // Each of the three variable names alone routes the request through the CONNECT proxy, which
  // forwards to the local server whatever host is asked for.
  for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy"}) {
    ScopedEnv scoped;
    scoped.set(variable, proxy.url());
    EXPECT_EQ(client().get_body("https://downloads.mirelo.example/varenta-pro/Piano.nkx", kAnyBody),
              "through the tunnel")
        << variable;
  }
  EXPECT_EQ(proxy.connect_targets(), std::vector<std::string>(3, "downloads.mirelo.example:443"));

  {
    ScopedEnv scoped;
    scoped.set("https_proxy", proxy.url());
    EXPECT_EQ(client().get_body("https://bücher.mirelo.example/varenta-pro/Piano.nkx", kAnyBody),
              "through the tunnel");
    // The non-ASCII host name goes to the proxy in its IDNA form.
    EXPECT_EQ(proxy.connect_targets().back(), "xn--bcher-kva.mirelo.example:443");

    // no_proxy sends the local address past the proxy.
    scoped.set("no_proxy", "127.0.0.1");
    EXPECT_EQ(client().get_body(server.url("/varenta-pro/Piano.nkx"), kAnyBody), "through the tunnel");
    // Three earlier tunnels plus the one for the IDNA name make four; the local address bypasses
    // the proxy, so no fifth is opened.
    EXPECT_EQ(proxy.connect_targets().size(), 4u);
  }
}

// A callback's own exception type arrives as thrown, not wrapped in HttpError, and the transfer
// stops there.
TEST_F(HttpClientTest, ExceptionsOfTheCallbacksReachTheCallerUnchanged) {
  struct Stop {};
  server.serve_bytes("/file", sample_bytes(100000));
  size_t pieces = 0;
  EXPECT_THROW(client().get(
                   server.url("/file"), [](long) {},
                   [&](std::string_view) {
                     if (++pieces == 2) throw Stop{};
                   }),
               Stop);
  // Of 100,000 bytes only two pieces are offered; no third is tried after the throw.
  EXPECT_EQ(pieces, 2u);
  EXPECT_THROW(client().get(
                   server.url("/file"), [](long) { throw Stop{}; }, [](std::string_view) {}),
               Stop);
}

// A transfer that has failed hands nothing more over, also when its piece
// callback took long enough before it threw for the quiet hand-over to be
// due: the piece it threw on is not offered a second time.
TEST_F(HttpClientTest, AFailedTransferHandsNothingMoreOver) {
  // The callback sleeps past the one-second quiet hand-over before throwing; a second call would
  // mean the same piece was offered again.
  struct Stop {};
  const std::string bytes = sample_bytes(30000);
  server.serve_trickle("/trickle", bytes, 1000, std::chrono::milliseconds(2));
  server.serve_bytes("/whole", bytes);
  for (const char* path : {"/trickle", "/whole"}) {
    size_t calls = 0;
    EXPECT_THROW(client().get(
                     server.url(path), [](long) {},
                     [&](std::string_view) {
                       ++calls;
                       std::this_thread::sleep_for(1200ms);
                       throw Stop{};
                     }),
                 Stop)
        << path;
    EXPECT_EQ(calls, 1u) << path;
  }
}

// Every piece but the last is full, whether the body comes in small reads,
// in small chunks or compressed.
TEST_F(HttpClientTest, PiecesAreFullWhateverTheNetworkOrTheDecoderGives) {
  // Each body comes in full pieces and one shorter last one; with 8192-byte pieces, for example,
  // 100,007 bytes give (100007 + 8191) / 8192 = 13 pieces, twelve full and one of 1,703 bytes.
  const std::string bytes = sample_bytes(100 * 1000 + 7);
  const std::string text = sample_text(300 * 1000 + 11);
  server.serve_trickle("/trickle", bytes.substr(0, 30000), 1000, std::chrono::milliseconds(2));
  server.serve_chunked("/small-chunks", bytes, 777);
  // Exactly three pieces' worth of bytes must give three pieces, with no empty fourth.
  server.serve_bytes("/exact", bytes.substr(0, 3 * kHttpPieceSize));
  server.serve_encoded("/gzip", text, ContentCoding::gzip);
  server.serve_encoded("/zstd", text, ContentCoding::zstd);
  struct Case {
    std::string path;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"/trickle", bytes.substr(0, 30000)},
                                         {"/small-chunks", bytes},
                                         {"/exact", bytes.substr(0, 3 * kHttpPieceSize)},
                                         {"/gzip", text},
                                         {"/zstd", text}}) {
    const Received received = stream(server.url(c.path));
    EXPECT_TRUE(received.body() == c.body) << c.path;
    ASSERT_FALSE(received.pieces.empty()) << c.path;
    EXPECT_EQ(received.pieces.size(), (c.body.size() + kHttpPieceSize - 1) / kHttpPieceSize) << c.path;
    for (size_t i = 0; i + 1 < received.pieces.size(); ++i) {
      ASSERT_EQ(received.pieces[i].size(), kHttpPieceSize) << c.path << " piece " << i;
    }
  }
}

// A piece that is not full yet is not held while the host stalls: it comes
// once the link has been quiet for a second, long before the time-out.
TEST_F(HttpClientTest, WhatArrivedBeforeAStallIsHandedOverAfterASecond) {
  using Clock = std::chrono::steady_clock;
  // The server stalls after "first bytes" for far longer than the 4 s time-out given below.
  server.serve_stalled("/stalled", "first bytes", 100000);
  Clock::time_point response_at, piece_at;
  std::string pieces;
  EXPECT_THROW(client(4).get(
                   server.url("/stalled"), [&](long) { response_at = Clock::now(); },
                   [&](std::string_view piece) {
                     piece_at = Clock::now();
                     pieces += piece;
                   }),
               HttpError);
  const auto failed_at = Clock::now();
  EXPECT_EQ(pieces, "first bytes");
  // The partial piece waits about a second of quiet after the response before it is handed over,
  // and the time-out error comes at least a second after that.
  EXPECT_GE(piece_at - response_at, 1s);
  EXPECT_GE(failed_at - piece_at, 1s);
}

// One client, one connection: consecutive transfers to one host go through
// one tunnel. Each transfer keeps its own settings, and one that failed, in
// whichever way, leaves the client working.
TEST_F(HttpClientTest, OneClientKeepsItsConnectionAndOutlivesFailures) {
  const std::string bytes = sample_bytes(50000);
  server.serve_bytes("/file", bytes);
  server.serve_encoded("/packed", bytes, ContentCoding::gzip);
  server.serve_status("/missing", 404);
  server.serve_cut_short("/short", bytes, 90000);
  server.serve_stalled("/stalled", "x", 1000);
  server.serve_bytes("/target", "arrived");
  // Redirects within the host: /hop/31 ... /hop/1, then /target.
  for (int hop = 1; hop <= 31; ++hop) {
    const std::string next = hop == 1 ? "/target" : "/hop/" + std::to_string(hop - 1);
    server.route("/hop/" + std::to_string(hop), [next](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(next);
    });
  }
  ConnectProxy proxy(server.port());
  env.set("https_proxy", proxy.url());
  const std::string host = "https://downloads.mirelo.example";
  // A 1 s time-out keeps the stalled failure short.
  HttpClient one = client(1);

  EXPECT_EQ(one.get_body(host + "/file", kAnyBody), bytes);
  std::string streamed;
  // A null status callback is accepted.
  one.get(host + "/packed", nullptr, [&](std::string_view piece) { streamed += piece; });
  EXPECT_EQ(streamed, bytes);
  EXPECT_EQ(one.get_body(host + "/hop/30", kAnyBody), "arrived");
  // The proxy saw a single CONNECT, so all three transfers, redirects included, used one tunnel.
  EXPECT_EQ(proxy.connect_targets(), std::vector<std::string>{"downloads.mirelo.example:443"});
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate, zstd");

  struct Stop {};
  const std::vector<std::pair<std::string, std::function<void()>>> failures = {
      {"status", [&] { EXPECT_THROW(one.get_body(host + "/missing", kAnyBody), HttpStatusError); }},
      {"redirects", [&] { EXPECT_THROW(one.get_body(host + "/hop/31", kAnyBody), HttpError); }},
      {"cut short", [&] { EXPECT_THROW(one.get_body(host + "/short", kAnyBody), HttpError); }},
      {"time-out", [&] { EXPECT_THROW(one.get_body(host + "/stalled", kAnyBody), HttpError); }},
      {"callback", [&] { EXPECT_THROW(one.get(host + "/file", nullptr, [](std::string_view) { throw Stop{}; }), Stop); }},
      {"no host", [&] { EXPECT_THROW(one.get_body("http://127.0.0.1:1/file", kAnyBody), HttpError); }},
  };
  // After each kind of failure the same client still fetches a plain file and a full redirect
  // chain.
  for (const auto& [name, fail] : failures) {
    fail();
    EXPECT_EQ(one.get_body(host + "/file", kAnyBody), bytes) << "after " << name;
    EXPECT_EQ(one.get_body(host + "/hop/30", kAnyBody), "arrived") << "after " << name;
  }
  EXPECT_EQ(server.requests().back().header("Accept-Encoding"), "gzip, deflate, zstd");
}

// A connection the host has closed since the last transfer, or closes as
// the next request goes out, is no error: the client opens a new one.
TEST_F(HttpClientTest, AConnectionTheHostClosedIsReplaced) {
  server.serve_bytes("/file", "the file");
  server.route("/last", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Connection", "close");
    response.set_content("the last one", "application/octet-stream");
  });
  HttpsServer moved;
  moved.serve_bytes("/file", "the file, moved");
  ConnectProxy proxy(server.port());
  env.set("https_proxy", proxy.url());
  const std::string host = "https://downloads.mirelo.example";
  HttpClient one = client();

  // The counts below trace the tunnels: one for the first transfer, a second after the idle tunnel
  // is closed, a third after /last closes its connection, and a fourth when the request is sent
  // again.
  EXPECT_EQ(one.get_body(host + "/file", kAnyBody), "the file");
  // Closed while idle.
  proxy.close_open_tunnels();
  EXPECT_EQ(one.get_body(host + "/file", kAnyBody), "the file");
  EXPECT_EQ(proxy.connect_targets().size(), 2u);
  // Closed after a response that said so.
  EXPECT_EQ(one.get_body(host + "/last", kAnyBody), "the last one");
  EXPECT_EQ(one.get_body(host + "/file", kAnyBody), "the file");
  EXPECT_EQ(proxy.connect_targets().size(), 3u);
  // Closed when the next request arrives: the request is sent again, once,
  // on a new connection.
  proxy.set_target_port(moved.port());
  EXPECT_EQ(one.get_body(host + "/file", kAnyBody), "the file, moved");
  EXPECT_EQ(proxy.connect_targets().size(), 4u);
  // The sent-again request reaches the moved server once, and the first server's four requests are
  // /file, /file, /last and /file.
  EXPECT_EQ(moved.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace mirelo::testing

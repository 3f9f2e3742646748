/*
 * Runs download_package against an HTTPS server on loopback and checks four things: the result,
 * the reported byte counts, the part file left on disk and the requests the server saw. The state
 * that matters between two downloads is the part file: its length decides whether the next request
 * carries a range header, starts from byte 0 or is not sent at all. A test in the fixture sets the
 * starting part file, swaps the server's handler where the normal answer will not do, then calls
 * the blocking helper once or several times. The last test repeats the resume against nginx, so
 * the range logic does not rest on the test server alone.
 */
#include "update/remote/download.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/child_process.hpp"
#include "tests/support/fifo_guard.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/test_files.hpp"
#include "tests/update/remote/fetch_helpers.hpp"
#include "update/verify.hpp"
#include "update/version.hpp"

namespace kestrano {
namespace {

using test::TestConnection;
using test::TestHttpsServer;
using test::TestRequest;

std::string package_bytes(std::size_t size) { return test::package_bytes(size, 12345); }
using test::read_file;
using test::write_file;

// Without a url the request path is built from the id, as "/v1/updates/packages/rel-1"; a given
// url takes the place of that path.
Release release_of(std::uint64_t size, std::optional<std::string> url = std::nullopt,
                   std::string id = "rel-1") {
  Release release;
  release.id = std::move(id);
  release.size = size;
  release.url = std::move(url);
  return release;
}

// The progress list keeps the callback's values in order. The first one is the offset the download
// starts from, so it tells a resumed download (300000, say) from a fresh one (0).
struct Outcome {
  Result<void, ApiError> result;
  std::vector<std::uint64_t> progress;
};

// Blocks until the coroutine is done. The callback writes to a local vector by reference, so
// nothing may call it after run_coroutine returns; that is also why the vector can be moved out in
// the return.
Outcome download(const UpdateClient& client, const Release& release, const std::filesystem::path& part) {
  std::vector<std::uint64_t> seen;
  ProgressCallback progress = [&seen](std::uint64_t bytes) { seen.push_back(bytes); };
  auto result = test::run_coroutine(download_package(client, release, part, progress));
  return {std::move(result), std::move(seen)};
}

// Member order matters: the server's callback reads handler, the default handler reads package,
// and the client needs the server's address. Being declared earlier, package and handler are built
// before the server and destroyed after it.
class Download : public ::testing::Test {
 protected:
  const std::string package = package_bytes(700'000);
  test::TempDir cache;
  // The fixture does not create the "cache/Setup" folders itself; a test that puts nothing there
  // first leaves that to the download.
  std::filesystem::path part = cache.path() / "cache" / "Setup" / "rel-1.part";
  test::TestHandler handler = [this](const TestRequest& request, TestConnection& connection) {
    connection.serve(request, package);
  };
  // The extra lambda looks handler up anew for each request, so a test can assign a new handler
  // between downloads and keep the same server, port and request list.
  TestHttpsServer server{
      [this](const TestRequest& request, TestConnection& connection) { handler(request, connection); }};
  // The base ends in a slash here but not in the nginx test. The targets expected below begin with
  // a single slash, so the client must not double it when joining.
  UpdateClient client = test::client_for(server.base_url() + "/");
};

TEST_F(Download, FetchesTheWholePackageIntoANewFolderWithGrowingProgress) {
  auto outcome = download(client, release_of(package.size()), part);
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().text;
  EXPECT_EQ(read_file(part), package);
  // At least the starting 0 and the final 700000; the check also guards front() and back() against
  // an empty list.
  ASSERT_GE(outcome.progress.size(), 2u);
  EXPECT_EQ(outcome.progress.front(), 0u);
  EXPECT_EQ(outcome.progress.back(), package.size());
  // Sorted allows equal neighbours: a value may be reported twice, but may not fall.
  EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/updates/packages/rel-1");
  EXPECT_FALSE(requests[0].header("range").has_value());
}

TEST_F(Download, ResumesACutOffDownloadWithARangeRequest) {
  const std::size_t cut = 300'000;
  handler = [this](const TestRequest& request, TestConnection& connection) {
    // The request being answered is already in the list, so the first one sees a count of 1 and
    // the resumed one a count of 2.
    if (server.requests().size() == 1) {
      connection.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(package.size()) + "\r\n\r\n");
      connection.write(std::string_view(package).substr(0, cut));
      // Gives the client time to take in and store what was written. With the connection dropped
      // at once, bytes still on their way could be lost and the part file might stay empty, which
      // the check for more than 0 bytes would report.
      connection.sleep_for(std::chrono::milliseconds(200));
      connection.drop();
      return;
    }
    connection.serve(request, package);
  };
  auto first = download(client, release_of(package.size()), part);
  ASSERT_FALSE(first.result.has_value());
  EXPECT_EQ(first.result.error().kind, ApiErrorKind::Network);
  // How much reached the disk before the drop is not fixed, so the test reads the length and
  // builds its later expectations from it. With all 300000 bytes kept, the second request asks for
  // "bytes=300000-" and progress runs from 300000 to 700000.
  const std::uint64_t kept = std::filesystem::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, cut);

  auto second = download(client, release_of(package.size()), part);
  ASSERT_TRUE(second.result.has_value()) << second.result.error().text;
  EXPECT_EQ(second.progress.front(), kept);
  EXPECT_EQ(second.progress.back(), package.size());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(requests[1].header("user-agent"), "Kestrano-Desktop/" KESTRANO_VERSION);

  auto digest = sha256_file_hex(part);
  ASSERT_TRUE(digest.has_value());
  // The hash function takes a path, so the expected bytes go into a file too. Comparing digests
  // shows that the two pieces were joined without a gap or an overlap.
  write_file(cache.path() / "expected", package);
  EXPECT_EQ(*digest, *sha256_file_hex(cache.path() / "expected"));
}

TEST_F(Download, StartsAfreshWhenThePartFileIsLongerThanThePackage) {
  // 700005 bytes on disk against 700000 promised: there is no valid offset to resume from, so the
  // old contents are dropped and the request goes out without a range.
  write_file(part, package + "extra");
  auto outcome = download(client, release_of(package.size()), part);
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().text;
  EXPECT_EQ(read_file(part), package);
  EXPECT_EQ(outcome.progress.front(), 0u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].header("range").has_value());
}

TEST_F(Download, ACompletePartFileNeedsNoRequest) {
  write_file(part, package);
  auto outcome = download(client, release_of(package.size()), part);
  ASSERT_TRUE(outcome.result.has_value());
  // One report only, the full size: no leading 0, as nothing is left to fetch.
  EXPECT_EQ(outcome.progress, std::vector<std::uint64_t>{package.size()});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, TheLargestAllowedSizeIsAccepted) {
  // A sparse part file of exactly 2^30 bytes: accepted as complete, so no gigabyte goes over the wire.
  std::filesystem::create_directories(part.parent_path());
  // resize_file needs an existing file, so an empty one is made first.
  std::ofstream(part).close();
  std::filesystem::resize_file(part, max_package_size);
  // The extended file reads as zeros, so the download accepts a part file by its length and does
  // not judge its contents. The limit itself is allowed; one byte more is refused in the next
  // test.
  auto outcome = download(client, release_of(max_package_size), part);
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.progress, std::vector<std::uint64_t>{max_package_size});
}

TEST_F(Download, RefusesSizesAndPathsBeforeTouchingAnything) {
  // A leading slash is not enough: "//elsewhere.example/p" has one, yet names another host when
  // read as a URL reference. In the NUL case the length 18 is given by hand (9 characters, the
  // NUL, 8 more), because a std::string built from the bare literal would end at the NUL and the
  // case would test a plain path.
  struct Case {
    std::uint64_t size;
    std::optional<std::string> url;
    const char* code;
  } cases[] = {
      {0, std::nullopt, "размер пакета вне пределов"},
      {max_package_size + 1, std::nullopt, "размер пакета вне пределов"},
      {100, std::string(""), "пакет лежит не на этом сервере"},
      {100, std::string("//elsewhere.example/p"), "пакет лежит не на этом сервере"},
      {100, std::string("https://elsewhere.example/p"), "пакет лежит не на этом сервере"},
      {100, std::string("packages/p"), "пакет лежит не на этом сервере"},
      // Control characters: a NUL would cut the URL at "/v1/rel-1".
      {100, std::string("/v1/rel-1\0/../../x", 18), "пакет лежит не на этом сервере"},
      {100, std::string("/v1/rel-1\n/x"), "пакет лежит не на этом сервере"},
      {100, std::string("/v1/rel-1\r\nx-evil: 1"), "пакет лежит не на этом сервере"},
      {100, std::string("/v1/rel 1\t"), "пакет лежит не на этом сервере"},
      {100, std::string("/v1/rel-1\x7f"), "пакет лежит не на этом сервере"},
      {100, std::string("/v1/rel-1\x1f"), "пакет лежит не на этом сервере"},
  };
  // 150 bytes is more than the 100 promised in the url cases. If the part file were looked at
  // before the url, it would be dropped as too long, so finding it unchanged shows that the
  // refusal comes first.
  write_file(part, std::string(150, 'k'));
  for (const Case& c : cases) {
    auto outcome = download(client, release_of(c.size, c.url), part);
    ASSERT_FALSE(outcome.result.has_value());
    // Status 0 marks a refusal made on the client's side, with no HTTP answer behind it.
    EXPECT_EQ(outcome.result.error(), ApiError::http(0, c.code)) << c.size;
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_EQ(read_file(part), std::string(150, 'k'));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, RequestsTheUrlOnTheSameServer) {
  struct Case {
    std::optional<std::string> url;
    std::string id;
    const char* target;
  } cases[] = {
      {std::string("/"), "rel-1", "/"},
      {std::string("/files/pkg.zip?x=1"), "rel-1", "/files/pkg.zip?x=1"},
      {std::nullopt, "7", "/v1/updates/packages/7"},
  };
  for (const Case& c : cases) {
    // The round before left a complete part file. With it in place no request would be sent, and
    // back() would return the target of that earlier round.
    std::filesystem::remove(part);
    auto outcome = download(client, release_of(package.size(), c.url, c.id), part);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().text;
    EXPECT_EQ(server.requests().back().target, c.target);
  }
}

// The package path goes out byte for byte to the same server: no dot segment is resolved, nothing
// is re-encoded, and what looks like another host stays part of the path.
TEST_F(Download, SendsThePackagePathExactlyAsGiven) {
  // Each path would change under some common clean-up: "/a/b/.." would resolve to "/a/", "/a//b/."
  // would lose a slash, "/%2e%2E/x" would be decoded or have its hex digits put in one case. The
  // "@" path would point to another host if its leading slash were lost when joined to the base.
  const char* paths[] = {
      "/packages/../../c/x", "/v1/./updates/packages/rel-1", "/a/b/..", "/..", "/a//b/.",
      "/%2e%2E/x",           "/@elsewhere.example/../p",
  };
  for (const char* path : paths) {
    std::filesystem::remove(part);
    auto outcome = download(client, release_of(package.size(), std::string(path)), part);
    ASSERT_TRUE(outcome.result.has_value()) << path << ": " << outcome.result.error().text;
    EXPECT_EQ(server.requests().back().target, path);
  }
}

// Answers to a request resumed from byte 100, and what they leave of the part file.
TEST_F(Download, HandlesEveryKindOfAnswer) {
  // Kept means the 100 bytes stay and a later attempt can resume from them. Removed means the file
  // is gone, so a later attempt starts from byte 0.
  enum class Left { Kept, Removed };
  // Success statuses other than 200 and 206 are failures too, and their body is read as JSON.
  // Blanks around a value are accepted, so 201 ends as not found, while the empty body of 204 and
  // the trailing "x" of 202 end in a parse error. The two oversized bodies have 1048577 bytes, one
  // above the limit.
  struct Case {
    const char* what;
    std::function<void(TestConnection&)> answer;
    ApiError error;
    Left left;
  } cases[] = {
      {"206 from elsewhere",
       [&](TestConnection& c) {
         // The client asked for byte 100 onwards and is offered byte 0 onwards. Appending that
         // would put byte 0 of the package at offset 100, so the part file is given up instead.
         c.respond(206, package, {{"content-range", "bytes 0-699999/700000"}});
       },
       ApiError::retry_later(std::nullopt), Left::Removed},
      {"206 without content-range", [&](TestConnection& c) { c.respond(206, package.substr(100)); },
       ApiError::retry_later(std::nullopt), Left::Removed},
      {"416", [](TestConnection& c) { c.respond(416, "no such range"); }, ApiError::retry_later(std::nullopt),
       Left::Removed},
      {"204", [](TestConnection& c) { c.respond(204, ""); },
       ApiError::http(204, "ответ не разобран: EOF while parsing a value at line 1 column 0"), Left::Kept},
      {"201 with JSON", [](TestConnection& c) { c.respond(201, " {\"id\": 5} \n"); }, ApiError::not_found(),
       Left::Kept},
      {"202 with text", [](TestConnection& c) { c.respond(202, "{} x"); }, ApiError::http(202, ""),
       Left::Kept},
      {"404 with a body", [](TestConnection& c) { c.respond(404, "{\"code\":\"gone\"}"); },
       ApiError::not_found(), Left::Kept},
      {"500 with a code", [](TestConnection& c) { c.respond(500, "{\"code\":\"boom\"}"); },
       ApiError::http(500, "boom"), Left::Kept},
      {"500 without JSON", [](TestConnection& c) { c.respond(500, "<html>oops</html>"); },
       ApiError::http(500, ""), Left::Kept},
      {"503 retry-after 120",
       [](TestConnection& c) {
         // The seconds come back in the error as 120, and the capitals in the header name make no
         // difference. The 429 case has no such header and yields a retry without a delay.
         c.respond(503, "", {{"Retry-After", "120"}});
       },
       ApiError::retry_later(120), Left::Kept},
      {"429", [](TestConnection& c) { c.respond(429, ""); }, ApiError::retry_later(std::nullopt), Left::Kept},
      // Bodies read whole stop at 1 MiB.
      {"202 above 1 MiB", [](TestConnection& c) { c.respond(202, std::string((1 << 20) + 1, '{')); },
       ApiError::network("answer longer than 1048576 bytes"), Left::Kept},
      {"500 above 1 MiB", [](TestConnection& c) { c.respond(500, std::string((1 << 20) + 1, ' ')); },
       ApiError::network("answer longer than 1048576 bytes"), Left::Kept},
  };
  for (Case& c : cases) {
    // Written anew for each case, since some answers remove the file and the handler expects a
    // request from exactly byte 100.
    write_file(part, package.substr(0, 100));
    handler = [&c](const TestRequest& request, TestConnection& connection) {
      EXPECT_EQ(request.header("range"), "bytes=100-");
      c.answer(connection);
    };
    auto outcome = download(client, release_of(package.size()), part);
    ASSERT_FALSE(outcome.result.has_value()) << c.what;
    ApiError got = outcome.result.error();
    // Compared as std::string because == on two const char pointers would compare addresses, not
    // text.
    if (std::string(c.what) == "202 with text") {
      // The reader's own words follow the fixed beginning.
      EXPECT_EQ(got.kind, ApiErrorKind::Http);
      EXPECT_EQ(got.status, 202);
      EXPECT_TRUE(got.text.starts_with("ответ не разобран: ")) << got.text;
      EXPECT_GT(got.text.size(), std::string("ответ не разобран: ").size());
    } else {
      EXPECT_EQ(got, c.error) << c.what << ": " << got.text;
    }
    if (c.left == Left::Kept) {
      EXPECT_EQ(read_file(part), package.substr(0, 100)) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(part)) << c.what;
    }
  }
}

// The status and content-range decide; a body that never comes is not waited for.
TEST_F(Download, DecidesOnTheHeadAloneWhenItSaysStartOver) {
  // The length 699900 is just what a right answer from byte 100 would have (700000 - 100), so in
  // that case only the absent content-range can lead to starting over.
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"416",
       "HTTP/1.1 416 Range Not Satisfiable\r\ncontent-range: bytes */700000\r\ncontent-length: 40\r\n\r\n"},
      {"206 from 0",
       "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 0-699999/700000\r\n"
       "content-length: 700000\r\n\r\n"},
      {"206 without content-range", "HTTP/1.1 206 Partial Content\r\ncontent-length: 699900\r\n\r\n"},
  };
  for (const Case& c : cases) {
    write_file(part, package.substr(0, 100));
    handler = [&c](const TestRequest&, TestConnection& connection) {
      // Only the head is sent, and the connection then stays open. A download that wanted the
      // promised body before deciding would sit here for up to 90 s.
      connection.write(c.head);
      connection.sleep_for(std::chrono::seconds(90));
    };
    auto outcome = download(client, release_of(package.size()), part);
    ASSERT_FALSE(outcome.result.has_value()) << c.what;
    EXPECT_EQ(outcome.result.error(), ApiError::retry_later(std::nullopt))
        << c.what << ": " << outcome.result.error().text;
    EXPECT_FALSE(std::filesystem::exists(part)) << c.what;

    // "Try again" starts over from byte 0.
    handler = [this](const TestRequest& request, TestConnection& connection) {
      connection.serve(request, package);
    };
    auto again = download(client, release_of(package.size()), part);
    ASSERT_TRUE(again.result.has_value()) << c.what << ": " << again.result.error().text;
    // The absent range header confirms that the removal took effect: with the 100 bytes still
    // there, this request would ask for "bytes=100-".
    EXPECT_FALSE(server.requests().back().header("range").has_value()) << c.what;
    EXPECT_EQ(read_file(part), package) << c.what;
  }
}

TEST_F(Download, AFullAnswerToAResumedRequestRewritesTheFile) {
  // Large enough to arrive in several pieces.
  const std::string large = package_bytes(4'000'000);
  // The letters are not the package's bytes, so the final comparison fails if any of them survive
  // at the front of the file.
  write_file(part, std::string(100, 'z'));
  handler = [&large](const TestRequest&, TestConnection& connection) { connection.respond(200, large); };
  auto outcome = download(client, release_of(large.size()), part);
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().text;
  EXPECT_EQ(read_file(part), large);
  ASSERT_GE(outcome.progress.size(), 3u);
  // The offset 100 is reported before the answer is known. When a 200 brings the whole package,
  // counting begins again from 0, so progress may fall here, and it ends at 4000000 rather than
  // 4000100.
  EXPECT_EQ(outcome.progress[0], 100u);
  EXPECT_LT(outcome.progress[1], large.size());
  EXPECT_EQ(outcome.progress.back(), large.size());
}

TEST_F(Download, ABodyLongerThanPromisedLeavesNoPartFile) {
  handler = [this](const TestRequest&, TestConnection& connection) {
    // One byte more than the release promises. The file is removed rather than kept at 700000
    // bytes, where the next attempt would take it for complete by its length.
    connection.respond(200, package + "!");
  };
  auto outcome = download(client, release_of(package.size()), part);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(), ApiError::http(0, "пакет длиннее, чем обещан"));
  EXPECT_FALSE(std::filesystem::exists(part));
  // The surplus must be noticed before it is counted: no report may exceed the promised size, even
  // in a download that fails.
  for (std::uint64_t seen : outcome.progress) EXPECT_LE(seen, package.size());
}

TEST_F(Download, ABodyOneByteShortIsKeptAndResumedFromThere) {
  handler = [this](const TestRequest& request, TestConnection& connection) {
    // The first request has no range and gets 699999 of the 700000 bytes. The second asks for
    // "bytes=699999-", which is a single byte.
    if (!request.header("range")) {
      connection.respond(200, std::string_view(package).substr(0, package.size() - 1));
    } else {
      connection.serve(request, package);
    }
  };
  auto first = download(client, release_of(package.size()), part);
  ASSERT_FALSE(first.result.has_value());
  EXPECT_EQ(first.result.error(), ApiError::network("пакет оборвался"));
  EXPECT_EQ(std::filesystem::file_size(part), package.size() - 1);

  auto second = download(client, release_of(package.size()), part);
  ASSERT_TRUE(second.result.has_value()) << second.result.error().text;
  EXPECT_EQ(server.requests().back().header("range"), "bytes=" + std::to_string(package.size() - 1) + "-");
  EXPECT_EQ(read_file(part), package);
}

TEST_F(Download, FileSystemFailuresAreRefusalsWithTheSystemsText) {
  // The part file's folder is a plain file; then the part file's place is taken by a folder.
  write_file(cache.path() / "blocker", "x");
  auto no_folder = download(client, release_of(package.size()), cache.path() / "blocker" / "rel-1.part");
  ASSERT_FALSE(no_folder.result.has_value());
  EXPECT_EQ(no_folder.result.error().kind, ApiErrorKind::Http);
  EXPECT_EQ(no_folder.result.error().status, 0);
  // The wording before the marker comes from the system, so only the marker is checked. Status 0
  // again means that no server answer is involved.
  EXPECT_NE(no_folder.result.error().text.find(" (os error "), std::string::npos)
      << no_folder.result.error().text;

  // create_directories makes the last path element a folder as well, so the part path itself is
  // now a folder. Unlike the links, FIFO and socket in the next test, a folder is not replaced but
  // reported as an error.
  std::filesystem::create_directories(part);
  auto is_folder = download(client, release_of(package.size()), part);
  ASSERT_FALSE(is_folder.result.has_value());
  EXPECT_EQ(is_folder.result.error(), ApiError::http(0, IoError::os(EISDIR).display()));
}

// "size N" or the bytes are those expected: no megabytes of binary in a failure message.
std::string compared(const std::string& got, const std::string& expected) {
  if (got == expected) return "same";
  // Equal numbers in this message mean that the lengths match and the bytes differ.
  return "size " + std::to_string(got.size()) + " instead of " + std::to_string(expected.size());
}

// Whatever else stands where the part file goes is removed, not followed and not waited on; the
// download starts from byte 0, and nothing outside the cache changes.
TEST_F(Download, ReplacesAnythingButItsOwnFileAtThePartPath) {
  // Outside only the "cache" folder that holds the part file; it still lies in the temporary
  // directory, so the clean-up before each case clears it too.
  const std::filesystem::path outside = cache.path() / "outside";
  // Six bytes replace six, so the length stays 1000 while the text differs from anything the
  // download would write.
  const std::string theirs = package_bytes(1000).replace(0, 6, "theirs");
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::function<void()> check_outside;
  } cases[] = {
      {"link to a file outside",
       [&] {
         write_file(outside / "file", theirs);
         std::filesystem::create_symlink(outside / "file", part);
       },
       [&] { EXPECT_EQ(compared(read_file(outside / "file"), theirs), "same"); }},
      {"dangling link",
       [&] {
         std::filesystem::create_directories(outside);
         // Opening a dangling link with permission to create makes the file it points to, so a
         // download that followed it would leave "new" outside. The check uses symlink_status to
         // look at that name itself.
         std::filesystem::create_symlink(outside / "new", part);
       },
       [&] { EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside / "new"))); }},
      {"link to a folder outside",
       [&] {
         std::filesystem::create_directories(outside / "folder");
         std::filesystem::create_symlink(outside / "folder", part);
       },
       [&] { EXPECT_TRUE(std::filesystem::is_empty(outside / "folder")); }},
      {"second name of a file outside",
       [&] {
         write_file(outside / "file", theirs);
         // A hard link looks like an ordinary file of 1000 bytes, shorter than the package and
         // thus fit for resuming; its link count is what sets it apart. Appending to it or
         // truncating it would change the file outside.
         std::filesystem::create_hard_link(outside / "file", part);
       },
       [&] { EXPECT_EQ(compared(read_file(outside / "file"), theirs), "same"); }},
      {"FIFO", [&] { EXPECT_EQ(::mkfifo(part.c_str(), 0600), 0) << std::strerror(errno); }, [] {}},
      {"socket",
       [&] {
         // bind creates the socket's entry in the file system, and closing the descriptor does not
         // remove it, so the entry is still there when the download starts.
         int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // Strictly less, because memcpy leaves out the terminator: at least one zero byte of the
         // cleared address must remain after the path.
         ASSERT_LT(part.native().size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, part.c_str(), part.native().size());
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
             << std::strerror(errno);
         ::close(fd);
       },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the finished part file and the outside files of the case before, so that the links
    // and the FIFO can be created under the same names.
    std::filesystem::remove_all(cache.path());
    std::filesystem::create_directories(part.parent_path());
    c.plant();
    // The request list grows across the cases, so the test counts from here and expects exactly
    // one more.
    const std::size_t requests_before = server.requests().size();

    // A download stuck on the FIFO would never end by itself: past 5 s the test fails and opens
    // the other end, and the download fails or goes on.
    auto outcome = test::without_hanging_on(
        part, [&] { return download(client, release_of(package.size()), part); }, std::chrono::seconds(5));
    c.check_outside();
    if (!outcome.result) {
      ADD_FAILURE() << outcome.result.error().text;
      continue;
    }
    EXPECT_EQ(outcome.progress.front(), 0u);
    // Comes before read_file, which would follow a link left there or block on a FIFO.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(part))) {
      ADD_FAILURE() << "the part file is no plain file";
      continue;
    }
    EXPECT_EQ(compared(read_file(part), package), "same");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), requests_before + 1);
    EXPECT_FALSE(requests.back().header("range").has_value());
  }
}

// The way the online flow stops a download at a tick, here while the body stalls; before that a
// FIFO stood where the part file goes.
TEST_F(Download, ACancelEndsItAtOnceWhenAFifoStoodAtThePartPath) {
  std::filesystem::create_directories(part.parent_path());
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0) << std::strerror(errno);
  // 1000 of the promised 700000 bytes arrive and then nothing for 30 s, so the cancel at 500 ms
  // finds the download waiting for more of the body.
  handler = [this](const TestRequest&, TestConnection& connection) {
    connection.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(package.size()) + "\r\n\r\n");
    connection.write(std::string_view(package).substr(0, 1000));
    connection.sleep_for(std::chrono::seconds(30));
  };
  asio::io_context io(1);
  asio::cancellation_signal stop;
  // Named variables rather than temporaries: the coroutine body runs inside io.run(), after the
  // co_spawn statement has ended, and anything it refers to must still exist by then.
  ProgressCallback progress = [](std::uint64_t) {};
  const Release release = release_of(package.size());
  // Stays empty if the coroutine ends with an exception or never ends, so the later has_value()
  // check covers both.
  std::optional<Result<void, ApiError>> result;
  std::chrono::steady_clock::time_point ended;
  asio::co_spawn(io, download_package(client, release, part, progress),
                 asio::bind_cancellation_slot(stop.slot(),
                                              [&](std::exception_ptr failure, Result<void, ApiError> value) {
                                                ended = std::chrono::steady_clock::now();
                                                if (!failure) result = std::move(value);
                                              }));
  asio::steady_timer tick(io, std::chrono::milliseconds(500));
  std::chrono::steady_clock::time_point cancelled;
  tick.async_wait([&](std::error_code) {
    cancelled = std::chrono::steady_clock::now();
    // Terminal is the cancellation type that a coroutine started by co_spawn reacts to by default.
    stop.emit(asio::cancellation_type::terminal);
  });
  // Past 5 s a download stuck on the FIFO fails the test and is let go by opening its other end.
  test::without_hanging_on(
      part, [&] { io.run(); }, std::chrono::seconds(5));

  ASSERT_TRUE(result.has_value());
  // Cancelling is reported as an ordinary network error in the result, not as an exception.
  EXPECT_EQ(*result, unexpected(ApiError::network("cancelled")));
  // One tick of the flow is 100 ms; the bound leaves room for a loaded machine.
  EXPECT_LT(ended - cancelled, std::chrono::seconds(1))
      << std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelled).count() << " ms";
  // Reading a FIFO left there would wait for a writer.
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(part)));
  // The bytes that arrived before the cancel are kept, so a later download can go on from byte
  // 1000.
  EXPECT_EQ(compared(read_file(part), package.substr(0, 1000)), "same");
}

TEST_F(Download, NoServerIsANetworkFailureThatKeepsThePartFile) {
  // Nothing is started on this port, so the connection itself fails and no HTTP answer is
  // involved.
  UpdateClient nowhere = test::client_for("https://127.0.0.1:" + std::to_string(test::free_loopback_port()));
  write_file(part, package.substr(0, 10));
  auto outcome = download(nowhere, release_of(package.size()), part);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().kind, ApiErrorKind::Network);
  EXPECT_EQ(read_file(part), package.substr(0, 10));
}

// nginx on loopback with its own prefix and configuration: a real range server.
TEST(DownloadFromNginx, ResumesAgainstARealRangeServer) {
  std::string nginx = test::find_program({"nginx"});
  // A machine without nginx fails this test; it is not skipped.
  ASSERT_FALSE(nginx.empty()) << "nginx is not installed";
  const test::TestCa& ca = test::TestCa::shared();
  test::TempDir root;
  std::filesystem::create_directories(root.path() / "www" / "v1" / "updates" / "packages");
  std::filesystem::create_directories(root.path() / "logs");
  const std::string package = package_bytes(2'000'000);
  write_file(root.path() / "www" / "v1" / "updates" / "packages" / "rel-9", package);
  std::uint16_t port = test::free_loopback_port();
  {
    // The enclosing braces close the stream, and so write the file out, before nginx is started
    // and reads it.
    std::ofstream config(root.path() / "nginx.conf");
    // With these two settings nginx stays in the foreground as a single process, so the child
    // started below is the server itself and not a launcher that exits.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\npid "
           << (root.path() / "nginx.pid").string() << ";\nerror_log "
           << (root.path() / "logs" / "error.log").string() << ";\n"
           << (::geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 64; }\n"
           << "http {\n  access_log " << (root.path() / "logs" / "access.log").string()
           << ";\n  client_body_temp_path " << (root.path() / "tmp").string() << ";\n"
           << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
           << "    ssl_certificate " << (ca.folder() / "server.pem").string() << ";\n"
           << "    ssl_certificate_key " << (ca.folder() / "server.key").string() << ";\n"
           << "    root " << (root.path() / "www").string() << ";\n  }\n}\n";
  }
  test::ChildProcess server = test::ChildProcess::start_server(
      {nginx, "-p", root.path().string(), "-c", (root.path() / "nginx.conf").string()},
      root.path() / "logs" / "stdout.log");
  ASSERT_GT(server.pid(), 0) << "cannot start " << nginx;
  // A started process is not yet a listening one; without this wait the first connection could be
  // refused.
  ASSERT_TRUE(test::wait_for_port(port)) << read_file(root.path() / "logs" / "error.log");

  UpdateClient client = test::client_for("https://127.0.0.1:" + std::to_string(port));
  std::filesystem::path part = root.path() / "cache" / "rel-9.part";
  // 1234567 of 2000000 bytes are in place, leaving 765433 to fetch.
  write_file(part, std::string_view(package).substr(0, 1'234'567));
  auto outcome = download(client, release_of(package.size(), std::nullopt, "rel-9"), part);
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().text;
  EXPECT_EQ(outcome.progress.front(), 1'234'567u);
  EXPECT_EQ(read_file(part), package);
  std::string access = read_file(root.path() / "logs" / "access.log");
  // In nginx's default log format the status follows the quoted request line, hence the quote
  // before 206. The check is needed because a full 200 answer would also begin progress at 1234567
  // and leave the right file.
  EXPECT_NE(access.find("\" 206 "), std::string::npos) << access;
}

}  // namespace
}  // namespace kestrano

/*
 * Drives run_fetch_latest_release against a local HTTPS server, from the question for the newest
 * release to the package in the cache folder, and tests its helpers directly. The OnlineFlow
 * fixture holds a signed release and two replaceable handlers, one for that question and one for
 * the package. A test changes these, calls run(), then looks at the result, the shared progress,
 * the cache folder and the requests received. The expected results fix the job's order: release
 * checks, then the version in the progress, then free space, and the cache folder is touched after
 * these.
 */
#include "setup/online/fetch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/signed_release.hpp"
#include "tests/support/test_files.hpp"
#include "update/verify.hpp"
#include "update/version.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;
using test::TestConnection;
using test::TestHttpsServer;
using test::TestRequest;

std::string package_bytes(std::size_t size) { return test::package_bytes(size, 777); }
using test::read_file;
using test::write_file;

using test::latest_json;
using test::sha256_hex;

// Set by a test before the flow asks; read through a plain function as the flow wants.
std::optional<std::uint64_t> g_free_space;
// Ignores the path. An empty g_free_space plays a file system that cannot tell how much room it
// has.
std::optional<std::uint64_t> fixed_free_space(const std::filesystem::path&) { return g_free_space; }

// Member order matters here. The server comes last, so it is built after the handlers, release and
// package that its callback reaches through `this`, and it is destroyed before them.
class OnlineFlow : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so the package and the signer that signed_release needs
  // already exist.
  OnlineFlow() { release = signed_release("rel-1"); }

  // A release as the server describes it: every field set, signed by `signer`.

  Release signed_release(std::string id, std::uint64_t size = 0) {
    Release r;
    r.id = std::move(id);
    r.version = "1.4.2";
    r.build = 1402;
    r.platform = "linux";
    r.arch = "x86_64";
    r.channel = std::string(release_channel());
    r.notes = "Faster start.\nFewer crashes.";
    r.published_at = "2026-12-01T10:00:00Z";
    r.install = InstallMode::Button;
    // A size of 0 stands for the real package length. Any other value is only claimed: the hash
    // below is still that of the whole package, so such a release suits tests that end before the
    // package is complete.
    r.size = size ? size : package.size();
    r.sha256 = sha256_hex(package);
    // Signing comes last because it covers fields set above; a field changed afterwards, such as
    // the notes, no longer matches the signature.
    r.signature = signer.sign(r);
    return r;
  }

  // Each call builds a new client and context from the members as they are now, so a test can swap
  // release, progress or cancel between two runs. The slash added to the base URL must not show up
  // doubled in the request targets, which the first test compares in full.
  Result<FetchedRelease, JobError> run(FreeSpaceFunction free_space = &free_bytes) {
    UpdateClient client = *new_update_client(server.base_url() + "/");
    FetchContext context{client, cache_dir, signer.public_key, free_space, progress, cancel};
    return run_fetch_latest_release(context);
  }

  // Counts whatever is not the question for the newest release, so a request to an unexpected
  // address shows up here too.
  std::vector<TestRequest> package_requests() const {
    std::vector<TestRequest> found;
    for (const TestRequest& request : server.requests())
      if (!request.target.starts_with("/v1/updates/latest")) found.push_back(request);
    return found;
  }

  const std::string package = package_bytes(900'000);
  test::ReleaseSigner signer;
  Release release;
  test::TempDir root;
  std::filesystem::path cache_dir = root.path() / "cache" / "Kestrano" / "Setup";
  std::shared_ptr<JobProgress> progress = std::make_shared<JobProgress>();
  std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
  // Reads `release` when the request arrives, not when the fixture is built, so a test may change
  // the release right up to run().
  test::TestHandler on_latest = [this](const TestRequest&, TestConnection& c) {
    c.respond(200, latest_json(release));
  };
  test::TestHandler on_package = [this](const TestRequest& request, TestConnection& c) {
    c.serve(request, package);
  };
  // Looks the handlers up again for each request, which is why assigning on_latest or on_package
  // after the server has started takes effect.
  TestHttpsServer server{[this](const TestRequest& request, TestConnection& connection) {
    if (request.target.starts_with("/v1/updates/latest")) {
      on_latest(request, connection);
    } else {
      on_package(request, connection);
    }
  }};
};

// The first 1000 bytes of the package are already in rel-1.part, so the job has to keep that file,
// ask for "bytes=1000-" and append. The other names mark the edges of the cleanup: ".part" has
// nothing before the suffix, "X.PART" differs in case, and folder.part is a directory, so these
// three stay.
TEST_F(OnlineFlow, DownloadsTheNewestReleaseAndClearsOutStaleParts) {
  write_file(cache_dir / "rel-1.part", std::string_view(package).substr(0, 1000));
  write_file(cache_dir / "rel-0.part", "old");
  write_file(cache_dir / "other.tar.part", "old");
  write_file(cache_dir / ".part", "stays");
  write_file(cache_dir / "X.PART", "stays");
  write_file(cache_dir / "notes.txt", "stays");
  std::filesystem::create_directories(cache_dir / "folder.part");

  auto fetched = run();
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(fetched->release, release);
  EXPECT_EQ(fetched->package_path, cache_dir / "rel-1.part");
  EXPECT_EQ(read_file(fetched->package_path), package);

  EXPECT_EQ(progress->version_copy(), "1.4.2");
  // A successful job leaves the phase at Downloading; moving on is up to the caller.
  EXPECT_EQ(progress->current_phase(), JobPhase::Downloading);
  EXPECT_EQ(progress->total.load(), package.size());
  EXPECT_EQ(progress->done.load(), package.size());

  EXPECT_FALSE(std::filesystem::exists(cache_dir / "rel-0.part"));
  EXPECT_FALSE(std::filesystem::exists(cache_dir / "other.tar.part"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir / ".part"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir / "X.PART"));
  EXPECT_TRUE(std::filesystem::exists(cache_dir / "notes.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(cache_dir / "folder.part"));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/updates/latest?arch=x86_64&version=" KESTRANO_VERSION "&build=0");
  EXPECT_EQ(requests[1].target, "/v1/updates/packages/rel-1");
  EXPECT_EQ(requests[1].header("range"), "bytes=1000-");
}

// The order is platform, architecture and channel first, then the signature, then the id. Cases
// with two faults prove it: a beta release with a bad signature counts as no release, and a bad id
// with a changed version fails on the signature.
TEST_F(OnlineFlow, TestsTheReleaseInOrderBeforeTouchingTheCache) {
  struct Case {
    const char* what;
    std::function<void(Release&)> change;
    // True signs again after the change, so the signature is good and the changed field alone
    // decides. The cases that change just the id leave it false and still expect the id message,
    // because the signature does not cover the id.
    bool resign;
    JobError expected;
  } cases[] = {
      {"platform Linux", [](Release& r) { r.platform = "Linux"; }, true, JobError::no_release()},
      {"other arch", [](Release& r) { r.arch = "aarch64"; }, true, JobError::no_release()},
      {"other channel", [](Release& r) { r.channel = "beta"; }, true, JobError::no_release()},
      {"other channel, bad signature",
       [](Release& r) {
         r.channel = "beta";
         r.signature = "AAAA";
       },
       false, JobError::no_release()},
      {"bad signature", [](Release& r) { r.notes = "changed after signing"; }, false,
       JobError::rejected("подпись выпуска не сошлась")},
      {"bad id and bad signature",
       [](Release& r) {
         r.id = "a.b";
         r.version = "9";
       },
       false, JobError::rejected("подпись выпуска не сошлась")},
      {"id with a dot", [](Release& r) { r.id = "rel.1"; }, false,
       JobError::rejected("у выпуска странный номер")},
      {"id of 65", [](Release& r) { r.id = std::string(65, 'a'); }, false,
       JobError::rejected("у выпуска странный номер")},
      {"empty id", [](Release& r) { r.id = ""; }, false, JobError::rejected("у выпуска странный номер")},
  };
  write_file(cache_dir / "stale.part", "old");
  for (const Case& c : cases) {
    release = signed_release("rel-1");
    c.change(release);
    if (c.resign) release.signature = signer.sign(release);
    auto fetched = run();
    ASSERT_FALSE(fetched.has_value()) << c.what;
    EXPECT_EQ(fetched.error(), c.expected) << c.what << ": " << fetched.error().text;
    // The progress object is shared by the whole loop, so a version or phase set by one case would
    // also fail those after it.
    EXPECT_EQ(progress->version_copy(), "") << c.what;
    EXPECT_EQ(progress->current_phase(), JobPhase::Checking) << c.what;
  }
  EXPECT_TRUE(package_requests().empty());
  // A refused release must not cost the user an earlier partial download, so the cleanup may not
  // run before the checks pass.
  EXPECT_TRUE(std::filesystem::exists(cache_dir / "stale.part"));

  on_latest = [](const TestRequest&, TestConnection& c) { c.respond(200, "{\"release\":null}"); };
  EXPECT_EQ(run().error(), JobError::no_release());
}

TEST_F(OnlineFlow, AcceptsAnIdOfSixtyFourCharacters) {
  // 32 + 31 + 1 = 64 characters, the longest id allowed; 65 is refused in the test above. It also
  // has both permitted signs, '-' and '_'.
  release = signed_release(std::string(32, 'a') + std::string(31, '-') + "_");
  auto fetched = run();
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(fetched->package_path.filename(), release.id + ".part");
}

// Three groups: answers worth another try later (429, 503, unreadable or cut off) become offline,
// a 404 has its own text, and other failures show the status and the server's code. Without a code
// the text is "500 " with its trailing space.
TEST_F(OnlineFlow, TurnsServerAnswersIntoWhatTheUserSees) {
  const std::string not_json = "<html>maintenance</html>";
  struct Case {
    const char* what;
    test::TestHandler answer;
    JobError expected;
  } cases[] = {
      {"503 retry-after 120",
       [](const TestRequest&, TestConnection& c) {
         c.respond(503, "", {{"retry-after", "120"}});
       },
       JobError::offline()},
      {"429", [](const TestRequest&, TestConnection& c) { c.respond(429, "slow down"); },
       JobError::offline()},
      {"200 not JSON", [&](const TestRequest&, TestConnection& c) { c.respond(200, not_json); },
       JobError::rejected("200 ответ не разобран: " + read_latest(not_json).error())},
      {"404", [](const TestRequest&, TestConnection& c) { c.respond(404, "{\"code\":\"nope\"}"); },
       JobError::rejected("пакета нет на сервере")},
      {"500 with code",
       [](const TestRequest&, TestConnection& c) { c.respond(500, "{\"code\":\"db_down\"}"); },
       JobError::rejected("500 db_down")},
      {"500 without", [](const TestRequest&, TestConnection& c) { c.respond(500, ""); },
       JobError::rejected("500 ")},
      // The answer is read whole only up to 1 MiB: beyond, it is an answer that could not be read.
      {"200 above 1 MiB",
       [](const TestRequest&, TestConnection& c) { c.respond(200, std::string((1 << 20) + 1, ' ')); },
       JobError::offline()},
      {"500 above 1 MiB",
       [](const TestRequest&, TestConnection& c) { c.respond(500, std::string((1 << 20) + 1, 'x')); },
       JobError::offline()},
      {"cut off",
       [](const TestRequest&, TestConnection& c) {
         // Promises 500 bytes and sends 11 before dropping the connection, so the body ends early
         // although the status was 200.
         c.write("HTTP/1.1 200 OK\r\ncontent-length: 500\r\n\r\n{\"release\":");
         c.drop();
       },
       JobError::offline()},
  };
  for (const Case& c : cases) {
    on_latest = c.answer;
    auto fetched = run();
    ASSERT_FALSE(fetched.has_value()) << c.what;
    EXPECT_EQ(fetched.error(), c.expected) << c.what << ": " << fetched.error().text;
  }
}

TEST_F(OnlineFlow, AUrlWithANulIsRefused) {
  release.url = "/v1/updates/packages/rel-1<NUL>/../../x";
  std::string json = latest_json(release);
  // The placeholder becomes the six characters of a JSON escape, and the parser turns them into a
  // real NUL inside the URL. Code that stopped at the NUL would see just
  // "/v1/updates/packages/rel-1", an acceptable address, and miss the rest.
  json.replace(json.find("<NUL>"), 5, "\\u0000");
  on_latest = [json](const TestRequest&, TestConnection& c) { c.respond(200, json); };
  auto fetched = run();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), JobError::rejected("пакет лежит не на этом сервере"));
  EXPECT_TRUE(package_requests().empty());
}

TEST_F(OnlineFlow, NoServerOrAMalformedBaseUrlMeansOffline) {
  for (std::string base : {"https://127.0.0.1:" + std::to_string(test::free_loopback_port()),
                           std::string("not a url"), std::string("///")}) {
    // The client is dereferenced without a check even for "not a url": building one succeeds with
    // a malformed address, and the failure appears when the job makes its request.
    UpdateClient client = *new_update_client(base);
    FetchContext context{client, cache_dir, signer.public_key, &free_bytes, progress, cancel};
    EXPECT_EQ(run_fetch_latest_release(context).error(), JobError::offline()) << base;
  }
}

TEST_F(OnlineFlow, NeedsThreeTimesTheSizePlus64MiBOfFreeSpace) {
  // For the 900,000-byte package this is 2,700,000 + 67,108,864 = 69,808,864 bytes. One byte less
  // reports exactly 1 byte missing; the exact amount is enough.
  const std::uint64_t need = 3 * package.size() + 64 * 1024 * 1024;
  write_file(cache_dir / "stale.part", "old");
  g_free_space = need - 1;
  EXPECT_EQ(run(&fixed_free_space).error(), JobError::no_space(1));
  EXPECT_TRUE(std::filesystem::exists(cache_dir / "stale.part"));
  // The version is already shown while the phase is still Checking, so a message about missing
  // space can name the release.
  EXPECT_EQ(progress->version_copy(), "1.4.2");
  EXPECT_EQ(progress->current_phase(), JobPhase::Checking);
  EXPECT_TRUE(package_requests().empty());

  g_free_space = need;
  EXPECT_TRUE(run(&fixed_free_space).has_value());
  // Without this the next run would find the complete package in the cache instead of downloading
  // it again.
  std::filesystem::remove(cache_dir / "rel-1.part");
  // Unknown free space does not stop the job.
  g_free_space = std::nullopt;
  EXPECT_TRUE(run(&fixed_free_space).has_value());

  // Three times this size does not fit in 64 bits: the need saturates, the download is never tried.
  release = signed_release("rel-1", UINT64_MAX / 2);
  // The need is capped at UINT64_MAX, so the shortfall is that less 5,000,000,000. Wrapped
  // arithmetic would give a smaller need and a wrong shortfall.
  g_free_space = 5'000'000'000;
  EXPECT_EQ(run(&fixed_free_space).error(), JobError::no_space(UINT64_MAX - 5'000'000'000));
}

TEST_F(OnlineFlow, ACacheFolderThatCannotBeMadeIsAnIoError) {
  // A plain file takes the place of the cache folder's parent, so "Setup" cannot be created below
  // it. The wording of the error comes from the system, hence the check for the " (os error " part
  // alone.
  write_file(root.path() / "cache" / "Kestrano", "a file where the folder should be");
  auto fetched = run();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().kind, JobErrorKind::Io);
  EXPECT_NE(fetched.error().text.find(" (os error "), std::string::npos) << fetched.error().text;
}

TEST_F(OnlineFlow, ACancelBeforeTheRequestAsksNothing) {
  cancel->cancel();
  EXPECT_EQ(run().error(), JobError::cancelled());
  EXPECT_TRUE(server.requests().empty());
}

// The cancel arrives while the release answer is pending. That request is not cut short: the
// version and the Downloading phase are still set, and the cancel is noticed at the download's
// first tick.
TEST_F(OnlineFlow, ACancelDuringTheNewestReleaseRequestActsAtTheFirstTick) {
  on_latest = [this](const TestRequest&, TestConnection& c) {
    cancel->cancel();
    c.sleep_for(200ms);
    c.respond(200, latest_json(release));
  };
  // The package trickles, so the download cannot be over by the first tick.
  on_package = [this](const TestRequest&, TestConnection& c) {
    c.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(package.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < package.size(); at += 1000)
      if (!c.write(std::string_view(package).substr(at, 1000)) || !c.sleep_for(20ms)) return;
  };
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run().error(), JobError::cancelled());
  // 200 ms of waiting in the handler plus at least 100 ms until the first tick.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(progress->version_copy(), "1.4.2");
  EXPECT_EQ(progress->current_phase(), JobPhase::Downloading);
  const std::filesystem::path part = cache_dir / "rel-1.part";
  // Whether any bytes reached the disk by that tick is a matter of timing, so a missing part file
  // is fine, but a complete one is not.
  if (std::filesystem::exists(part)) {
    EXPECT_LT(std::filesystem::file_size(part), package.size());
  }
}

TEST_F(OnlineFlow, ACancelAtATickDropsTheDownloadAndKeepsThePartFile) {
  std::atomic<bool> connection_closed{false};
  on_package = [&](const TestRequest& request, TestConnection& c) {
    // Only the first download trickles. The retry at the end sends a range and gets the rest at
    // once.
    if (request.header("range")) {
      c.serve(request, package);
      return;
    }
    c.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(package.size()) + "\r\n\r\n");
    // 450 pieces with 10 ms between them take at least 4.5 seconds, which leaves ample time to
    // cancel after 50,000 bytes. A failed write or sleep means the client has closed the
    // connection.
    for (std::size_t at = 0; at < package.size(); at += 2000) {
      if (!c.write(std::string_view(package).substr(at, 2000)) || !c.sleep_for(10ms)) {
        connection_closed = true;
        return;
      }
    }
  };
  // Reads the progress the way the window does, from another thread, and cancels once bytes show.
  std::atomic<bool> over{false};
  std::atomic<bool> done_above_total{false};
  std::thread window([&] {
    while (!over) {
      std::uint64_t done = progress->done.load(), total = progress->total.load();
      if (progress->current_phase() == JobPhase::Downloading && total > 0 && done > total)
        done_above_total = true;
      if (done > 50'000) cancel->cancel();
      std::this_thread::sleep_for(5ms);
    }
  });
  auto fetched = run();
  over = true;
  // The thread reads the `progress` and `cancel` members, so it must have ended before they are
  // replaced further down.
  window.join();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), JobError::cancelled());
  EXPECT_FALSE(done_above_total);
  const std::uint64_t kept = std::filesystem::file_size(cache_dir / "rel-1.part");
  EXPECT_GT(kept, 50'000u);
  EXPECT_LT(kept, package.size());
  // The kept bytes must be an exact start of the package, or resuming after them would build a
  // corrupt file.
  EXPECT_EQ(read_file(cache_dir / "rel-1.part"), package.substr(0, kept));
  // The request was abandoned: the server's writes start failing.
  for (int i = 0; i < 200 && !connection_closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(connection_closed);

  // "Try again": a new job resumes where the dropped one stopped.
  progress = std::make_shared<JobProgress>();
  // The old flag stays set, and a job started with it would end at once.
  cancel = std::make_shared<CancelFlag>();
  auto again = run();
  ASSERT_TRUE(again.has_value()) << again.error().text;
  // A missing header becomes an empty string, in which "bytes=" is not found, so this also fails
  // when the retry did not resume.
  EXPECT_EQ(package_requests().back().header("range").value_or("").rfind("bytes=", 0), 0u);
  EXPECT_EQ(read_file(again->package_path), package);
}

// Cancel and completion race here, so both results are accepted. In either case the part file must
// hold a correct start of the package, and on success the whole of it.
TEST_F(OnlineFlow, ACancelJustAsTheDownloadCompletesEndsEitherWayWithoutHarm) {
  // All but the last byte, then the last one the moment the window cancels.
  on_package = [this](const TestRequest&, TestConnection& c) {
    c.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(package.size()) + "\r\n\r\n");
    c.write(std::string_view(package).substr(0, package.size() - 1));
    while (!cancel->is_set())
      if (!c.sleep_for(1ms)) return;
    c.write(std::string_view(package).substr(package.size() - 1));
  };
  std::thread window([this] {
    while (progress->done.load() < package.size() - 1) std::this_thread::sleep_for(1ms);
    cancel->cancel();
  });
  auto fetched = run();
  window.join();
  const std::filesystem::path part = cache_dir / "rel-1.part";
  if (fetched.has_value()) {
    EXPECT_EQ(progress->done.load(), package.size());
    EXPECT_EQ(read_file(part), package);
  } else {
    EXPECT_EQ(fetched.error(), JobError::cancelled());
    EXPECT_TRUE(std::filesystem::exists(part));
    EXPECT_EQ(read_file(part), package.substr(0, std::filesystem::file_size(part)));
  }
}

TEST_F(OnlineFlow, TheFirstTickShowsAnEarlierPartFile) {
  write_file(cache_dir / "rel-1.part", std::string_view(package).substr(0, 4321));
  on_package = [this](const TestRequest& request, TestConnection& c) {
    // The answer is held back for 400 ms while the thread looks 250 ms after the phase changes. No
    // new bytes can have arrived by then, so the 4321 comes from the file on disk.
    c.sleep_for(400ms);
    c.serve(request, package);
  };
  std::atomic<std::uint64_t> seen{0};
  std::thread window([&] {
    while (progress->current_phase() != JobPhase::Downloading) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(250ms);
    seen = progress->done.load();
  });
  auto fetched = run();
  window.join();
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text;
  EXPECT_EQ(seen.load(), 4321u);
}

TEST_F(OnlineFlow, TicksNeverShowMoreThanTheSize) {
  // A folder in the part file's place: it cannot be removed or written, and its length on disk
  // exceeds the (small) release size until the download fails on opening it.
  std::filesystem::create_directories(cache_dir / "rel-1.part");
  struct stat info {};
  ASSERT_EQ(::stat((cache_dir / "rel-1.part").c_str(), &info), 0);
  // The release size below is one less than this. A length of 1 would give size 0, which
  // signed_release replaces with the full package length.
  ASSERT_GT(info.st_size, 1);
  // With a folder length of 4096, for example, the release claims 4095 bytes, and a tick must show
  // 4095 and not 4096.
  release = signed_release("rel-1", static_cast<std::uint64_t>(info.st_size) - 1);
  on_package = [this](const TestRequest& request, TestConnection& c) {
    c.sleep_for(400ms);
    c.serve(request, std::string_view(package).substr(0, release.size));
  };
  std::atomic<std::uint64_t> done{0}, total{0};
  std::thread window([&] {
    while (progress->current_phase() != JobPhase::Downloading) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(250ms);
    done = progress->done.load();
    total = progress->total.load();
  });
  auto fetched = run();
  window.join();
  EXPECT_EQ(total.load(), release.size);
  EXPECT_EQ(done.load(), release.size);
  ASSERT_FALSE(fetched.has_value());
  // A failure to open the part file during the download is reported as rejected with the system's
  // text, unlike a cache folder that cannot be made, which has the Io kind.
  EXPECT_EQ(fetched.error(), JobError::rejected(IoError::os(EISDIR).display()));
}

// An id becomes a file name through part_file_name, so it is limited to 1 to 64 ASCII letters,
// digits, '-' and '_'. The explicit length 3 keeps the NUL inside the string; without it the id
// would be a plain "a".
TEST(OnlineHelpers, ReleaseIdsAreSafeFileNames) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"a", true},
      {std::string(64, 'Z'), true},
      {"rel-1_0-ABC", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"rel.1", false},
      {"../x", false},
      {"a/b", false},
      {"a b", false},
      {std::string("a\0b", 3), false},
      {"\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_release_id(c.id), c.valid) << c.id;
  EXPECT_EQ(part_file_name("rel-7"), "rel-7.part");
}

TEST(OnlineHelpers, FreeBytesAsksTheFileSystem) {
  test::TempDir folder;
  auto free = free_bytes(folder.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(free_bytes(folder.path() / "missing" / "deeper").has_value());
  // Six bytes with a NUL after "/tmp". Passed on as a C string it would name the existing /tmp and
  // give an answer for the wrong path.
  EXPECT_FALSE(free_bytes(std::filesystem::path(std::string("/tmp\0x", 6))).has_value());
}

// The suffix must be exactly ".part", in lower case, with at least one character before it:
// "..part" goes because its stem is ".", while ".part" stays.
TEST(OnlineHelpers, RemoveStalePartsKeepsOnlyTheCurrentOne) {
  test::TempDir folder;
  const std::filesystem::path dir = folder.path();
  for (const char* name : {"keep.part", "a.part", "b.c.part", "..part", ".part", "X.PART", "y.Part", "part",
                           "z.part.bak", "w.parts"})
    write_file(dir / name, "x");
  remove_stale_parts(dir, dir / "keep.part");
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"keep.part", ".part", "X.PART", "y.Part", "part", "z.part.bak",
                                         "w.parts"}));
  // A folder that does not exist is no error; an exception here would fail the test.
  remove_stale_parts(dir / "missing", dir / "keep.part");
}

}  // namespace
}  // namespace kestrano

/*
 * Checks the steps that decide whether an update is genuine: the text that is signed, the Base64
 * of the signature, the Ed25519 check and the SHA-256 of the package file. Most signature cases
 * start from sample_release, which signed_by signs with a fresh key pair; a test then changes one
 * thing in a copy and expects the verdict to follow. Fixed digests and the Wycheproof vectors give
 * answers that do not depend on the code under test. The file tests write into a temporary folder
 * and also cover errors, links and fifos.
 */
#include "update/verify.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "tests/support/fifo_guard.hpp"
#include "tests/support/peers.hpp"
#include "tests/support/temp_dir.hpp"
#include "update/base64.hpp"
#include "update/openssl.hpp"

namespace kestrano {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads two digits per byte, so "00ab" gives 0x00, 0xAB. A last single digit is dropped, and
// std::stoi throws on a pair that does not start with a hex digit.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string base64(const Bytes& bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. For 64 bytes the buffer is 4
  // * 22 + 1 = 89 characters, the returned length is 88, and the resize below cuts the NUL off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// A throw-away Ed25519 key pair made by OpenSSL for each test.
class KeyPair {
 public:
  KeyPair() {
    EvpPkeyCtx context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
      // A constructor cannot use the ASSERT macros, which return a value-less failure from the
      // function, so the failure is recorded and key_ stays null.
      ADD_FAILURE() << "Ed25519 key generation failed";
      return;
    }
    // From here key_ owns the key that keygen allocated.
    key_.reset(made);
    // In and out: the room in the buffer going in, the bytes written coming back.
    std::size_t length = public_key_.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &length), 1);
    EXPECT_EQ(length, 32u);
  }

  // Ed25519 signs the whole message in one call and does its own hashing, so the digest argument
  // is null and there is no update step.
  Bytes sign(std::string_view message) const {
    EvpMdCtx context(EVP_MD_CTX_new());
    Bytes signature(64);
    std::size_t length = signature.size();
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &length,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EXPECT_EQ(length, 64u);
    return signature;
  }

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

 private:
  EvpPkey key_;
  std::array<std::uint8_t, 32> public_key_{};
};

Release sample_release() {
  Release release;
  release.id = "kestrano-1.4.2-linux-x86_64";
  release.version = "1.4.2";
  release.build = 1402;
  release.platform = "linux";
  release.arch = "x86_64";
  release.channel = "stable";
  release.notes = "Faster start.\nFixes.";
  release.published_at = "2026-12-01T10:00:00Z";
  release.size = 73400320;
  release.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  release.url = "/packages/kestrano-1.4.2-linux-x86_64.zip";
  release.install = InstallMode::Button;
  return release;
}

// Signs the release as it stands, so covered fields must be set before the call. The signature
// field is not part of the signed text. A release without a signed text makes value() throw.
Release signed_by(const KeyPair& keys, Release release) {
  release.signature = base64(keys.sign(signed_release_text(release).value()));
  return release;
}

TEST(HexLower, TwoDigitsPerByte) {
  EXPECT_EQ(hex_lower(Bytes{}), "");
  EXPECT_EQ(hex_lower(Bytes{0x00, 0xAB}), "00ab");
  EXPECT_EQ(hex_lower(Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xCD, 0xEF, 0xFF}), "0123456789cdefff");
}

TEST(DecodeBase64Standard, StrictCanonicalPaddedText) {
  // Padding is required, and leftover bits must be zero: "Zg==" is "f", but "Zh==" would decode to
  // the same byte with a stray bit set, so it is refused. The last case has eight characters with
  // a NUL in the middle; a decoder that stopped there would wrongly see a valid "Zm9v".
  const struct {
    std::string text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"", Bytes{}},
      {"Zg==", bytes_of("f")},
      {"Zm8=", bytes_of("fo")},
      {"Zm9v", bytes_of("foo")},
      {"Zm9vYmFy", bytes_of("foobar")},
      {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zm8", std::nullopt},
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zm=v", std::nullopt},
      {"Zm 9v", std::nullopt},
      {" Zm9v", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm9v_-==", std::nullopt},
      {std::string("Zm9v\0AAA", 8), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64_standard(c.text), c.bytes);
  }
}

// The notes enter the text only as a digest, so empty notes still give a full last line, with the
// SHA-256 of no bytes.
TEST(SignedReleaseText, EightLinesWithTheNotesDigest) {
  Release release = sample_release();
  release.notes = "";
  EXPECT_EQ(signed_release_text(release),
            "kestrano-update/1\n"
            "platform:linux\n"
            "arch:x86_64\n"
            "channel:stable\n"
            "version:1.4.2\n"
            "build:1402\n"
            "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
            "notes-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
  release.notes = "abc";
  EXPECT_TRUE(signed_release_text(release)->ends_with(
      "\nnotes-sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"));
  // Line breaks are allowed in the notes, since their digest stays on one line; the other text
  // fields may not hold them.
  release.notes = "line one\r\nline two\n";
  EXPECT_TRUE(signed_release_text(release).has_value());
}

// A line break in a field could forge a line: the platform "linux\nfake:1" would add "fake:1" as a
// line of its own. Each case spoils one field of a fresh sample, so the refusal has one cause.
TEST(SignedReleaseText, NoneForReleasesThatCannotBeSigned) {
  const struct {
    const char* what;
    std::function<void(Release&)> change;
  } cases[] = {
      {"build 0", [](Release& r) { r.build = 0; }},
      {"empty platform", [](Release& r) { r.platform = ""; }},
      {"empty arch", [](Release& r) { r.arch = ""; }},
      {"empty channel", [](Release& r) { r.channel = ""; }},
      {"empty version", [](Release& r) { r.version = ""; }},
      {"line feed in platform", [](Release& r) { r.platform = "linux\nfake:1"; }},
      {"carriage return in arch", [](Release& r) { r.arch = "x86_64\r"; }},
      {"line feed in channel", [](Release& r) { r.channel = "\nstable"; }},
      {"line feed in version", [](Release& r) { r.version = "1.4\n.2"; }},
      {"upper-case sha256", [](Release& r) { r.sha256[0] = 'F'; }},
      {"63-digit sha256", [](Release& r) { r.sha256.pop_back(); }},
      {"65-digit sha256", [](Release& r) { r.sha256 += "0"; }},
      {"non-hex sha256", [](Release& r) { r.sha256[10] = 'g'; }},
      {"empty sha256", [](Release& r) { r.sha256 = ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Release release = sample_release();
    c.change(release);
    EXPECT_EQ(signed_release_text(release), std::nullopt);
  }
}

TEST(VerifyReleaseSignature, SignedFieldsAreCoveredAndOthersAreNot) {
  const KeyPair keys;
  const Release good = signed_by(keys, sample_release());
  EXPECT_TRUE(verify_release_signature(good, keys.public_key()));

  // Toggles the lowest bit of the middle character: "linux" becomes "lioux", and build 1402 below
  // becomes 1403 in the same way. No flip here makes a line break, so the release can still be
  // signed and only the signature check can refuse it. The text must not be empty.
  const auto flip = [](std::string& text) { text[text.size() / 2] ^= 0x01; };
  // sha256 is not flipped, because its middle 'a' would become a character that is not hex, and
  // the release would be refused for its form instead of its signature. The cases marked true show
  // fields the signature does not protect, such as size and url.
  const struct {
    const char* what;
    std::function<void(Release&)> change;
    bool verifies;
  } cases[] = {
      {"platform", [&](Release& r) { flip(r.platform); }, false},
      {"arch", [&](Release& r) { flip(r.arch); }, false},
      {"channel", [&](Release& r) { flip(r.channel); }, false},
      {"version", [&](Release& r) { flip(r.version); }, false},
      {"build", [](Release& r) { r.build ^= 1; }, false},
      {"sha256", [](Release& r) { r.sha256[5] = r.sha256[5] == '0' ? '1' : '0'; }, false},
      {"notes", [&](Release& r) { flip(r.notes); }, false},
      {"notes emptied", [](Release& r) { r.notes.clear(); }, false},
      {"id", [](Release& r) { r.id = "something-else"; }, true},
      {"size", [](Release& r) { r.size = 1; }, true},
      {"url", [](Release& r) { r.url = "/elsewhere.zip"; }, true},
      {"url dropped", [](Release& r) { r.url.reset(); }, true},
      {"published_at", [](Release& r) { r.published_at.reset(); }, true},
      {"install", [](Release& r) { r.install = InstallMode::Start; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy keeps the signature made for the unchanged release.
    Release release = good;
    c.change(release);
    EXPECT_EQ(verify_release_signature(release, keys.public_key()), c.verifies);
  }

  // Damages one bit in each of the 64 bytes in turn and encodes the result again, so the Base64
  // stays well formed and the refusal comes from the signature itself.
  const Bytes signature = decode_base64_standard(good.signature).value();
  for (std::size_t i = 0; i < signature.size(); ++i) {
    Bytes damaged = signature;
    damaged[i] ^= 0x20;
    Release release = good;
    release.signature = base64(damaged);
    EXPECT_FALSE(verify_release_signature(release, keys.public_key())) << "byte " << i;
  }

  const KeyPair other;
  EXPECT_FALSE(verify_release_signature(good, other.public_key()));
}

TEST(VerifyReleaseSignature, SignatureTextRules) {
  const KeyPair keys;
  const Release good = signed_by(keys, sample_release());
  const std::string& b64 = good.signature;
  // The last character of 64 bytes of Base64 carries 2 bits that must stay 0.
  std::string leftover = b64;
  // Of the 88 characters, index 85 is the last before the two "=". In canonical text it is A, Q, g
  // or w, so adding one stays inside the alphabet and only sets a leftover bit.
  leftover[leftover.size() - 3] = static_cast<char>(leftover[leftover.size() - 3] + 1);
  // UTF-8 for white space from one to three bytes long, so trimming has to match whole sequences
  // and not single bytes. U+2000, U+2005 and U+200A stand for the start, middle and end of one
  // run.
  const std::string unicode_spaces[] = {
      " ",
      "\t",
      "\n",
      "\r\n",
      "\v",
      "\f",
      "\xC2\x85",
      "\xC2\xA0",
      "\xE1\x9A\x80",
      "\xE2\x80\x80",
      "\xE2\x80\x85",
      "\xE2\x80\x8A",
      "\xE2\x80\xA8",
      "\xE2\x80\xA9",
      "\xE2\x80\xAF",
      "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (const std::string& space : unicode_spaces) {
    SCOPED_TRACE(hex_lower(bytes_of(space)));
    Release release = good;
    // Two at the end, so trimming must go on after the first one it removes.
    release.signature = space + b64 + space + space;
    EXPECT_TRUE(verify_release_signature(release, keys.public_key()));
    // Position 40 falls between two groups of four. White space is dropped at the ends only, so
    // even there it spoils the signature.
    release.signature = b64.substr(0, 40) + space + b64.substr(40);
    EXPECT_FALSE(verify_release_signature(release, keys.public_key()));
  }
  // 65 bytes encode to 88 characters, just as 64 do, so the length of the text cannot tell them
  // apart; the decoded length must be checked.
  const struct {
    const char* what;
    std::string signature;
  } refused[] = {
      {"no padding", b64.substr(0, b64.size() - 2)},
      {"non-zero leftover bits", leftover},
      {"zero-width space is not white space", "\xE2\x80\x8B" + b64},
      {"63 bytes", base64(Bytes(63, 1))},
      {"65 bytes", base64(Bytes(65, 1))},
      {"empty", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    Release release = good;
    release.signature = c.signature;
    EXPECT_FALSE(verify_release_signature(release, keys.public_key()));
  }
  // White space of different byte lengths is mixed at the ends, and the space between the letters
  // stays.
  EXPECT_EQ(trim_unicode_space(" \xE3\x80\x80 a b\xC2\xA0"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B"), "\xE2\x80\x8B");

  Release unsignable = good;
  unsignable.build = 0;
  // A genuine signature, but over the sample with build 1402. Build 0 has no signed text, so there
  // is nothing to check it against. signed_by could not be used here, because its value() would
  // throw.
  unsignable.signature = base64(keys.sign(signed_release_text(sample_release()).value()));
  EXPECT_FALSE(verify_release_signature(unsignable, keys.public_key()));
}

// The Ed25519 vectors of Project Wycheproof: every verdict must match, the edge cases of
// non-canonical encodings and malleable signatures included.
TEST(VerifyEd25519, WycheproofVectors) {
  const auto path = test::peers_dir() / "wycheproof" / "ed25519_test.json";
  const std::string text = test::file_text(path);
  ASSERT_FALSE(text.empty()) << path;
  // With exceptions off, broken JSON comes back as a discarded value, which the next line turns
  // into a test failure.
  const auto suite = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(suite.is_discarded());
  int count = 0;
  for (const auto& group : suite.at("testGroups")) {
    const Bytes key = from_hex(group.at("publicKey").at("pk").get<std::string>());
    for (const auto& test : group.at("tests")) {
      const Bytes message = from_hex(test.at("msg").get<std::string>());
      const Bytes signature = from_hex(test.at("sig").get<std::string>());
      const std::string result = test.at("result").get<std::string>();
      // Any third verdict must stop the test; the comparison below would otherwise count it as
      // "invalid".
      ASSERT_TRUE(result == "valid" || result == "invalid") << result;
      EXPECT_EQ(verify_ed25519(key, message, signature), result == "valid")
          << "tcId " << test.at("tcId") << ": " << test.at("comment");
      ++count;
    }
  }
  // Guards against vectors that were skipped without notice.
  EXPECT_EQ(count, suite.at("numberOfTests").get<int>());
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_.path(); }

  // The stream is a temporary that closes at the end of its statement, so the content is on file
  // before the path is returned. Writing the same name again replaces the old content.
  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  test::TempDir temp_;
  std::filesystem::path dir_;
};

// An empty file has a digest like any other and is not an error.
TEST_F(Sha256File, KnownDigests) {
  const struct {
    std::string content;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    EXPECT_EQ(sha256_file_hex(write("f", c.content)), c.digest);
  }
}

TEST_F(Sha256File, BlockBoundariesMatchAOneShotDigest) {
  // One byte below, exactly at and one byte above 65536, then three times that with 7 bytes left
  // over.
  for (std::size_t size :
       {std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{3 * 65536 + 7}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // Without i / 251 the pattern would repeat every 256 bytes and all blocks of 65536 would be
    // equal, so a block read twice or out of order would go unnoticed.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    std::array<std::uint8_t, 32> digest{};
    EVP_Digest(content.data(), content.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    EXPECT_EQ(sha256_file_hex(write("f", content)), hex_lower(digest));
  }
}

TEST_F(Sha256File, ReturnsTheSystemError) {
  EXPECT_EQ(sha256_file_hex(dir_ / "missing"), unexpected(IoError::os(ENOENT)));
  // A folder reports EISDIR, not the "not a regular file" error that the fifo gets below.
  EXPECT_EQ(sha256_file_hex(dir_), unexpected(IoError::os(EISDIR)));
}

// The package lies in the user's cache: what someone put in its place is neither followed nor
// waited on.
TEST_F(Sha256File, ReadsNoLinkAndWaitsOnNoFifo) {
  const std::filesystem::path outside = write("outside", "abc");
  const std::filesystem::path link = dir_ / "link";
  std::filesystem::create_symlink(outside, link);
  // The target is readable and has a known digest, so following the link would give a value
  // instead of ELOOP.
  EXPECT_EQ(sha256_file_hex(link), unexpected(IoError::os(ELOOP)));

  const std::filesystem::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a fifo for reading blocks until a writer comes. The guard allows five seconds,
  // so a hang is not left to stall the test run.
  EXPECT_EQ(test::without_hanging_on(
                fifo, [&] { return sha256_file_hex(fifo); }, std::chrono::seconds(5)),
            unexpected(IoError::custom(std::string(not_a_regular_file_text))));
}

}  // namespace
}  // namespace kestrano

// Walks one release through the update client's checks: a throw-away signing key, a signed
// release, the server's JSON answer read back, the signature verified, a tampered copy refused,
// and a sample package hashed.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "update/base64.hpp"
#include "update/openssl.hpp"
#include "update/records.hpp"
#include "update/verify.hpp"

namespace {

using kestrano::EvpMdCtx;
using kestrano::EvpPkey;
using kestrano::EvpPkeyCtx;

// Plays both sides of a release check in one process: steps 1 to 4 build, sign and publish a
// release, and steps 5 to 8 read it back and test it as a client would. What passes between the
// sides is the JSON in body, the public key as base64 text and the package on disk. The order is
// binding: size and digest go into the release before it is signed, and the signature before the
// answer is built. Failed preparations leave early through fail, while the outcomes of the checks
// are printed and the decisive ones set the exit status.
std::string base64(const std::vector<unsigned char>& bytes) {
  // Every started group of 3 bytes becomes 4 characters, plus one for the zero byte
  // EVP_EncodeBlock appends. A 32-byte key takes 4 * 11 + 1 = 45, and the resize below cuts that
  // to 44.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

void step(int number, const char* title) { std::printf("\n%d. %s\n", number, title); }

// A final newline adds no empty line, because the loop ends once start reaches the size; empty
// text prints nothing.
void indented(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline end is npos, and substr cuts the oversized count down to the rest
    // of the text.
    std::printf("     | %s\n", text.substr(start, end - start).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Returns the exit status, so main can report and leave in one statement.
int fail(const char* what) {
  std::fprintf(stderr, "release-demo: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  std::printf("Kestrano release check, step by step\n");

  step(1, "Making a throw-away Ed25519 signing key");
  EvpPkeyCtx keygen(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  // The conditions run in order: a context that could not be made stops the chain before it is
  // used, and made is set only by the last call.
  if (!keygen || EVP_PKEY_keygen_init(keygen.get()) != 1 || EVP_PKEY_keygen(keygen.get(), &made) != 1) {
    return fail("no Ed25519 key");
  }
  const EvpPkey key(made);
  std::vector<unsigned char> public_key(32);
  // Goes in as the room in the buffer and comes back as the length written; a raw Ed25519 public
  // key has 32 bytes.
  std::size_t public_length = public_key.size();
  EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_length);
  const std::string release_key = base64(public_key);
  std::printf("   public key (the installer's built-in release key): %s\n", release_key.c_str());

  step(2, "Writing a sample package and describing it as a release");
  // mkdtemp replaces the X's in place, so this must be a writable array, and later uses read the
  // finished name from it.
  char folder[] = "/tmp/kestrano-release-demo-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return fail("no temporary folder");
  const std::filesystem::path package = std::filesystem::path(folder) / "kestrano-1.4.2-linux-x86_64.zip";
  {
    // The enclosing block closes the stream, so all lines have reached the file before it is
    // hashed and measured.
    std::ofstream out(package, std::ios::binary);
    for (int i = 0; i < 20000; ++i) out << "sample package line " << i << "\n";
  }
  const auto package_digest = kestrano::sha256_file_hex(package);
  if (!package_digest) return fail(package_digest.error().display().c_str());
  kestrano::Release release;
  release.id = "kestrano-1402-linux-x86_64";
  release.version = "1.4.2";
  release.build = 1402;
  release.platform = "linux";
  release.arch = "x86_64";
  release.channel = "stable";
  release.notes = "Faster start.\nСообщения отправляются быстрее.";
  release.published_at = "2026-12-21T12:00:00Z";
  release.size = std::filesystem::file_size(package);
  release.sha256 = *package_digest;
  release.url = "/packages/kestrano-1.4.2-linux-x86_64.zip";
  release.install = kestrano::InstallMode::Button;
  std::printf("   package %s, %llu bytes\n", package.c_str(), static_cast<unsigned long long>(release.size));

  step(3, "Signing the signed release text");
  const auto text = kestrano::signed_release_text(release);
  if (!text) return fail("the release cannot be signed");
  indented(*text);
  EvpMdCtx signer(EVP_MD_CTX_new());
  std::vector<unsigned char> signature(64);
  std::size_t signature_length = signature.size();
  // Ed25519 does its own hashing, so no digest is named, and the whole text must go in with a
  // single EVP_DigestSign call.
  if (EVP_DigestSignInit(signer.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(signer.get(), signature.data(), &signature_length,
                     reinterpret_cast<const unsigned char*>(text->data()), text->size()) != 1) {
    return fail("signing failed");
  }
  release.signature = base64(signature);
  std::printf("   signature: %s\n", release.signature.c_str());

  step(4, "The server's answer to the newest-release query");
  // published_at and url are optional fields, dereferenced here because both were set above. The
  // install text has to name the same mode as InstallMode::Button, or the record read back would
  // differ from the one written.
  const nlohmann::json answer = {
      {"release",
       {{"id", release.id},
        {"version", release.version},
        {"build", release.build},
        {"platform", release.platform},
        {"arch", release.arch},
        {"channel", release.channel},
        {"notes", release.notes},
        {"published_at", *release.published_at},
        {"size", release.size},
        {"sha256", release.sha256},
        {"signature", release.signature},
        {"url", *release.url},
        {"install", "button"}}},
      {"check_after", 3600},
      {"required", nullptr},
  };
  const std::string body = answer.dump(2, ' ', false);
  indented(body);

  step(5, "Reading the answer back");
  const auto latest = kestrano::read_latest(body);
  if (!latest) return fail(("ответ не разобран: " + latest.error()).c_str());
  // An answer can be well formed and still carry no release, so this is asked apart from the parse
  // error, before anything is dereferenced.
  if (!latest->release) return fail("the answer has no release");
  std::printf("   release %s (build %llu) for %s/%s on channel %s, %llu bytes\n",
              latest->release->version.c_str(), static_cast<unsigned long long>(latest->release->build),
              latest->release->platform.c_str(), latest->release->arch.c_str(),
              latest->release->channel.c_str(), static_cast<unsigned long long>(latest->release->size));
  std::printf("   the record read equals the one written: %s\n", *latest->release == release ? "yes" : "NO");

  step(6, "Verifying the signature with the built-in key");
  const auto decoded_key = kestrano::decode_base64_standard(release_key);
  // The size must be checked first: the fixed-size span below is built from a bare pointer and
  // cannot notice a shorter key. It only views these bytes, so decoded_key has to outlive it.
  if (!decoded_key || decoded_key->size() != 32) return fail("unusable release key");
  std::span<const std::uint8_t, 32> key_bytes(decoded_key->data(), 32);
  const bool genuine = kestrano::verify_release_signature(*latest->release, key_bytes);
  std::printf("   signature verifies: %s\n", genuine ? "yes" : "NO");

  step(7, "A tampered copy of the answer");
  std::string tampered_body = body;
  // The quotes make the search hit the version value and not the 1.4.2 inside the url. Five
  // characters and two quotes make the 7 replaced, so the JSON stays well formed and only the
  // version differs from what was signed.
  tampered_body.replace(tampered_body.find("\"1.4.2\""), 7, "\"1.4.3\"");
  const auto tampered = kestrano::read_latest(tampered_body);
  // An unreadable answer, an absent release and a failed signature all count as not accepted; the
  // order also guards each dereference.
  const bool tampered_accepted =
      tampered && tampered->release && kestrano::verify_release_signature(*tampered->release, key_bytes);
  std::printf("   version changed to 1.4.3 without a new signature; verifies: %s\n",
              tampered_accepted ? "YES" : "no");
  // Changed on a copy, because step 8 and the final verdict still need the release as it was read.
  kestrano::Release moved = *latest->release;
  moved.url = "/mirror/elsewhere.zip";
  std::printf("   url changed (not covered by the signature); verifies: %s\n",
              kestrano::verify_release_signature(moved, key_bytes) ? "yes" : "no");
  const auto broken = kestrano::read_latest(R"({"release":{"id":"x","id":"y"}})");
  std::printf("   an answer with a repeated key is refused: %s\n",
              broken ? "NOT refused" : broken.error().c_str());

  step(8, "Hashing the downloaded package");
  // Hashes the file anew and compares with the digest that came through the JSON, not the one kept
  // from step 2.
  const auto digest = kestrano::sha256_file_hex(package);
  if (!digest) return fail(digest.error().display().c_str());
  std::printf("   sha256 of the file: %s\n   matches the release:  %s\n", digest->c_str(),
              *digest == latest->release->sha256 ? "yes" : "NO");
  const auto missing = kestrano::sha256_file_hex(std::filesystem::path(folder) / "missing.zip");
  std::printf("   a missing file reports: %s\n", missing ? "no error" : missing.error().display().c_str());

  std::filesystem::remove_all(folder);
  // The changed url, the repeated key and the missing file are only shown above; their outcomes do
  // not affect the exit status.
  const bool ok = genuine && !tampered_accepted && *latest->release == release && *digest == release.sha256;
  std::printf("\n%s\n", ok ? "All checks behaved as expected." : "Something did not behave as expected.");
  return ok ? 0 : 1;
}

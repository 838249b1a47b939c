// orvanta-release: the publisher's side of signed launcher releases. It makes
// a key pair, signs a release feed into the signature file served beside it,
// and checks such a file as a launcher would. The private key never leaves
// the publisher's machine; launchers carry only public keys.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/signing.h"
#include "base/strings.h"
#include "services/launcher_updater/feed_signature.h"
#include "services/launcher_updater/release_feed.h"

namespace {

using namespace orv;

constexpr const char* kUsage =
    "usage: orvanta-release keygen NAME\n"
    "       orvanta-release sign RELEASES --key NAME.key\n"
    "       orvanta-release verify RELEASES [--keys KEY[,KEY...]]\n"
    "\n"
    "keygen  writes the private key NAME.key (PEM, mode 0600; an existing file is never\n"
    "        replaced) and the public key NAME.pub (base64), and prints the public key.\n"
    "sign    writes RELEASES.sig: the Ed25519 signature of RELEASES' exact bytes, as base64.\n"
    "        Sign again after every change to RELEASES.\n"
    "verify  checks RELEASES.sig against the given public keys, or else against the keys\n"
    "        this build trusts (ORVANTA_RELEASE_KEYS overrides them), as the launcher does.\n"
    "\n"
    "Exit status: 0 done (verify: the signature holds); 1 failed; 2 wrong usage.\n";

// Failed returns 1 for work that went wrong; Usage returns 2 and prints the full help after the
// reason.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& why) {
  std::fprintf(stderr, "orvanta-release: %s\n%s", why.c_str(), kUsage);
  return kExitUsage;
}

int Failed(const Error& e) {
  std::fprintf(stderr, "orvanta-release: %s\n", e.Message().c_str());
  return kExitFailed;
}

// The private key is written once, under its final name and mode from the
// start, so that it is never readable by others even for a moment.
Status WriteNewPrivateKey(const std::string& path, std::string_view pem) {
  // O_EXCL makes the open fail when the file exists, so an earlier private key cannot be
  // overwritten, even by two runs at once.
  auto fd = OpenFile(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (!fd) return Fail(fd.error());
  if (!WriteAll(fd->Get(), pem)) {
    // errno is saved first because removing the file may change it. The partial file has to go, or
    // O_EXCL would block the next attempt.
    const int err = errno;
    (void)RemoveFile(path);
    return Fail(SysError(err, "write", path));
  }
  // Some write errors show up only on close, so success is not reported before the close has
  // succeeded.
  if (auto s = fd->Close(); !s) {
    (void)RemoveFile(path);
    return s;
  }
  return {};
}

// For the name "rel" this writes rel.key and rel.pub. An existing public file is refused here,
// before a pair is generated; an existing private file is refused by O_EXCL in WriteNewPrivateKey.
int Keygen(const std::string& name) {
  const std::string key_path = name + ".key", pub_path = name + ".pub";
  if (auto e = Exists(pub_path); e && *e) return Failed(Errorf("{} exists already; keys are never replaced", pub_path));
  auto pair = GenerateSigningKey();
  if (!pair) return Failed(pair.error());
  if (auto s = WriteNewPrivateKey(key_path, pair->private_pem); !s) return Failed(s.error());
  const std::string pub = Base64Encode(pair->public_key);
  if (auto s = WriteFile(pub_path, pub + "\n", 0644); !s) return Failed(s.error());
  // Standard output gets the public key alone, so a script can capture it; the notes go to
  // standard error.
  std::printf("%s\n", pub.c_str());
  std::fprintf(stderr, "orvanta-release: private key %s (keep it off the release server), public key %s\n",
               key_path.c_str(), pub_path.c_str());
  return 0;
}

// Lines the launcher would skip are worth a word before they are signed.
void WarnAboutLines(std::string_view feed) {
  int line_no = 0, releases = 0;
  for (const std::string& raw : Split(feed, "\n")) {
    // Blank lines are counted too, so the number in a warning matches the line in the file.
    ++line_no;
    const std::string line = NormaliseFeedLine(raw);
    if (line.empty()) continue;
    if (auto info = parseReleaseInfo(line); !info) {
      std::fprintf(stderr, "orvanta-release: warning: line %d is skipped by launchers: %s\n", line_no,
                   info.error().Message().c_str());
    } else {
      ++releases;
    }
  }
  std::fprintf(stderr, "orvanta-release: %d release line(s)\n", releases);
}

// Reads both files before writing anything. Warnings from WarnAboutLines do not stop the signing,
// and the bytes signed are those read from the file, not the normalised lines.
int SignFeed(const std::string& feed_path, const std::string& key_path) {
  auto feed = ReadFile(feed_path);
  if (!feed) return Failed(feed.error());
  auto key = ReadFile(key_path);
  if (!key) return Failed(key.error());
  WarnAboutLines(*feed);
  auto sig = Sign(*key, *feed);
  if (!sig) return Failed(Errorf("{}: {}", key_path, sig.error()));
  const std::string sig_path = feed_path + std::string(kFeedSignatureSuffix);
  if (auto s = WriteFileAtomic(sig_path, SignatureFileText(*sig), 0644); !s) return Failed(s.error());
  // The signature is already written by now. The public key serves only the message, so failing to
  // derive it prints "?" and the command still succeeds.
  auto pub = PublicKeyOf(*key);
  std::fprintf(stderr, "orvanta-release: wrote %s, signed by %s\n", sig_path.c_str(),
               pub ? Base64Encode(*pub).c_str() : "?");
  return 0;
}

int VerifyFeed(const std::string& feed_path, const std::string& key_list) {
  auto keys = ParseReleaseKeys(key_list);
  if (!keys) return Failed(keys.error());
  // An empty key list is refused before the files are read, so a missing key setup is reported as
  // such and not as a bad signature.
  if (keys->empty())
    return Failed(Error::New("no trusted release key given (--keys) or configured (ORVANTA_RELEASE_KEYS)"));
  auto feed = ReadFile(feed_path);
  if (!feed) return Failed(feed.error());
  const std::string sig_path = feed_path + std::string(kFeedSignatureSuffix);
  auto sig = ReadFile(sig_path);
  if (!sig) return Failed(sig.error());
  if (auto s = VerifyFeedSignature(*feed, *sig, *keys); !s) return Failed(Errorf("{}: {}", sig_path, s.error()));
  std::printf("%s: good signature\n", sig_path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string command = args[0];
  std::vector<std::string> positional;
  std::string key_path;
  // The optional records whether --keys was given at all; without it, verify falls back to the
  // keys from the settings.
  std::optional<std::string> keys;
  // Both options are accepted for every command here, and each command rejects the wrong one below
  // with its own message. Values must be separate arguments: "--keys=K" ends up as an unknown
  // option.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--key" || a == "--keys") {
      // This bound keeps the args[++i] below in range. There, a still refers to the option itself,
      // and emplace() gives a fresh string to assign to, so a repeated option replaces the earlier
      // value.
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      (a == "--key" ? key_path : keys.emplace()) = args[++i];
    } else if (a.starts_with("--")) {
      return Usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  // This runs before the command name is checked, so an unknown command with no file gets this
  // message first.
  if (positional.size() != 1) return Usage(command + " takes exactly one file or name");
  if (command == "keygen") {
    if (!key_path.empty() || keys) return Usage("keygen takes no options");
    return Keygen(positional[0]);
  }
  if (command == "sign") {
    if (key_path.empty()) return Usage("sign needs --key");
    if (keys) return Usage("sign takes --key, not --keys");
    return SignFeed(positional[0], key_path);
  }
  if (command == "verify") {
    if (!key_path.empty()) return Usage("verify takes --keys (public keys), not --key");
    return VerifyFeed(positional[0], keys ? *keys : GetSettings().release_keys);
  }
  return Usage("unknown command " + command);
}

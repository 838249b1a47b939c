/*
 * Brings up five loopback HTTP servers in one process around a shared in-memory World and hands
 * tests the controls to bend what they serve. Start builds an Impl and runs its Init, which
 * prepares the data folder, seeds the world, then starts content delivery, API, release feed and
 * the two gardens in turn. The public methods forward to the service concerned or edit World
 * records under its lock. PublishVersion packs a folder on disk first and adds the result to the
 * world afterwards. Stop lets go of held requests before it stops the listeners, and a temporary
 * data folder goes last.
 */
#include "devstack.h"

#include <cstdlib>
#include <mutex>

#include "api_service.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/signing.h"
#include "base/strings.h"
#include "cdn_service.h"
#include "content.h"
#include "feed_service.h"
#include "garden_service.h"
#include "packer/manifest.h"
#include "seed.h"

#ifndef ORV_DEMO_GAME_PATH
#define ORV_DEMO_GAME_PATH ""
#endif

namespace orv::devstack {
namespace {

// A development key only: it lives in the data folder, so that a launcher
// configured with its public key keeps trusting the same devstack.
Result<std::string> LoadOrMakeSigningKey(const std::string& path) {
  // A kept key must still yield a public key. A damaged file is an error and is not replaced,
  // since a new key would break the trust of launchers set up with the old one.
  if (auto kept = ReadFile(path); kept) {
    if (auto pub = PublicKeyOf(*kept); !pub) return Fail(Errorf("{}: {}", path, pub.error()));
    return std::move(*kept);
  } else if (!kept.error().Is(ErrNotExist)) {
    // Only a missing file leads to a new key; after another read error the existing key may still
    // be there, and writing would overwrite it.
    return Fail(kept.error());
  }
  auto made = GenerateSigningKey();
  if (!made) return Fail(made.error());
  // Mode 0600 leaves the private key readable by its owner alone.
  if (auto s = WriteFileAtomic(path, made->private_pem, 0600); !s) return Fail(s.error());
  return std::move(made->private_pem);
}

}  // namespace

// Members are destroyed in reverse order, so the world has to stay declared before the services,
// which are built on a reference to it.
struct Devstack::Impl {
  Options opts;
  std::string data_dir;
  // True only when Init created data_dir itself, so Stop never deletes a folder the caller named.
  bool temp_data = false;
  std::unique_ptr<World> world;
  SeedAccounts accounts;
  std::string demo_dir;  // tree-1, tree-2, pack-1, pack-2; empty without seeded content
  std::unique_ptr<CdnService> cdn;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<FeedService> feed;
  std::string release_key;  // public, base64; empty: the feed is unsigned
  std::unique_ptr<GardenService> garden_a, garden_b;
  // Listeners after the services they route to, so they stop first.
  std::unique_ptr<Listener> cdn_l, api_l, feed_l, garden_a_l, garden_b_l;
  std::mutex publish_mu;  // one PublishVersion at a time
  // Makes a second Stop do nothing, as when a caller stops the devstack and the destructor
  // follows.
  bool stopped = false;

  // Also runs when Init fails halfway, which is why Stop tests each service and listener for null.
  ~Impl() { Stop(); }

  void Stop() {
    if (stopped) return;
    stopped = true;
    // Shutdown comes before the listeners stop: a stalled release download holds its connection
    // until the feed releases it, and the listener could not end while it does.
    if (cdn) cdn->Shutdown();
    if (feed) feed->Shutdown();
    for (auto* l : {&api_l, &cdn_l, &feed_l, &garden_a_l, &garden_b_l}) {
      if (*l) (*l)->Stop();
    }
    // The folder goes after the listeners, when their handlers no longer read from it. A failed
    // removal is ignored, as Stop has no way to report it.
    if (temp_data) (void)RemoveAll(data_dir);
  }

  Status Init();
  Status SeedRelease();
};

// The order matters: each step uses what earlier ones made, and an early return leaves a partly
// filled Impl for the destructor to wind down.
Status Devstack::Impl::Init() {
  if (opts.data_dir.empty()) {
    auto made = CreateTempDir(SystemTempDir(), "orvanta-devstack-");
    if (!made) return Fail(made.error());
    data_dir = std::move(*made);
    // Set only after the folder exists, so a failed creation gives Stop nothing to remove.
    temp_data = true;
  } else {
    auto abs = AbsolutePath(opts.data_dir);
    if (!abs) return Fail(abs.error());
    data_dir = *abs;
    if (auto s = MkdirAll(data_dir, 0755); !s) return s;
  }
  // The world keeps a reference to the clock, so a clock passed in the options must outlive the
  // devstack.
  Clock& clock = opts.clock != nullptr ? *opts.clock : RealClock();
  // Filled by position, in the field order of WorldLimits. The fields share one type, so two
  // swapped values would still compile.
  WorldLimits limits{opts.access_token_ttl,   opts.refresh_token_ttl,  opts.lease_token_ttl,
                     opts.download_token_ttl, opts.client_session_ttl, opts.queue_step};
  world = std::make_unique<World>(clock, limits, JoinPath(data_dir, "outbox"));
  accounts = SeedWorld(*world);

  if (opts.seed_content) {
    const std::string game = opts.demo_game_binary.empty() ? ORV_DEMO_GAME_PATH : opts.demo_game_binary;
    // By default the cache lies inside data_dir; with a temporary data folder it is deleted at
    // Stop, and reuse between runs needs content_cache_dir.
    const std::string cache = opts.content_cache_dir.empty() ? JoinPath(data_dir, "seed") : opts.content_cache_dir;
    auto dir = EnsureDemoContent(cache, game);
    if (!dir) return Fail(Errorf("seeding demo content: {}", dir.error()));
    demo_dir = *dir;
    if (auto s = SeedVersions(*world, demo_dir); !s) return s;
  }

  const bool log = opts.log_requests;
  cdn = std::make_unique<CdnService>(*world);
  auto cdn_listener = Listener::Start({.name = "cdn", .port = opts.cdn_port, .threads = 16, .log_requests = log},
                                      [&](httplib::Server& s) { cdn->Routes().Install(s); });
  if (!cdn_listener) return Fail(cdn_listener.error());
  cdn_l = std::move(*cdn_listener);

  api = std::make_unique<ApiService>(*world, cdn_l->Base() + "/v1");
  auto api_listener = Listener::Start({.name = "api", .port = opts.api_port, .threads = 12, .log_requests = log},
                                      [&](httplib::Server& s) { api->Routes().Install(s); });
  if (!api_listener) return Fail(api_listener.error());
  api_l = std::move(*api_listener);

  // Stays empty when signing is off, which FeedService takes as an unsigned feed; release_key
  // stays empty with it.
  std::string signing_key;
  if (opts.sign_release_feed) {
    auto key = LoadOrMakeSigningKey(JoinPath(data_dir, "release-signing.key"));
    if (!key) return Fail(key.error());
    auto pub = PublicKeyOf(*key);
    if (!pub) return Fail(pub.error());
    signing_key = std::move(*key);
    release_key = Base64Encode(*pub);
  }
  feed = std::make_unique<FeedService>(JoinPath(data_dir, "releases"), std::move(signing_key));
  auto feed_listener = Listener::Start({.name = "feed", .port = opts.feed_port, .threads = 4, .log_requests = log},
                                       [&](httplib::Server& s) { feed->Routes().Install(s); });
  if (!feed_listener) return Fail(feed_listener.error());
  feed_l = std::move(*feed_listener);
  // Lines of the feed carry download addresses, so the base is set before the first release is
  // published.
  feed->SetBase(feed_l->Base());
  if (auto s = SeedRelease(); !s) return s;

  // Both agents share the world and the login; the key tells their state and tokens apart.
  garden_a = std::make_unique<GardenService>(*world, 'A', opts.garden_user, opts.garden_password);
  garden_b = std::make_unique<GardenService>(*world, 'B', opts.garden_user, opts.garden_password);
  auto ga = Listener::Start({.name = "garden-a", .port = opts.garden_a_port, .threads = 4, .log_requests = log},
                            [&](httplib::Server& s) { garden_a->Routes().Install(s); });
  if (!ga) return Fail(ga.error());
  garden_a_l = std::move(*ga);
  auto gb = Listener::Start({.name = "garden-b", .port = opts.garden_b_port, .threads = 4, .log_requests = log},
                            [&](httplib::Server& s) { garden_b->Routes().Install(s); });
  if (!gb) return Fail(gb.error());
  garden_b_l = std::move(*gb);
  return {};
}

// The running launcher's own version is always listed, so that a launcher of
// that version finds no update and goes on to its main window.
Status Devstack::Impl::SeedRelease() {
  std::string file = opts.launcher_binary;
  if (file.empty()) {
    const std::string dir = JoinPath(data_dir, "launcher-placeholder");
    if (auto s = MkdirAll(dir, 0755); !s) return s;
    file = JoinPath(dir, "orvanta-launcher");
    const std::string text = "Placeholder for the Orvanta Launcher " + opts.launcher_version +
                             " release. Start orvanta-devstack with --launcher PATH to publish a real build.\n";
    if (auto s = WriteFile(file, text, 0644); !s) return s;
  }
  return feed->Publish(opts.launcher_version, file, std::string(kReleasePlatform));
}

// On failure the Impl is destroyed here, which stops whatever had already started. On success all
// five listeners exist, so the address getters need no null check.
Result<std::unique_ptr<Devstack>> Devstack::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  if (auto s = impl->Init(); !s) return Fail(s.error());
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<Devstack>(new Devstack(std::move(impl)));
}

Devstack::Devstack(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting the Impl needs its complete type, which the header only declares.
Devstack::~Devstack() = default;

std::string Devstack::ApiBase() const { return impl_->api_l->Base(); }
std::string Devstack::CdnBase() const { return impl_->cdn_l->Base(); }
std::string Devstack::FeedBase() const { return impl_->feed_l->Base(); }
std::string Devstack::ReleaseKey() const { return impl_->release_key; }

std::string Devstack::GardenAddress(char key) const {
  // Case matters: 'a' gives an empty address just as 'C' does.
  const Listener* l = key == 'A' ? impl_->garden_a_l.get() : key == 'B' ? impl_->garden_b_l.get() : nullptr;
  return l == nullptr ? std::string() : "127.0.0.1:" + std::to_string(l->Port());
}

void Devstack::Stop() { impl_->Stop(); }

const std::string& Devstack::DataDir() const { return impl_->data_dir; }
Account Devstack::DemoPlayer() const { return impl_->accounts.player; }
Account Devstack::DemoStaff() const { return impl_->accounts.staff; }
std::string Devstack::GardenUser() const { return impl_->opts.garden_user; }
std::string Devstack::GardenPassword() const { return impl_->opts.garden_password; }

std::string Devstack::DemoGameTree(int version) const {
  // Version 2 gives tree-2 below demo_dir; other numbers than 1 and 2 give an empty string.
  if (impl_->demo_dir.empty() || (version != 1 && version != 2)) return {};
  return JoinPath(impl_->demo_dir, fmt::format("tree-{}", version));
}

void Devstack::InjectFault(const std::string& file, Fault fault) { impl_->cdn->InjectFault(file, fault); }
void Devstack::StallReleaseDownloads(bool stall) { impl_->feed->StallDownloads(stall); }
void Devstack::OverrideReleaseSignature(std::optional<std::string> text) {
  impl_->feed->OverrideSignature(std::move(text));
}
void Devstack::ClearFaults() { impl_->cdn->ClearFaults(); }
void Devstack::ReleaseHeldRequests() { impl_->cdn->ReleaseHeld(); }
int Devstack::RequestCount(const std::string& file) const { return impl_->cdn->RequestCount(file); }

// The world lock is held throughout, so a request that takes it sees the old bytes and listing or
// the new ones, never a mix.
Status Devstack::ReplaceChunk(const std::string& package_id, const std::string& file,
                              std::optional<std::string> bytes) {
  MutexLock lock(impl_->world->Mu());
  VersionRecord* v = impl_->world->FindVersionByPackage(package_id);
  // Only names published with the package are accepted; an override cannot add a chunk file.
  if (v == nullptr || !v->chunk_files.contains(file)) {
    return Fail(Errorf("package {} has no chunk file {}", package_id, file));
  }
  std::string served;
  if (bytes) {
    served = *bytes;
  } else {
    // Overrides live in memory and leave the file in content_dir untouched, so reading it again
    // gives back the published size and checksum.
    auto published = ReadFile(JoinPath(v->content_dir, file));
    if (!published) return Fail(published.error());
    served = std::move(*published);
  }
  auto package = DecodeJsonAs<packer::Package>(v->package_json);
  if (!package) return Fail(package.error());
  // The search goes on after a match, because each entry naming this file must agree with the
  // served bytes. Replacing it with "abc" sets Size to 3 and Checksum to the SHA-1 of those three
  // bytes.
  for (auto& [content, chunks] : package->Files) {
    for (auto& c : chunks) {
      if (c.File != file) continue;
      c.Size = static_cast<int64_t>(served.size());
      c.Checksum = Sha1Hex(served);
    }
  }
  auto text = EncodeJson(*package, JsonStyle{.indent = 4, .escape_html = true, .trailing_newline = true});
  if (!text) return Fail(text.error());
  // The record changes only after decoding and encoding have succeeded, so a failure leaves the
  // listing and the override as they were.
  v->package_json = std::move(*text);
  if (bytes) {
    v->chunk_overrides[file] = std::move(served);
  } else {
    v->chunk_overrides.erase(file);
  }
  return {};
}

Status Devstack::DropManifestEntry(const std::string& package_id, const std::string& path) {
  MutexLock lock(impl_->world->Mu());
  VersionRecord* v = impl_->world->FindVersionByPackage(package_id);
  if (v == nullptr) return Fail(Errorf("no package {}", package_id));
  auto manifest = DecodeJsonAs<packer::Manifest>(v->manifest_json);
  if (!manifest) return Fail(manifest.error());
  // Paths are compared exactly, and no match is an error, so a mistyped path does not pass for a
  // dropped entry.
  if (std::erase_if(manifest->Files, [&](const packer::ManifestFileEntry& e) { return e.Path == path; }) == 0) {
    return Fail(Errorf("the manifest of package {} has no file {}", package_id, path));
  }
  auto text = EncodeJson(*manifest, JsonStyle{.indent = 4, .escape_html = true, .trailing_newline = true});
  if (!text) return Fail(text.error());
  v->manifest_json = std::move(*text);
  return {};
}

void Devstack::SetAdvertisedCdn(const std::string& cdn_v1_base) {
  impl_->api->SetCdnBase(cdn_v1_base.empty() ? impl_->cdn_l->Base() + "/v1" : cdn_v1_base);
}

Result<api::Version> Devstack::PublishVersion(const PublishOptions& o) {
  // Taken before the world lock and held through packing, which runs without the world lock so
  // that requests are still answered meanwhile.
  std::lock_guard publish(impl_->publish_mu);
  if (o.version_label.empty()) return Fail("a version label is required");
  World& world = *impl_->world;
  {
    // Checks the app and branch before the costly packing; the lock ends with this block.
    MutexLock lock(world.Mu());
    AppRecord* app = world.FindApp(o.app_id);
    if (app == nullptr) return Fail(Errorf("app {} does not exist", o.app_id));
    if (!o.branch.empty() && app->FindBranch(o.branch) == nullptr) {
      return Fail(Errorf("app {} has no branch {}", o.app_id, o.branch));
    }
  }
  // A token has 64 hexadecimal characters; the first 24 keep 12 random bytes.
  const std::string package_id = NewToken().substr(0, 24);
  const std::string out = JoinPath(JoinPath(impl_->data_dir, "content"), package_id);
  if (auto s = PackVersion({o.source_dir, out, o.version_label, package_id, o.encrypt, o.compress, o.chunk_size_kb});
      !s) {
    return Fail(s.error());
  }
  MutexLock lock(world.Mu());
  auto v = LoadPackedVersion(out, o.app_id, o.tags, world.Now());
  if (!v) return Fail(v.error());
  // The number is drawn after loading succeeded, so a failed publish uses none up.
  v->version.ID = world.NextVersionId();
  // Looked up again, since the earlier pointer belonged to a lock span that has ended.
  AppRecord* app = world.FindApp(o.app_id);
  if (!o.branch.empty()) {
    BranchRecord* b = app->FindBranch(o.branch);
    // The branch names the version before it is in the list, but both changes fall under one lock,
    // so no request finds a branch without its version.
    b->version_id = v->version.ID;
    b->updated = world.Now();
  }
  // Copied before the record is moved into the app.
  api::Version result = v->version;
  app->versions.push_back(std::move(*v));
  return result;
}

Status Devstack::PublishRelease(const std::string& version_text, const std::string& path, const std::string& os_arch) {
  return impl_->feed->Publish(version_text, path, os_arch);
}

Status Devstack::AddReleaseFeedLine(const std::string& line, const std::string& os_arch) {
  return impl_->feed->AddLine(line, os_arch);
}

std::vector<Mail> Devstack::Outbox() const {
  // The list is copied under the lock, so the caller's copy stays unchanged when more mail is
  // sent.
  MutexLock lock(impl_->world->Mu());
  return impl_->world->Outbox();
}

}  // namespace orv::devstack

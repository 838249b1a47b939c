// Whole install runs against the devstack on loopback: fresh install, update,
// verify, resume, server faults, pause/resume/stop and the disk-space check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "devstack/devstack.h"
#include "installer/install_suite.h"
#include "installer/installer.h"
#include "net/http.h"
#include "platform/system/disk.h"
#include "test_util/devstack_suite.h"
#include "test_util/fake_clock.h"
#include "test_util/temp_dir.h"
#include "zpk/dechunk.h"

namespace orv::installer {
namespace {

using namespace std::chrono_literals;

// The run is judged from three sides: the order of the phases its consumer saw, the tree on disk
// compared with the published source, and what is left next to it, namely a local manifest and no
// download folder.
TEST_F(InstallTest, FreshInstallIsByteIdenticalAndFollowsThePhases) {
  TempDir dir;
  auto v = stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "fresh", .branch = "main"});
  ASSERT_TRUE(v) << v.error().Message();
  Installer inst(InstallOptions{}, Config(dir.Path()), Env());
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  const auto seen = Drain(inst, *stream);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateSuccessful);
  // Snapshots are offered, so some may be missed, but never out of order.
  const std::vector<std::string> order = {"initializing", "checking_cache", "validating", "installing", "successful"};
  // Holds the place in the list of the last phase seen. The search starts at that place, not one
  // past it, so a phase may repeat and others may be missing. From "initializing" straight to
  // "installing" it goes from 0 to 3, and a later "validating", at 2, is then not found and fails
  // the test.
  size_t at = 0;
  for (const std::string& phase : Phases(seen)) {
    auto it = std::find(order.begin() + static_cast<long>(at), order.end(), phase);
    ASSERT_NE(it, order.end()) << "phase out of order: " << phase;
    at = static_cast<size_t>(it - order.begin());
  }
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
  auto local = GetLocalManifest(dir.Path());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->Version, "fresh");
  EXPECT_FALSE(*Exists(getDownloadDirectoryPath(dir.Path()))) << "the download folder is removed at the end";
  EXPECT_GT(seen.back().TotalFilesToUnpack, 0);
}

// Two kinds of evidence show that nothing was done needlessly: the server's request counts for the
// new package's chunks, read before and after the second run, and the inode and modification time
// of the installed files, taken before it.
TEST_F(InstallTest, UpdateFetchesOnlyChangedContentAndLeavesTheRestAlone) {
  TempDir dir;
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "u1", .branch = "main"}));
  ASSERT_EQ(Install(dir.Path(), Env()).State, kStateSuccessful);
  const auto v1_manifest = *GetLocalManifest(dir.Path());
  std::map<std::string, FileInfo> before;
  // Has to be taken before the second install, which replaces and removes files. Each Stat result
  // is used without a check, so a file that the manifest lists and the first run did not write
  // ends the test here.
  for (const auto& e : v1_manifest.Files) before[e.Path] = *Stat(JoinPath(dir.Path(), e.Path));

  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "u2", .branch = "main"}));
  const packer::Package v2 = LatestPackage();
  // The counts are compared as differences, so requests made before this point do not matter: a
  // chunk at 1 before and 1 after was not fetched by the update.
  const auto counts_before = Counts(v2);
  ASSERT_EQ(Install(dir.Path(), Env()).State, kStateSuccessful);
  const auto counts_after = Counts(v2);
  const auto v2_manifest = *GetLocalManifest(dir.Path());
  EXPECT_EQ(v2_manifest.Version, "u2");
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(2)));

  // A package lists its chunks under the checksum of the content they make up, the same value a
  // manifest entry carries. Comparing by checksum and not by path means that content which merely
  // moved to another path between the versions must not be fetched again either.
  std::set<std::string> old_contents;
  for (const auto& e : v1_manifest.Files) old_contents.insert(e.Checksum);
  int fetched = 0;
  for (const auto& [content, chunks] : v2.Files) {
    for (const auto& c : chunks) {
      // Both lookups use at, which throws for an unknown name, so a chunk missing from either
      // count shows up as a failure instead of passing as zero requests.
      const int requests = counts_after.at(c.File) - counts_before.at(c.File);
      if (old_contents.contains(content)) {
        EXPECT_EQ(requests, 0) << "unchanged content fetched again: " << c.File;
      } else {
        EXPECT_EQ(requests, 1) << "new content fetched once: " << c.File;
        ++fetched;
      }
    }
  }
  EXPECT_GT(fetched, 0) << "the demo versions differ";
  std::set<std::string> latest_paths;
  for (const auto& e : v2_manifest.Files) latest_paths.insert(e.Path);
  for (const auto& e : v1_manifest.Files) {
    const std::string path = JoinPath(dir.Path(), e.Path);
    if (!latest_paths.contains(e.Path)) {
      EXPECT_FALSE(*Exists(path)) << "removed file left behind: " << e.Path;
      continue;
    }
    // Path and checksum must both match for a file to count as untouched. A file whose content
    // changed under the same path may get a new inode and time, so it is skipped here; its bytes
    // were already compared through the tree.
    auto same = std::find_if(v2_manifest.Files.begin(), v2_manifest.Files.end(),
                             [&](const auto& n) { return n.Path == e.Path && n.Checksum == e.Checksum; });
    if (same == v2_manifest.Files.end()) continue;
    const FileInfo now = *Stat(path);
    // The two checks catch different ways of touching a file: one written anew and renamed into
    // place has another inode, while one rewritten in place keeps its inode and gets a new
    // modification time.
    EXPECT_EQ(now.inode, before[e.Path].inode) << e.Path;
    EXPECT_EQ(now.mtime_ns, before[e.Path].mtime_ns) << "unchanged file touched: " << e.Path;
  }
}

// The published version does not change between the two runs and the local manifest still claims a
// whole install, so the second run can only find the losses by looking at the files themselves.
TEST_F(InstallTest, VerifyFetchesDamagedAndDeletedFilesAgain) {
  TempDir dir;
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "v", .branch = "main"}));
  ASSERT_EQ(Install(dir.Path(), Env()).State, kStateSuccessful);
  const auto manifest = *GetLocalManifest(dir.Path());
  const packer::ManifestFileEntry* damaged = nullptr;
  const packer::ManifestFileEntry* deleted = nullptr;
  const packer::ManifestFileEntry* empty = nullptr;
  // Picks the first file with content, the first one after it with different content, and the last
  // empty one. The contents must differ because the expected chunk count adds up both: with the
  // same content twice it would count the same chunks double. The pointers lead into manifest,
  // which therefore has to live and stay unchanged to the end.
  for (const auto& e : manifest.Files) {
    if (e.Size == 0) {
      empty = &e;
    } else if (damaged == nullptr) {
      damaged = &e;
    } else if (deleted == nullptr && e.Checksum != damaged->Checksum) {
      deleted = &e;
    }
  }
  ASSERT_TRUE(damaged && deleted && empty) << "the demo content has an empty file and several others";
  EXPECT_EQ(empty->Checksum, Sha1Hex("")) << "an empty file needs no chunks: its digest is that of nothing";
  ASSERT_TRUE(WriteFile(JoinPath(dir.Path(), damaged->Path), "damaged by the user"));
  ASSERT_TRUE(Remove(JoinPath(dir.Path(), deleted->Path)));
  ASSERT_TRUE(Remove(JoinPath(dir.Path(), empty->Path)));
  const InstallState last = Install(dir.Path(), Env());
  EXPECT_EQ(last.State, kStateSuccessful);
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(2)));
  // The total is counted in chunks, not files. If the damaged content has two chunks and the
  // deleted one has one, the run must report 3. The empty file is missing from the sum, although
  // the tree check expects it back.
  int expected_chunks = 0;
  const packer::Package pkg = LatestPackage();
  for (const auto* e : {damaged, deleted}) expected_chunks += static_cast<int>(pkg.Files.at(e->Checksum).size());
  EXPECT_EQ(last.TotalFilesToUnpack, expected_chunks) << "only the two damaged contents were fetched";
}

TEST_F(InstallTest, CachedChunkFilesAreUnpackedInsteadOfDownloaded) {
  TempDir dir;
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "c", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  // What an interrupted run leaves: some verified chunk files, one damaged, one unknown.
  const std::string downloads = getDownloadDirectoryPath(dir.Path());
  // The folder is made by hand before any run has used this directory, and there is no local
  // manifest, so the cached chunks are all that the run can find of an earlier one.
  ASSERT_TRUE(MkdirAll(downloads, 0750));
  std::vector<std::string> cached, damaged;
  // Every chunk of one content is cached, so that content is complete after
  // the cached unpack; a chunk of another content is damaged.
  for (const auto& [content, chunks] : pkg.Files) {
    // The branches take one content each: the first in the package's order is cached whole, the
    // second gets its first chunk damaged, and later ones are left alone. A package with a single
    // content would leave the damaged list empty, which the size check after the loop reports.
    if (cached.empty()) {
      for (const auto& c : chunks) {
        ASSERT_TRUE(WriteFile(JoinPath(downloads, c.File), FetchChunk(pkg, c.File)));
        cached.push_back(c.File);
      }
    } else if (damaged.empty()) {
      const auto& c = chunks.front();
      // The damaged copy has the chunk's exact length. Comparing sizes would accept it, so the run
      // has to look at the bytes to find out that it must be fetched again.
      ASSERT_TRUE(WriteFile(JoinPath(downloads, c.File), std::string(static_cast<size_t>(c.Size), 'x')));
      damaged.push_back(c.File);
    }
  }
  ASSERT_FALSE(cached.empty());
  ASSERT_EQ(damaged.size(), 1U);
  ASSERT_TRUE(WriteFile(JoinPath(downloads, "stranger.zpk"), "not ours"));
  // Read after the loop that filled the cache, so that requests made there to get the chunk files
  // are not charged to the install.
  const auto counts_before = Counts(pkg);
  const InstallState last = Install(dir.Path(), Env());
  ASSERT_EQ(last.State, kStateSuccessful);
  const auto counts_after = Counts(pkg);
  for (const auto& f : cached) EXPECT_EQ(counts_after.at(f), counts_before.at(f)) << "cached file downloaded: " << f;
  EXPECT_EQ(counts_after.at(damaged[0]), counts_before.at(damaged[0]) + 1) << "a damaged cached file is fetched";
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
}

TEST_F(InstallTest, StopDuringDownloadThenANewRunFinishes) {
  TempDir dir;
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "s", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  // The delay keeps the run in its download phase long enough for a snapshot with some bytes to
  // arrive and for the stop to land before the last chunk.
  SlowDown(pkg, 150ms);
  InstallOptions one;
  one.MaxThreads = 2;
  Installer first(one, Config(dir.Path()), Env());
  auto stream = first.StartInstaller();
  ASSERT_TRUE(stream);
  std::vector<InstallState> seen;
  while (auto s = (*stream)->Receive()) {
    seen.push_back(*s);
    // Stop is called from the consumer's own loop, which then keeps receiving until the stream
    // closes; leaving the loop here would miss the final snapshot. More snapshots of the same kind
    // may follow and call Stop again, so repeated calls have to do no harm.
    if (s->State == kStateInstalling && s->FileSizeDownloadedKB > 0) first.Stop();
  }
  first.Wait();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateStopped) << "the consumer sees the stop before the stream closes";
  EXPECT_FALSE(GetLocalManifest(dir.Path())) << "a stopped run writes no local manifest";
  stack_->ClearFaults();
  EXPECT_EQ(Install(dir.Path(), Env()).State, kStateSuccessful);
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(2)));
}

TEST_F(InstallTest, FaultyChunksAreRetriedWithBackOff) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "f", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  std::vector<std::string> files;
  for (const auto& [content, chunks] : pkg.Files) {
    for (const auto& c : chunks) files.push_back(c.File);
  }
  ASSERT_GE(files.size(), 3U);

  // Two failures then success, a corrupted body once, a stalled body once.
  stack_->InjectFault(files[0], devstack::Fault{.kind = devstack::Fault::Kind::kStatus, .times = 2, .status = 503});
  stack_->InjectFault(files[1], devstack::Fault{.kind = devstack::Fault::Kind::kCorrupt, .times = 1});
  stack_->InjectFault(files[2], devstack::Fault{.kind = devstack::Fault::Kind::kStallMidBody, .times = 1});
  const auto before = Counts(pkg);
  TempDir dir;
  FakeClock clock;
  // The clock moves on by itself, so the seconds spent in back-offs pass in fake time and the test
  // does not sit through them.
  clock.SetAutoAdvance(true, 1s);
  const Timestamp start = clock.Now();
  InstallerEnv env = Env();
  env.clock = &clock;
  env.download_transport.stall_timeout = 1s;  // the real limit is 30 s without a byte
  const InstallState last = Install(dir.Path(), env);
  EXPECT_EQ(last.State, kStateSuccessful) << last.ErrorMessage;
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
  const auto after = Counts(pkg);
  // The number of requests is the failures plus the one that succeeds: 2 + 1 = 3 for the chunk
  // answered with 503, and 1 + 1 = 2 for the corrupted and for the stalled one.
  EXPECT_EQ(after.at(files[0]) - before.at(files[0]), 3);
  EXPECT_EQ(after.at(files[1]) - before.at(files[1]), 2);
  EXPECT_EQ(after.at(files[2]) - before.at(files[2]), 2);
  EXPECT_GE(clock.Now().Sub(start), 20s) << "the twice failing chunk waited 4 s, then 16 s";
}

TEST_F(InstallTest, BackOffsHoldTheirJobsNotTheWorker) {
  // Small chunks, so that there are twenty to fail and more to go on with.
  ASSERT_TRUE(stack_->PublishVersion(
      {.source_dir = stack_->DemoGameTree(1), .version_label = "b", .branch = "main", .chunk_size_kb = 32}));
  const packer::Package pkg = LatestPackage();
  std::vector<std::string> all;
  for (const auto& [content, chunks] : pkg.Files) {
    for (const auto& c : chunks) all.push_back(c.File);
  }
  // Twenty chunks will fail, so more than 25 leaves at least six healthy ones. Without them the
  // test could not tell a worker that goes on from one that waits.
  ASSERT_GT(all.size(), 25U);
  const std::vector<std::string> faulty(all.begin(), all.begin() + 20);
  for (const auto& f : faulty)
    stack_->InjectFault(f, devstack::Fault{.kind = devstack::Fault::Kind::kStatus, .times = 1});
  const auto before = Counts(pkg);
  auto requested = [&](const std::string& f) { return stack_->RequestCount(f) - before.at(f); };

  TempDir dir;
  FakeClock clock;  // moves only when told: every back-off waits for the test
  const Timestamp start = clock.Now();
  InstallerEnv env = Env();
  env.clock = &clock;
  // With a single download worker and a clock that stands still, a worker that slept through a
  // back-off would stop at the first faulty chunk and never reach the others.
  Installer inst(InstallOptions{.MaxThreads = 2, .DownloadThreads = 1, .UnpackerThreads = 1}, Config(dir.Path()), env);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  std::vector<InstallState> seen;
  // The stream is drained on a thread of its own so that this one can watch the server's counts.
  // The vector belongs to that thread until the join below; it must not be read earlier.
  std::jthread consumer([&] { seen = Drain(inst, *stream); });

  // While the twenty wait out their first back-off, the one worker fetches every other chunk.
  bool others_done = false;
  // Up to 3000 looks 10 ms apart, so about 30 s of real time, before the worker is taken to be
  // held. The fake clock does not move meanwhile, so no retry can make up the count.
  for (int i = 0; i < 3000 && !others_done; ++i) {
    others_done = std::all_of(all.begin(), all.end(), [&](const std::string& f) { return requested(f) >= 1; });
    if (!others_done) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(others_done) << "the worker was held by a back-off";
  for (const auto& f : faulty) EXPECT_EQ(requested(f), 1) << f;
  // The server counts a request before the installer has dealt with its answer. If the clock moved
  // on first, a back-off begun afterwards would wait for time that nobody advances any more, and
  // the join below would hang.
  std::this_thread::sleep_for(200ms);  // the last answer is being handled
  // One step of 4 s has to release all twenty jobs together. Waited out one after another by the
  // worker, the same back-offs would have added up to 20 * 4 = 80 s.
  clock.Advance(4s);
  consumer.join();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateSuccessful) << seen.back().ErrorMessage;
  EXPECT_EQ(clock.Now().Sub(start), 4s) << "the whole install took one first back-off";
  for (const auto& f : faulty) EXPECT_EQ(requested(f), 2) << f;
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
}

TEST_F(InstallTest, AChunkThatDoesNotDecodeFailsTheRunAndTheNextRunRepairsIt) {
  const auto [published, manifest, content, chunk, bad] = PublishWithDamagedChunk("x");
  ASSERT_FALSE(chunk.empty());

  TempDir dir;
  Installer inst(InstallOptions{}, Config(dir.Path()), Env());
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  const auto seen = DrainResuming(inst, *stream);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateError);
  const std::string& error = seen.back().ErrorMessage;
  EXPECT_NE(error.find(chunk), std::string::npos) << error;
  // Several files may share the broken content, and the player has to learn about each of them, so
  // the message must name every path made of it besides the chunk file.
  for (const auto& path : PathsOf(content, manifest)) EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_FALSE(*Exists(getLocalManifestPath(dir.Path()))) << "no local manifest for a broken install";

  // Passing no content undoes the replacement, so the next run gets the chunk as it was published.
  ASSERT_TRUE(stack_->ReplaceChunk(published.ID, chunk, std::nullopt));
  const packer::Package pkg = LatestPackage();
  const auto before = Counts(pkg);
  const InstallState last = Install(dir.Path(), Env());
  EXPECT_EQ(last.State, kStateSuccessful) << last.ErrorMessage;
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
  const auto after = Counts(pkg);
  for (const auto& [key, chunks] : pkg.Files) {
    for (const auto& c : chunks) {
      // The repair works on whole contents. If the broken one has three chunks, all three are
      // requested once more, though just one was damaged, while files that the failed run finished
      // are not requested at all.
      EXPECT_EQ(after.at(c.File) - before.at(c.File), key == content ? 1 : 0)
          << "only the broken file is fetched: " << c.File;
    }
  }
  EXPECT_EQ(GetLocalManifest(dir.Path())->Version, "x");
}

TEST_F(InstallTest, AChunkThatAlwaysFailsEndsTheRunInError) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "a", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  const std::string bad = pkg.Files.begin()->second.front().File;
  // A server error may heal: the run pauses for the player to go on.
  stack_->InjectFault(bad, devstack::Fault{.kind = devstack::Fault::Kind::kStatus, .status = 503});
  const int before = stack_->RequestCount(bad);
  TempDir dir;
  FakeClock clock;
  clock.SetAutoAdvance(true, 1s);
  InstallerEnv env = Env();
  env.clock = &clock;
  Installer inst(InstallOptions{}, Config(dir.Path()), env);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream);
  const auto seen = DrainResuming(inst, *stream);
  ASSERT_FALSE(seen.empty());
  // Six requests are the first try and five retries, which matches the five back-offs checked at
  // the end. Each wait is four times the one before it, from 4 s to 1024 s, together 1364 s or
  // almost 23 minutes, hence the fake clock.
  EXPECT_EQ(stack_->RequestCount(bad) - before, 6) << "six attempts";
  // Resumed, the other jobs finish; the dropped one keeps the run from success.
  EXPECT_EQ(seen.back().State, kStateError);
  EXPECT_FALSE(*Exists(getLocalManifestPath(dir.Path())));
  const std::string& error = seen.back().ErrorMessage;
  EXPECT_TRUE(error.starts_with("install incomplete, 1 failed: max retries exceeded for ")) << error;
  EXPECT_NE(error.find("received non-200 status code of: 503"), std::string::npos) << error;
  for (const auto& path : PathsOf(pkg.Files.begin()->first, LatestManifest())) {
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  const auto phases = Phases(seen);
  // The order matters, not just the presence: the search for the pause starts at the error, so a
  // pause that came before it would not count.
  auto error_at = std::find(phases.begin(), phases.end(), "error");
  ASSERT_NE(error_at, phases.end()) << "the consumer sees the error";
  EXPECT_NE(std::find(error_at, phases.end(), "paused"), phases.end()) << "error, then paused";
  std::vector<Duration> backoffs;
  for (Duration d : clock.SleepLog()) {
    // The log holds the run's other sleeps on this clock too, so those under a second are dropped.
    // A sleep of a second or more added elsewhere in the installer would turn up in this list and
    // break the comparison.
    if (d >= 1s) backoffs.push_back(d);
  }
  EXPECT_EQ(backoffs, (std::vector<Duration>{4s, 16s, 64s, 256s, 1024s}));
}

TEST_F(InstallTest, AChunkRefusedForGoodEndsTheRunInErrorAfterItsRetries) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "r", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  const std::string bad = pkg.Files.begin()->second.front().File;
  // These answers differ from the 503 of the test above in one point: the attempts and the waits
  // are the same, but the run ends in error without offering a pause.
  for (int status : {401, 403, 404}) {
    SCOPED_TRACE(status);
    stack_->InjectFault(bad, devstack::Fault{.kind = devstack::Fault::Kind::kStatus, .status = status});
    const int before = stack_->RequestCount(bad);
    // Folder, clock and installer are new in each round. The sleep log compared at the end must
    // hold the back-offs of one status alone, and no chunk from the round before may be found in
    // the folder.
    TempDir dir;
    FakeClock clock;
    clock.SetAutoAdvance(true, 1s);
    InstallerEnv env = Env();
    env.clock = &clock;
    Installer inst(InstallOptions{}, Config(dir.Path()), env);
    auto stream = inst.StartInstaller();
    ASSERT_TRUE(stream) << stream.error().Message();
    // Resumed like a player would: a pause would let the run go on without the file.
    const auto seen = DrainResuming(inst, *stream);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(stack_->RequestCount(bad) - before, 6) << "the retries still run";
    const auto phases = Phases(seen);
    EXPECT_EQ(std::find(phases.begin(), phases.end(), "paused"), phases.end()) << "an error the player cannot resume";
    EXPECT_EQ(seen.back().State, kStateError);
    const std::string& error = seen.back().ErrorMessage;
    EXPECT_NE(error.find(fmt::format("received non-200 status code of: {}", status)), std::string::npos) << error;
    EXPECT_NE(error.find(bad), std::string::npos) << "names the chunk: " << error;
    EXPECT_FALSE(*Exists(getLocalManifestPath(dir.Path())));
    std::vector<Duration> backoffs;
    for (Duration d : clock.SleepLog()) {
      if (d >= 1s) backoffs.push_back(d);
    }
    EXPECT_EQ(backoffs, (std::vector<Duration>{4s, 16s, 64s, 256s, 1024s}));
  }
  stack_->ClearFaults();
}

TEST_F(InstallTest, ADownloadThatGetsNoBytesSaysSoUntilTheyFlowAgain) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "s", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  // The network is gone: no chunk request is answered for 20 s; then
  // errors come, and after them the files.
  for (const auto& [content, chunks] : pkg.Files) {
    for (const auto& c : chunks) {
      stack_->InjectFault(c.File, devstack::Fault{.kind = devstack::Fault::Kind::kStatus, .latency = 120s});
    }
  }
  const std::string host = stack_->CdnBase().substr(stack_->CdnBase().find("://") + 3);
  TempDir dir;
  FakeClock clock;
  InstallerEnv env = Env();
  env.clock = &clock;
  env.download_transport.header_timeout = Duration::zero();  // only the server ends a held request
  Installer inst(InstallOptions{}, Config(dir.Path()), env);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  std::mutex mu;
  std::vector<InstallState> seen;
  std::jthread consumer([&] {
    while (auto s = (*stream)->Receive()) {
      std::lock_guard lock(mu);
      seen.push_back(*s);
    }
  });
  // A failed check leaves no run behind waiting for a clock that no longer moves.
  struct EndRun {
    Installer& inst;
    // Declared after the consumer thread and so destroyed before it. When a check fails, this
    // stops the run and closes the stream first; otherwise the consumer's destructor would wait
    // for a Receive that never returns. The devstack must stay a static member of the fixture,
    // because a local class can reach it only as such.
    ~EndRun() {
      stack_->ClearFaults();
      inst.Stop();
    }
  } end_run{inst};
  bool downloading = false;
  for (int i = 0; i < 3000 && !downloading; ++i) {
    // Time is measured from the moment the download phase is seen. Since the clock has not moved
    // until then, the preparation adds nothing to the 14 and 15 seconds checked below.
    downloading = inst.Snapshot().Message == "Downloading files...";
    if (!downloading) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(downloading);
  const Timestamp start = clock.Now();
  // One emitter period at a time, each taken in before the next.
  const auto tick = [&] {
    // The log grows when a thread goes back to sleep, which shows that it has taken in the step.
    // The wait is limited to about 200 ms of real time, so a run that has ended and sleeps no more
    // does not block the test.
    const size_t calls = clock.SleepLog().size();
    clock.Advance(env.emitter_period);
    for (int i = 0; i < 200 && clock.SleepLog().size() == calls; ++i) std::this_thread::sleep_for(1ms);
  };
  const auto tick_until = [&](auto done) {
    for (int i = 0; i < 2000; ++i) {
      const InstallState s = inst.Snapshot();
      // The condition is tested before the state and before the clock moves: one that already
      // holds costs no time, and one that becomes true together with the end of the run still
      // counts. A false result means the run left the installing state or 2000 steps were not
      // enough.
      if (done(s)) return true;
      if (s.State != kStateInstalling) return false;  // ended, or went where no tick brings it back
      tick();
    }
    return false;
  };
  ASSERT_TRUE(tick_until([&](const InstallState&) { return clock.Now().Sub(start) >= 14s; }));
  EXPECT_FALSE(inst.Snapshot().Stalled) << "14 s without a byte is no stall yet";
  ASSERT_TRUE(tick_until([](const InstallState& s) { return s.Stalled; }));
  // The mark is due after 15 s without a byte. The two extra periods are there because time moves
  // in whole periods, and the mark may show up one step after it falls due.
  EXPECT_LE(clock.Now().Sub(start), 15s + 2 * env.emitter_period);
  EXPECT_EQ(inst.Snapshot().StallReason, "no answer from " + host);
  EXPECT_EQ(inst.Snapshot().State, kStateInstalling);
  // A pause is no stall; after Resume the wait for a byte starts again.
  inst.Pause();
  EXPECT_FALSE(inst.Snapshot().Stalled);
  inst.Resume();
  const Timestamp resumed = clock.Now();
  // Ends at 14 s or at an early stall, whichever comes first, and the next check tells which it
  // was. By now far more than 15 s have passed since the start, so a count that went on across the
  // pause would show a stall at once.
  ASSERT_TRUE(tick_until([&](const InstallState& s) { return s.Stalled || clock.Now().Sub(resumed) >= 14s; }));
  EXPECT_FALSE(inst.Snapshot().Stalled) << "the time before the pause counted";
  ASSERT_TRUE(tick_until([](const InstallState& s) { return s.Stalled; }));
  // Nor are downloads held for a running game, however long the hold lasts.
  inst.HoldDownloads(true);
  EXPECT_FALSE(inst.Snapshot().Stalled);
  const Timestamp held = clock.Now();
  // Here the wait is 20 s and not 14: it has to go beyond the 15 s limit to prove that a hold is
  // not counted.
  ASSERT_TRUE(tick_until([&](const InstallState& s) { return s.Stalled || clock.Now().Sub(held) >= 20s; }));
  EXPECT_FALSE(inst.Snapshot().Stalled) << "a hold for the game taken for a stall";
  inst.HoldDownloads(false);
  // The count must begin anew once the hold is over. Had the 20 s of the hold been kept, the first
  // step from here would already report a stall.
  const Timestamp released = clock.Now();
  ASSERT_TRUE(tick_until([&](const InstallState& s) { return s.Stalled || clock.Now().Sub(released) >= 14s; }));
  EXPECT_FALSE(inst.Snapshot().Stalled) << "the time of the hold counted";
  ASSERT_TRUE(tick_until([](const InstallState& s) { return s.Stalled; }));

  ASSERT_TRUE(tick_until([&](const InstallState&) { return clock.Now().Sub(start) >= 40s; }));
  // The server answers again, with errors only: still no byte, now with a reason.
  for (const auto& [content, chunks] : pkg.Files) {
    // Laid over the delaying fault before the held requests are let go, so that a retry meets an
    // error too and no byte arrives yet. With no status given the fault answers 503, the number
    // expected in the reason below.
    for (const auto& c : chunks) stack_->InjectFault(c.File, devstack::Fault{.kind = devstack::Fault::Kind::kStatus});
  }
  stack_->ReleaseHeldRequests();
  ASSERT_TRUE(tick_until([](const InstallState& s) { return s.StallReason.find("status code") != std::string::npos; }));
  EXPECT_TRUE(inst.Snapshot().Stalled);
  EXPECT_EQ(inst.Snapshot().StallReason, host + ": received non-200 status code of: 503");
  // Once the chunk files come, after their back-off, the mark goes by itself.
  stack_->ClearFaults();
  // The clearing itself moves nothing: the failed jobs are still in their back-offs, and it takes
  // the steps made here to end those waits and start the transfers that remove the mark.
  ASSERT_TRUE(tick_until([](const InstallState& s) { return !s.Stalled && s.FileSizeDownloadedKB > 0; }));
  EXPECT_EQ(inst.Snapshot().StallReason, "");
  std::atomic<bool> ended{false};
  // From here to the end of the stream somebody has to keep the clock moving, because the emitter
  // and the remaining back-offs wait on it. The join of the consumer would not return without this
  // thread.
  std::jthread driver([&](std::stop_token stop) {
    while (!stop.stop_requested() && !ended) {
      clock.Advance(env.emitter_period);
      std::this_thread::sleep_for(2ms);
    }
  });
  consumer.join();
  ended = true;
  inst.Wait();
  std::lock_guard lock(mu);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateSuccessful) << seen.back().ErrorMessage;
  EXPECT_FALSE(seen.back().Stalled);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const InstallState& s) { return s.Stalled; }))
      << "the consumer is told";
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
}

TEST_F(InstallTest, StopWhilePausedReachesTheConsumer) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "w", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  SlowDown(pkg, 100ms);
  TempDir dir;
  InstallOptions o;
  o.MaxThreads = 2;
  Installer inst(o, Config(dir.Path()), Env());
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream);
  std::vector<std::string> states;
  bool stopped_while_paused = false;
  while (auto s = (*stream)->Receive()) {
    states.push_back(s->State);
    // The flag is set from the state read right after Pause, so the test also requires Pause to
    // take effect before it returns. If it had not, the next snapshot with bytes would try again.
    if (!stopped_while_paused && s->State == kStateInstalling && s->FileSizeDownloadedKB > 0) {
      inst.Pause();
      // Paused workers wait on the installer and the emitter is silent while
      // paused: the stop has to release both and still be reported.
      stopped_while_paused = inst.Snapshot().State == kStatePaused;
      inst.Stop();
    }
  }
  inst.Wait();
  EXPECT_TRUE(stopped_while_paused);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), kStateStopped);
  EXPECT_FALSE(GetLocalManifest(dir.Path()));
}

TEST_F(InstallTest, AnErrorWhilePausedLeavesTheRunResumable) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "e", .branch = "main"}));
  const packer::Package published = LatestPackage();
  const std::string bad = published.Files.begin()->second.front().File;
  // The replacement must get through the download and reach the unpacker, since the hook below
  // notices it there. A chunk that the download turned away would leave the wait for it to run out
  // after 30 s.
  ASSERT_TRUE(stack_->ReplaceChunk(published.ID, bad, std::string(4096, 'x')));

  // The broken chunk's unpack is held until the user has paused the run.
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, released = false;
  InstallerEnv env = Env();
  env.dechunk = [&](const std::string& chunk, const std::string& out, const zpk::Key& key,
                    const zpk::DechunkOptions& o) {
    // Chunks other than the broken one go straight through. The broken one waits here and is then
    // really unpacked, so the failure is the unpacker's own and not made up by the hook. The hook
    // holds references to the mutex and flags, which have to outlive the installer.
    if (BaseName(chunk) == bad) {
      std::unique_lock lock(mu);
      reached = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    return zpk::Dechunk(chunk, out, key, o);
  };
  TempDir dir;
  Installer inst(InstallOptions{}, Config(dir.Path()), env);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  std::vector<std::string> states;
  std::jthread consumer([&] {
    while (auto s = (*stream)->Receive()) states.push_back(s->State);
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return reached; }));
  }
  inst.Pause();
  ASSERT_EQ(inst.Snapshot().State, kStatePaused);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  // The failure is reported, and the run is paused again, not left in "error".
  bool reported = false;
  for (int i = 0; i < 3000 && !reported; ++i) {
    const InstallState now = inst.Snapshot();
    // Both conditions are needed: the message alone could be read while the run is still in the
    // error state, and the paused state alone was already there before the chunk was released.
    reported = !now.ErrorMessage.empty() && now.State == kStatePaused;
    if (!reported) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(reported) << inst.Snapshot().State;
  inst.Resume();
  consumer.join();
  inst.Wait();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), kStateError) << "resumed, the run ends; the failure keeps it from success";
  EXPECT_NE(inst.Snapshot().ErrorMessage.find(bad), std::string::npos) << inst.Snapshot().ErrorMessage;
  auto error_at = std::find(states.begin(), states.end(), kStateError);
  ASSERT_NE(error_at, states.end());
  EXPECT_NE(std::find(error_at, states.end(), kStatePaused), states.end()) << "error, then paused again";
  // The devstack is shared by the fixture's tests, so the damaged chunk is put right before
  // leaving.
  ASSERT_TRUE(stack_->ReplaceChunk(published.ID, bad, std::nullopt));
}

// Holds every unpack of the chosen chunk files until released.
class UnpackGate {
 public:
  // The names are plain file names without a folder, as they are compared with the base name of
  // the chunk's path. An empty set gives a gate that holds nothing.
  explicit UnpackGate(std::set<std::string> names) : names_(std::move(names)) {}
  packer::DechunkFn Fn() {
    // The function keeps a pointer to the gate, so the gate has to be declared before the
    // installer that uses it and live longer than its workers.
    return [this](const std::string& chunk, const std::string& out, const zpk::Key& key, const zpk::DechunkOptions& o) {
      if (names_.contains(BaseName(chunk))) {
        std::unique_lock lock(mu_);
        reached_ = true;
        cv_.notify_all();
        // The worker stays inside its unpack until Open is called. There is no way to close the
        // gate again: later unpacks of the same chunks find the flag set and pass without waiting.
        cv_.wait(lock, [&] { return open_; });
      }
      return zpk::Dechunk(chunk, out, key, o);
    };
  }
  bool WaitReached() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return reached_; });
  }
  void Open() {
    {
      // The flag changes under the mutex so that a worker which has just found the gate shut, but
      // does not wait yet, cannot miss the notification and sleep on.
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::set<std::string> names_;
  // Guards the two flags. The set of names is read without it, which holds as long as nothing
  // changes the set after construction.
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

TEST_F(InstallTest, StopReachesTheConsumerWithinOneEmitterPeriodInEveryPhase) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "t", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  const auto& [held_content, held_chunks] = *pkg.Files.begin();
  std::set<std::string> held;
  // All chunks of one content are used in both unpack phases: laid into the download folder
  // beforehand they are met by the cached unpack, otherwise they are downloaded first and met by
  // the final one.
  for (const auto& c : held_chunks) held.insert(c.File);
  enum class Phase { kDownload, kCachedUnpack, kFinalUnpack };
  for (Phase phase : {Phase::kDownload, Phase::kCachedUnpack, Phase::kFinalUnpack}) {
    SCOPED_TRACE(static_cast<int>(phase));
    TempDir dir;
    if (phase == Phase::kCachedUnpack) {
      const std::string downloads = getDownloadDirectoryPath(dir.Path());
      ASSERT_TRUE(MkdirAll(downloads, 0750));
      for (const auto& name : held) ASSERT_TRUE(WriteFile(JoinPath(downloads, name), FetchChunk(pkg, name)));
    }
    // Held until the faults are cleared below, however slow the machine.
    if (phase == Phase::kDownload) SlowDown(pkg, 120s);
    // In the download phase it is the server that holds the run, so the gate lets everything
    // through. In the other two phases the gate holds the chosen chunks.
    UnpackGate gate(phase == Phase::kDownload ? std::set<std::string>{} : held);
    FakeClock clock;
    InstallerEnv env = Env();
    env.clock = &clock;
    env.dechunk = gate.Fn();
    auto old = std::make_unique<Installer>(InstallOptions{}, Config(dir.Path()), env);
    auto stream = old->StartInstaller();
    ASSERT_TRUE(stream) << stream.error().Message();
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    std::jthread consumer([&] {
      while (auto s = (*stream)->Receive()) {
        std::lock_guard lock(mu);
        stopped = stopped || s->State == kStateStopped;
        cv.notify_all();
      }
    });

    if (phase == Phase::kDownload) {
      bool downloading = false;
      for (int i = 0; i < 3000 && !downloading; ++i) {
        const auto threads = old->Snapshot().DownloadThreads;
        // A download thread that names a file has a transfer under way, which is the point where
        // the stop has to strike. The phase alone would not show that a request was already
        // waiting on the server.
        downloading = std::any_of(threads.begin(), threads.end(), [](const auto& t) { return !t.File.empty(); });
        if (!downloading) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(downloading);
    } else {
      ASSERT_TRUE(gate.WaitReached());
    }
    old->Stop();
    // The emitter, and while cached chunks unpack, that stage's own progress
    // ticker: waiting for one alone could move time before the emitter sleeps.
    clock.WaitForSleepers(phase == Phase::kCachedUnpack ? 2 : 1);
    // Exactly one period passes on a clock that nothing else moves, so a stop reported one period
    // later would not arrive within the wait below.
    clock.Advance(env.emitter_period);
    {
      std::unique_lock lock(mu);
      // Downloads and unpacks are still held: only the emitter can have said it.
      EXPECT_TRUE(cv.wait_for(lock, 2s, [&] { return stopped; })) << "no \"stopped\" within one period";
    }
    if (phase == Phase::kDownload) {
      // The transfer the server still holds is cut off: the run ends at once.
      consumer.join();
      old->Wait();
    } else {
      // While the stopped run finishes the unpack it is on, a new one on its
      // folder waits for it instead of overlapping.
      InstallerEnv impatient = Env();
      // A short wait makes the refusal come while the old run is certain to be held by the gate,
      // which opens further down. The install after that uses the fixture's own waiting time and
      // has to outlast the end of the old run.
      impatient.folder_wait = 50ms;
      auto refused = Installer(InstallOptions{}, Config(dir.Path()), impatient).StartInstaller();
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().Message().find("is still ending"), std::string::npos) << refused.error().Message();
    }
    gate.Open();
    stack_->ClearFaults();
    EXPECT_EQ(Install(dir.Path(), Env()).State, kStateSuccessful);
    EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(2)));
    // In the download phase the thread was joined above, and a second join would throw. In the
    // unpack phases it ends once the gate is open and the old run has closed its stream.
    if (consumer.joinable()) consumer.join();
  }
}

TEST_F(InstallTest, ProgressFiguresStayTruthful) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "pf", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  SlowDown(pkg, 40ms);
  int64_t chunk_bytes = 0;
  std::vector<std::string> files;
  for (const auto& [content, chunks] : pkg.Files) {
    for (const auto& c : chunks) {
      // Added up in bytes and divided by 1000 once at the end, as the installer's totals are
      // expected to be. Rounding per chunk would lose some: two chunks of 1,500 bytes make 3 KB,
      // not 1 + 1.
      chunk_bytes += c.Size;
      files.push_back(c.File);
    }
  }
  // Downloaded in full, then taken back: its bytes leave the total.
  stack_->InjectFault(files.back(), devstack::Fault{.kind = devstack::Fault::Kind::kCorrupt, .times = 1});

  TempDir dir;
  FakeClock clock;
  InstallerEnv env = Env();
  env.clock = &clock;
  Installer inst(InstallOptions{.MaxThreads = 2}, Config(dir.Path()), env);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  std::atomic<bool> driving{true};
  std::jthread driver([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // The flag lets the consumer stop time without ending this thread. Otherwise steps made here
      // would mix with the ten minutes it adds while the run is paused.
      if (driving) clock.Advance(env.emitter_period);
      std::this_thread::sleep_for(5ms);
    }
  });
  std::vector<InstallState> seen;
  // A negative value means the pause has not happened yet. Afterwards it holds the total at the
  // moment of resuming, against which the first new bytes are recognised.
  int32_t resumed_at_kb = -1;
  std::optional<InstallState> first_after_resume;
  while (auto s = (*stream)->Receive()) {
    seen.push_back(*s);
    if (resumed_at_kb < 0 && s->State == kStateInstalling && s->FileSizeDownloadedKB > 0) {
      // Ten minutes paused, with one emitter period seen while paused.
      driving = false;
      // The thread above moves the clock about every 5 ms, so 20 ms let a step it had already
      // begun finish before the pause.
      std::this_thread::sleep_for(20ms);
      inst.Pause();
      clock.Advance(600s);
      std::this_thread::sleep_for(20ms);
      resumed_at_kb = inst.Snapshot().FileSizeDownloadedKB;
      inst.Resume();
      driving = true;
    } else if (resumed_at_kb >= 0 && !first_after_resume && s->State == kStateInstalling &&
               s->FileSizeDownloadedKB > resumed_at_kb) {
      first_after_resume = *s;
    }
  }
  inst.Wait();
  driver.request_stop();
  ASSERT_FALSE(seen.empty());
  for (const auto& s : seen) {
    EXPECT_GE(s.DownloadSpeedKbps, 0) << s.State;
    EXPECT_GE(s.CompletePercent, 0);
    EXPECT_LE(s.CompletePercent, 1) << s.CompleteCurrent << " of " << s.CompleteMax;
  }
  ASSERT_TRUE(first_after_resume);
  // Averaged over the pause, the speed would be a tiny fraction of this.
  const double kb = first_after_resume->FileSizeDownloadedKB - resumed_at_kb;
  // The bound is the speed the new bytes would have if they had taken 10 s. For 100 KB that is 100
  // * 8 / 10 = 80 kbit/s, whereas spread over the 600 s pause they would give little more than 1
  // kbit/s.
  EXPECT_GT(first_after_resume->DownloadSpeedKbps, kb * 8 / 10) << "the first speed after Resume spans the pause";
  const InstallState& last = seen.back();
  ASSERT_EQ(last.State, kStateSuccessful) << last.ErrorMessage;
  EXPECT_EQ(last.FileSizeDownloadedKB, chunk_bytes / 1000) << "every chunk counted once, the failed attempt taken back";
  EXPECT_EQ(last.FilesUnpacked, last.TotalFilesToUnpack);
  EXPECT_EQ(last.CompletePercent, 1.0F);
  EXPECT_EQ(last.DownloadSpeedKbps, 0);
  // The write side: every chunk file checked and written once, the damaged one
  // not counted as downloaded until it came again whole.
  EXPECT_EQ(last.FilesDownloaded, last.TotalFilesToUnpack);
  EXPECT_EQ(last.FilesWritten, last.TotalFilesToUnpack);
  EXPECT_EQ(last.WrittenKB, chunk_bytes / 1000);
  for (const auto& s : seen) {
    // Must hold in each snapshot and not just at the end: a chunk file counts as downloaded before
    // it counts as written, also while the corrupted one is being taken back.
    EXPECT_LE(s.FilesWritten, s.FilesDownloaded);
    EXPECT_LE(s.FilesDownloaded, s.TotalFilesToUnpack);
    EXPECT_LE(s.WrittenKB, s.FileSizeDownloadedKB);
  }
  // The final snapshot cannot show this, since the work is over by then, so it is enough that some
  // snapshot on the way reported a write speed.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const InstallState& s) { return s.WriteSpeedKbps > 0; }));
}

TEST_F(InstallTest, PauseAndResumeFromTheConsumer) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "p", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  SlowDown(pkg, 100ms);
  TempDir dir;
  InstallOptions o;
  o.MaxThreads = 2;
  Installer inst(o, Config(dir.Path()), Env());
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream);
  bool resumed = false;
  std::vector<std::string> states;
  while (auto s = (*stream)->Receive()) {
    states.push_back(s->State);
    if (!resumed && s->State == kStateInstalling && s->FileSizeDownloadedKB > 0) {
      inst.Pause();
      EXPECT_EQ(inst.Snapshot().State, kStatePaused);
      const auto at_pause = inst.Snapshot();
      // Six times the delay put on a chunk. Workers that ignored the pause would have time for
      // several more chunks, enough to show in the comparison below.
      std::this_thread::sleep_for(600ms);
      // Workers finish the file they are on, then wait: at most one chunk
      // each arrives, and nothing is sent while paused.
      EXPECT_LE(inst.Snapshot().FileSizeDownloadedKB - at_pause.FileSizeDownloadedKB, 2 * 256 + 1);
      EXPECT_EQ(inst.Snapshot().State, kStatePaused);
      inst.Resume();
      // Read directly after the call, as with the pause above: both must have changed the state by
      // the time they return, without waiting for the emitter.
      EXPECT_EQ(inst.Snapshot().State, kStateInstalling);
      resumed = true;
    }
  }
  inst.Wait();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(states.back(), kStateSuccessful);
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(2)));
}

TEST_F(InstallTest, FreeSpaceMustHoldWhatTheRunWillWrite) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "d1", .branch = "main"}));
  const packer::Package v1 = LatestPackage();
  const packer::Manifest m1 = LatestManifest();
  // A fresh install writes every file whole, and holds a chunk file per worker (one download, one unpacker).
  int64_t files = 0;
  int64_t largest_chunk = 0;
  for (const auto& e : m1.Files) files += e.Size;
  for (const auto& [content, chunks] : v1.Files) {
    for (const auto& c : chunks) largest_chunk = std::max(largest_chunk, c.Size);
  }
  // For files of 10 MB in total and a largest chunk of 1 MB this gives 12 MB. The largest chunk is
  // counted twice because MaxThreads = 2 stands for one worker on each side, and both may be
  // holding such a file at once.
  const int64_t need = files + 2 * largest_chunk;
  // Starts a run with a fixed answer to the question about free space. An error from the start
  // comes back as the result, but the state at the end of a run does not, so callers have to look
  // at the installed version.
  auto start = [&](const std::string& path, int64_t free) {
    InstallerEnv env = Env();
    env.free_space = [free](const std::string&) -> Result<uint64_t> { return static_cast<uint64_t>(free); };
    auto inst = std::make_unique<Installer>(InstallOptions{.MaxThreads = 2}, Config(path), env);
    auto stream = inst->StartInstaller();
    if (stream) Drain(*inst, *stream);
    return stream ? Status{} : Status(Fail(stream.error()));
  };
  TempDir dir;
  // One byte short is refused and the exact amount is accepted, which pins the comparison as well
  // as the sum. In the message the two figures may read the same, being a byte apart before they
  // are rounded for display.
  auto refused = start(dir.Path(), need - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), fmt::format("not enough disk space to install package, need {}, have {}",
                                                   ReadableBytes(need), ReadableBytes(need - 1)));
  ASSERT_TRUE(start(dir.Path(), need));
  ASSERT_EQ(GetLocalManifest(dir.Path())->Version, "d1");

  // An update writes far less than its package: the compressed size alone no longer decides.
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "d2", .branch = "main"}));
  const int64_t package = LatestPackage().Size;
  // Half the package size would be refused by a check against the whole package. It passes because
  // files that stay as they are need no room.
  ASSERT_TRUE(start(dir.Path(), package / 2));
  EXPECT_EQ(GetLocalManifest(dir.Path())->Version, "d2");
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(2)));
}

TEST_F(InstallTest, AnUnreadableLocalManifestMeansNothingKnownInstalledAndIsRepaired) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "lm", .branch = "main"}));
  TempDir dir;
  ASSERT_EQ(Install(dir.Path(), Env()).State, kStateSuccessful);
  const std::string path = getLocalManifestPath(dir.Path());
  const std::string good = *ReadFile(path);
  const packer::Manifest manifest = *GetLocalManifest(dir.Path());
  auto file = std::find_if(manifest.Files.begin(), manifest.Files.end(), [](const auto& e) { return e.Size > 0; });
  ASSERT_NE(file, manifest.Files.end());
  const pubapi::Client api(pubapi::ClientOptions{.base_address = stack_->ApiBase()});
  // Three ways to be unreadable: cut off half-way, empty, and not JSON at all. Each round ends
  // with a repaired install, which the next one damages anew.
  for (const std::string& damaged : {good.substr(0, good.size() / 2), std::string(), std::string("\x7fnot json {")}) {
    SCOPED_TRACE(damaged.size());
    ASSERT_TRUE(WriteFile(path, damaged));
    // A file is changed as well, so a run that took the old files for good because their version
    // is the published one would fail the tree check.
    ASSERT_TRUE(WriteFile(JoinPath(dir.Path(), file->Path), "changed meanwhile"));
    // The answer has to be a plain no and not an error, since the result is used without a check;
    // the same goes for the check for an update, which must say yes although the version is the
    // same.
    EXPECT_FALSE(*HasLocalManifest(dir.Path())) << "nothing claims an install";
    auto update = CheckForUpdate(api, LeaseToken(), "1", "main", "", dir.Path());
    ASSERT_TRUE(update) << update.error().Message();
    EXPECT_TRUE(*update);
    const InstallState last = Install(dir.Path(), Env());
    EXPECT_EQ(last.State, kStateSuccessful) << last.ErrorMessage;
    EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
    EXPECT_TRUE(*HasLocalManifest(dir.Path()));
    EXPECT_EQ(GetLocalManifest(dir.Path())->Version, "lm");
  }
}

TEST_F(InstallTest, ProtectedBranchNeedsItsPassword) {
  TempDir dir;
  InstallConfig wrong = Config(dir.Path(), "beta");
  wrong.BranchPassword = "guess";
  Installer refused(InstallOptions{}, wrong, Env());
  // The refusal has to come from the start itself, with its type kept, so that a caller can tell a
  // wrong password from other failures without reading the text. No stream exists in that case.
  auto r = refused.StartInstaller();
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<pubapi::ApiError>(), nullptr);
  EXPECT_EQ(r.error().As<pubapi::ApiError>()->Type, "auth");
  // The same folder is used again on purpose: the refused run must not leave anything in it that
  // blocks a proper one.
  EXPECT_EQ(Install(dir.Path(), Env(), {}, "beta").State, kStateSuccessful);
}

TEST_F(InstallTest, RemovedEntriesOutsideTheFolderAreNeverDeleted) {
  TempDir dir;
  const std::string victim = dir.Path() + "/victim.txt";
  const std::string install = dir.Path() + "/game";
  ASSERT_TRUE(WriteFile(victim, "keep me"));
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "r", .branch = "main"}));
  ASSERT_EQ(Install(install, Env()).State, kStateSuccessful);
  // A local manifest naming files outside the install folder, as a damaged or
  // hostile file could: none of them may be removed as "no longer shipped".
  auto local = *GetLocalManifest(install);
  // One entry climbs out with a relative path, which from the game folder leads to the victim
  // beside it; the other names it by its full path. Size and checksum are right in both, so a
  // check of the content would not spare the file.
  local.Files.push_back({"../victim.txt", 7, Sha1Hex("keep me")});
  local.Files.push_back({victim, 7, Sha1Hex("keep me")});
  // The entries are missing from the published version and the local one now has another name, so
  // the next run sees an update in which these files are no longer shipped.
  local.Version = "older";
  ASSERT_TRUE(packer::WriteJSONFile(getLocalManifestPath(install), local));
  ASSERT_EQ(Install(install, Env()).State, kStateSuccessful);
  EXPECT_EQ(*ReadFile(victim), "keep me");
}

// --- runs that must never get stuck ------------------------------------------------

TEST_F(InstallTest, AnAnswerOfTheWrongLengthIsRetriedLikeADamagedChunk) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "l", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  std::vector<std::string> files;
  for (const auto& [content, chunks] : pkg.Files) {
    for (const auto& c : chunks) files.push_back(c.File);
  }
  ASSERT_GE(files.size(), 2U);
  // Complete answers, status 200, framed right, but not the chunk's length.
  stack_->InjectFault(files[0], devstack::Fault{.kind = devstack::Fault::Kind::kShortBody, .times = 1});
  stack_->InjectFault(files[1], devstack::Fault{.kind = devstack::Fault::Kind::kLongBody, .times = 1});
  const auto before = Counts(pkg);
  TempDir dir;
  InstallerEnv env = Env();
  // This run uses the real clock, so the first back-off is cut to 10 ms instead of being waited
  // out at its normal 4 s.
  env.first_backoff = 10ms;
  Installer inst(InstallOptions{}, Config(dir.Path()), env);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  const auto seen = DrainResuming(inst, *stream);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateSuccessful) << seen.back().ErrorMessage;
  const auto phases = Phases(seen);
  // The stream is drained by a helper that resumes after an error, so a successful end alone would
  // not show that the retries went through quietly; the phases do.
  EXPECT_EQ(std::find(phases.begin(), phases.end(), "error"), phases.end()) << "no error on the way";
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
  const auto after = Counts(pkg);
  EXPECT_EQ(after.at(files[0]) - before.at(files[0]), 2);
  EXPECT_EQ(after.at(files[1]) - before.at(files[1]), 2);
}

TEST_F(InstallTest, APauseTheConsumerWasTooBusyToTakeStillReachesIt) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(2), .version_label = "pz", .branch = "main"}));
  SlowDown(LatestPackage(), 150ms);
  TempDir dir;
  Installer inst(InstallOptions{.MaxThreads = 2}, Config(dir.Path()), Env());
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, saw_pause = false;
  std::jthread consumer([&] {
    // The pause comes from a second thread because the consumer itself has to stay busy. Once
    // started the thread remains joinable, which also serves as the mark that the pause was
    // already asked for.
    std::jthread pauser;
    while (auto s = (*stream)->Receive()) {
      if (s->State == kStatePaused) {
        {
          std::lock_guard lock(mu);
          saw_pause = true;
        }
        // Seeing the pause is all the test wants, and a paused run would not end by itself, so the
        // consumer stops it. That closes the stream and ends the loop.
        inst.Stop();
      } else if (!pauser.joinable() && s->State == kStateInstalling && s->FileSizeDownloadedKB > 0) {
        // The pause is offered while this consumer is busy with the snapshot before it.
        pauser = std::jthread([&] { inst.Pause(); });
        std::this_thread::sleep_for(1s);
      }
    }
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  bool ended = false;
  {
    std::unique_lock lock(mu);
    ended = cv.wait_for(lock, 30s, [&] { return done; });
  }
  // If the pause never arrived, the run may still be paused and the consumer waiting for the next
  // snapshot. Stopping it lets the join return, so the test fails instead of hanging.
  if (!ended) inst.Stop();
  consumer.join();
  inst.Wait();
  EXPECT_TRUE(saw_pause) << "the consumer kept showing a run that went on while it was paused";
  EXPECT_TRUE(ended);
}

// Runs the installer's stream to its end on a task of its own; a run that
// does not end within `limit` is stopped, so a test of a stuck run fails
// instead of hanging.
struct BoundedDrain {
  BoundedDrain(Installer& inst, StateStream stream) : inst_(inst) {
    task_ = std::jthread([this, stream] {
      // Collected in a vector of the task's own and handed over under the lock at the end, so the
      // lock is not held while waiting for snapshots.
      std::vector<InstallState> got;
      while (auto s = stream->Receive()) got.push_back(*s);
      std::lock_guard lock(mu_);
      seen_ = std::move(got);
      done_ = true;
      cv_.notify_all();
    });
  }
  // The snapshots seen, and the state the run was stuck in if it had to be stopped.
  std::pair<std::vector<InstallState>, std::string> Finish(Duration limit) {
    std::string stuck;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [&] { return done_; })) stuck = inst_.Snapshot().State;
    }
    // Outside the lock, because the task needs it to hand over what it has seen. The join has to
    // come before the result is read: after a stop the list is filled just as the task ends.
    if (!stuck.empty()) inst_.Stop();
    task_.join();
    inst_.Wait();
    return {seen_, stuck};
  }

 private:
  Installer& inst_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::vector<InstallState> seen_;
  // Declared last so that it is destroyed first: the destructor joins the task while the mutex and
  // the list it uses still exist.
  std::jthread task_;
};

TEST_F(InstallTest, ACachedChunkThatDoesNotUnpackEndsTheRunNamingIt) {
  // The copy an earlier run left passes the cache check; only unpacking can tell.
  const auto [published, manifest, content, chunk, bad] = PublishWithDamagedChunk("cu");
  ASSERT_FALSE(chunk.empty());
  TempDir dir;
  ASSERT_TRUE(MkdirAll(getDownloadDirectoryPath(dir.Path()), 0755));
  ASSERT_TRUE(WriteFile(JoinPath(getDownloadDirectoryPath(dir.Path()), chunk), bad));

  // As the launcher runs it: errors pause for the player. Nobody resumes here.
  Installer inst(InstallOptions{.MaxThreads = 2}, Config(dir.Path()), Env());
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  BoundedDrain drain(inst, *stream);
  // Without the limit a run paused on its error would wait for a player for good. Here it is
  // stopped after 60 s and the state it sat in becomes the failure message.
  const auto [seen, stuck] = drain.Finish(60s);
  EXPECT_EQ(stuck, "") << "the run stayed in this state with nothing moving";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateError);
  const std::string& error = seen.back().ErrorMessage;
  EXPECT_NE(error.find(chunk), std::string::npos) << error;
  for (const auto& path : PathsOf(content, manifest)) EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_FALSE(*Exists(getLocalManifestPath(dir.Path())));
  ASSERT_TRUE(stack_->ReplaceChunk(published.ID, chunk, std::nullopt));
}

TEST_F(InstallTest, ACachedChunkOfNoListedFileIsDeletedAndTheRunGoesOn) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "nf", .branch = "main"}));
  const packer::Package pkg = LatestPackage();
  const packer::Manifest manifest = LatestManifest();
  // Content that one file alone is made of.
  std::string path, chunk;
  for (const auto& [content, chunks] : pkg.Files) {
    const auto paths = PathsOf(content, manifest);
    // The content must belong to a single path. If another file shared it, dropping one entry
    // would leave the content in use and the cached chunk would rightly be unpacked.
    if (paths.size() == 1 && paths[0].starts_with("data/")) {
      path = paths[0];
      chunk = chunks.front().File;
      break;
    }
  }
  ASSERT_FALSE(path.empty());
  // Fetched before the entry is dropped, so that the cached copy is a good one and the run has no
  // other reason to discard it than that no file needs it.
  const std::string bytes = FetchChunk(pkg, chunk);
  // The package still lists the content, but no file of the version is made of it.
  ASSERT_TRUE(stack_->DropManifestEntry(pkg.ID, path));
  TempDir dir;
  ASSERT_TRUE(MkdirAll(getDownloadDirectoryPath(dir.Path()), 0755));
  const std::string cached = JoinPath(getDownloadDirectoryPath(dir.Path()), chunk);
  ASSERT_TRUE(WriteFile(cached, bytes));

  const InstallState last = Install(dir.Path(), Env());
  EXPECT_EQ(last.State, kStateSuccessful) << last.ErrorMessage;
  EXPECT_FALSE(*Exists(JoinPath(dir.Path(), path))) << "not part of the version";
  EXPECT_FALSE(*Exists(cached));
}

TEST_F(InstallTest, AStopWhilePreparingStaysStopped) {
  ASSERT_TRUE(stack_->PublishVersion({.source_dir = stack_->DemoGameTree(1), .version_label = "sp", .branch = "main"}));
  TempDir dir;
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, stopped = false;
  InstallerEnv env = Env();
  // The free-space question comes in the middle of the preparation: the
  // Stop arrives while it is being answered.
  env.free_space = [&](const std::string& path) {
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    // Waiting gives up the mutex, which is how the other thread gets to stop the installer. The
    // preparation stays in this call until Stop has returned, so Stop must not wait for the
    // preparation to finish.
    cv.wait(lock, [&] { return stopped; });
    return GetFreeSpace(path);
  };
  Installer inst(InstallOptions{}, Config(dir.Path()), env);
  std::jthread stopper([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return asked; });
    inst.Stop();
    stopped = true;
    cv.notify_all();
  });
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  const auto seen = Drain(inst, *stream);
  // The phases must be "stopped" and nothing else. The rest of the preparation runs after the
  // stop, and a state it set on its way would show up here or in the snapshot below.
  EXPECT_EQ(Phases(seen), std::vector<std::string>{"stopped"});
  EXPECT_EQ(inst.Snapshot().State, kStateStopped);
  EXPECT_FALSE(GetLocalManifest(dir.Path()));
}

TEST_F(InstallTest, StopEndsTheTransferInFlightWhateverTheLimit) {
  // Chunks of about a megabyte, which take most of a minute each at this limit.
  ASSERT_TRUE(stack_->PublishVersion(
      {.source_dir = stack_->DemoGameTree(1), .version_label = "st", .branch = "main", .chunk_size_kb = 1000}));
  TempDir dir;
  // 64 kbit/s are 8 KB a second, so even a chunk of 400 KB needs 50 s, ten times what the stop is
  // given below.
  const InstallOptions limited{.MaxThreads = 3, .DownloadThreads = 2, .UnpackerThreads = 1, .MaxDownloadSpeedKbps = 64};
  Installer first(limited, Config(dir.Path()), Env());
  auto stream = first.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  std::optional<std::chrono::steady_clock::time_point> stop_at;
  std::vector<InstallState> seen;
  while (auto s = (*stream)->Receive()) {
    seen.push_back(*s);
    if (!stop_at && s->State == kStateInstalling && s->FileSizeDownloadedKB > 0) {
      stop_at = std::chrono::steady_clock::now();
      first.Stop();
    }
  }
  first.Wait();
  ASSERT_TRUE(stop_at);
  // Taken after Wait, so it covers the end of the workers and not just the last snapshot. It is
  // real time, since the limit is running on the real clock here.
  const auto took = std::chrono::steady_clock::now() - *stop_at;
  EXPECT_LT(took, 5s) << "the run waited for its transfers to finish under the limit";
  EXPECT_EQ(seen.back().State, kStateStopped);
  // What the stopped run leaves is taken up by the next one.
  EXPECT_EQ(Install(dir.Path(), Env()).State, kStateSuccessful);
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
}

// A limit changed under way reaches the transfers already waiting on it: the
// megabyte chunks that take most of a minute each at 64 kbit/s all arrive at
// once when the limit is lifted half-way into the first.
TEST_F(InstallTest, ALimitLiftedUnderWayReachesTheTransfersInFlight) {
  ASSERT_TRUE(stack_->PublishVersion(
      {.source_dir = stack_->DemoGameTree(1), .version_label = "lift", .branch = "main", .chunk_size_kb = 1000}));
  TempDir dir;
  const InstallOptions limited{.MaxThreads = 3, .DownloadThreads = 2, .UnpackerThreads = 1, .MaxDownloadSpeedKbps = 64};
  Installer inst(limited, Config(dir.Path()), Env());
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  std::optional<std::chrono::steady_clock::time_point> lifted;
  std::vector<InstallState> seen;
  while (auto s = (*stream)->Receive()) {
    seen.push_back(*s);
    if (!lifted && s->State == kStateInstalling && s->FileSizeDownloadedKB > 0) {
      // Makes sure there is enough left to prove something: if more than half had arrived, the run
      // could end soon even under the old limit.
      ASSERT_LT(s->FileSizeDownloadedKB * 2, s->TotalFileSizeToDownloadKB) << "most of it still to come";
      lifted = std::chrono::steady_clock::now();
      // Zero means no limit, and it applies to the running downloads alone: the options the run
      // was started with still say 64 afterwards.
      inst.SetDownloadLimit(0);
    }
    // At 64 kbit/s the rest would take minutes: no need to wait for them to fail.
    if (lifted && std::chrono::steady_clock::now() - *lifted > 20s) inst.Stop();
  }
  inst.Wait();
  ASSERT_TRUE(lifted);
  EXPECT_EQ(seen.back().State, kStateSuccessful) << "the transfers kept the old limit";
  EXPECT_EQ(inst.options().MaxDownloadSpeedKbps, 64) << "the run's own limit is kept";
  EXPECT_EQ(Tree(dir.Path()), Tree(stack_->DemoGameTree(1)));
}

// Held downloads start nothing, without a state of their own, and a Stop
// still ends the run at once.
TEST_F(InstallTest, HeldDownloadsStartNothingAndAStopEndsThem) {
  TempDir dir;
  Installer inst(InstallOptions{.MaxThreads = 3}, Config(dir.Path()), Env());
  // Set before the start, so there is no moment in which a worker could begin a transfer. The
  // checks below can therefore demand zero bytes and the mark in each snapshot, the last one
  // included.
  inst.HoldDownloads(true);
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  int downloading = 0;
  std::vector<InstallState> seen;
  while (auto s = (*stream)->Receive()) {
    seen.push_back(*s);
    // Six snapshots from the download phase show that the run stays there, rather than being
    // caught on its way through. The counter passes six once, so the stop is sent once.
    if (s->State == kStateInstalling && s->Message == "Downloading files..." && ++downloading == 6) inst.Stop();
  }
  inst.Wait();
  ASSERT_GE(downloading, 6) << "the run ended before it was held";
  for (const InstallState& s : seen) {
    EXPECT_EQ(s.FileSizeDownloadedKB, 0) << V(s);
    EXPECT_NE(s.State, kStatePaused) << "a hold is no pause";
    EXPECT_TRUE(s.HeldForGame) << "the page is told why nothing comes";
  }
  EXPECT_EQ(seen.back().State, kStateStopped);
  EXPECT_FALSE(GetLocalManifest(dir.Path()));
}

TEST_F(InstallTest, ALimitedInstallWhoseChunksTakeOverAMinuteCompletes) {
  // Two chunks of half a megabyte from a line that gives each transfer 8 KB/s
  // without ever pausing long, under a limit of 128 kbit/s for both workers:
  // every transfer takes more than a minute, and it is flowing all along.
  TempDir src;
  // A fixed seed gives the same files on each run. Random bytes and no compression keep the chunks
  // at the size of the files, and 512,000 bytes fit into one chunk of 1000 KB, which gives the two
  // chunks checked below.
  std::mt19937_64 rng(42);
  for (const char* name : {"a.bin", "b.bin"}) {
    std::string data(512'000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    ASSERT_TRUE(WriteFile(JoinPath(src.Path(), name), data));
  }
  ASSERT_TRUE(stack_->PublishVersion(
      {.source_dir = src.Path(), .version_label = "slow", .branch = "main", .compress = false, .chunk_size_kb = 1000}));
  const packer::Package pkg = LatestPackage();
  ASSERT_EQ(Counts(pkg).size(), 2U);
  for (const auto& [file, count] : Counts(pkg)) {
    // At 8 KB/s, a piece every half second carries 4 KB. The gaps are short, so a limit on silence
    // must not strike, while one on the whole transfer would.
    stack_->InjectFault(file, devstack::Fault{.piece_interval = 500ms});
  }
  TempDir dir;
  // 128 kbit/s are 16 KB a second, or 8 for each of the two workers. A file of 512,000 bytes then
  // takes about 64 s, just over the minute this test is about.
  const InstallOptions limited{
      .MaxThreads = 3, .DownloadThreads = 2, .UnpackerThreads = 1, .MaxDownloadSpeedKbps = 128};
  Installer inst(limited, Config(dir.Path()), Env());
  auto stream = inst.StartInstaller();
  ASSERT_TRUE(stream) << stream.error().Message();
  BoundedDrain drain(inst, *stream);
  // A little more than twice the 64 s that the two parallel transfers need. Transfers cut off
  // after a minute and begun again would not get done in that time.
  const auto [seen, stuck] = drain.Finish(150s);
  EXPECT_EQ(stuck, "") << "the transfers were cut off and started over";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().State, kStateSuccessful) << seen.back().ErrorMessage;
  EXPECT_EQ(Tree(dir.Path()), Tree(src.Path()));
}

}  // namespace
}  // namespace orv::installer

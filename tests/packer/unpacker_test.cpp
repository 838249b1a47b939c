/*
 * Drives the unpacker over small packed trees and checks its queue, its key handling, its life
 * cycle and its treatment of chunks it cannot write. Most tests pack files into a Packed, build an
 * unpacker on the resulting manifest and package, queue the chunk files and call Wait; only then
 * are the files and counters settled. Workers run from NewUnpacker on, without a call to Start, so
 * tests that need a full queue before any work begins call Stop first. Wait also finishes the
 * unpacker: after it, AddToQueue and Start answer "already done".
 */
#include "packer/unpacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/strings.h"
#include "fixture.h"

namespace orv::packer {
namespace {

using testing::Packed;
using testing::PackFiles;

// 2500 bytes make three chunks of 1000, 1000 and 500 bytes; the short text below fits in one.
// Together they give the count of 4 that several tests expect.
const std::string kAlpha(2500, 'a');
const std::string kBeta = "beta content";

void PackTwo(Packed& p) { PackFiles(p, {{"alpha.txt", kAlpha}, {"dir/beta.txt", kBeta}}); }

// Hands out pointers into p, so p must outlive the unpacker. The tests declare p first, which
// destroys it last.
UnpackOpts Opts(const Packed& p, bool delete_after = false) {
  return UnpackOpts{&p.result.manifest, &p.result.package, delete_after};
}

// Stops at the first chunk that is refused and returns that error; chunks queued before it stay
// queued.
Status QueueAll(Unpacker& u, const Packed& p) {
  for (const auto& c : p.ChunkPaths()) {
    if (auto s = u.AddToQueue(c); !s) return s;
  }
  return {};
}

TEST(UnpackerTest, UnpacksQueuedChunksAndCountsThem) {
  Packed p;
  PackTwo(p);
  auto u = NewUnpacker(p.target, 2, p.result.package.Key, Opts(p));
  ASSERT_TRUE(QueueAll(*u, p));
  u->Wait();
  EXPECT_EQ(*ReadFile(p.target + "/alpha.txt"), kAlpha);
  EXPECT_EQ(*ReadFile(p.target + "/dir/beta.txt"), kBeta);
  // The size counts everything ever queued, including what the workers have taken, so it does not
  // fall back to 0. The index counts what was taken.
  EXPECT_EQ(u->GetQueueSize(), 4);  // three chunks of alpha, one of beta
  EXPECT_EQ(u->GetQueueIndex(), 4);
}

TEST(UnpackerTest, SetEncryptionKey) {
  Packed p;
  PackTwo(p);
  auto u = NewUnpacker(p.target, 1, "", Opts(p));
  struct Case {
    std::string key;
    std::string want;  // empty: success
  };
  // The order matters, as all cases run on one unpacker: the real key comes after the empty one,
  // and only a failing call follows it. 62 and 66 hex digits decode to 31 and 33 bytes, one off on
  // either side. "zz" and "abc" are not valid hex, and the message of HexDecode must come through
  // unchanged.
  const std::vector<Case> cases = {
      {std::string(62, 'a'), "encryption key must be exactly 32 bytes"},
      {std::string(66, 'a'), "encryption key must be exactly 32 bytes"},
      {"zz", HexDecode("zz").error().Message()},
      {"", ""},
      {p.result.package.Key, ""},
      {"abc", HexDecode("abc").error().Message()},
  };
  for (const Case& c : cases) {
    auto s = u->SetEncryptionKey(c.key);
    if (c.want.empty()) {
      EXPECT_TRUE(s) << c.key;
    } else {
      ASSERT_FALSE(s) << c.key;
      EXPECT_EQ(s.error().Message(), c.want) << c.key;
    }
  }
  // The failed last call left the good key in place.
  ASSERT_TRUE(QueueAll(*u, p));
  u->Wait();
  EXPECT_EQ(*ReadFile(p.target + "/alpha.txt"), kAlpha);
}

TEST(UnpackerTest, AddToQueueErrorsLeaveTheQueueAlone) {
  Packed p;
  PackTwo(p);
  Manifest orphan_manifest = p.result.manifest;
  // With every checksum replaced, the chunk is still found in the package, but no file in the
  // manifest has its content.
  for (auto& e : orphan_manifest.Files) e.Checksum = std::string(40, '0');
  const std::string chunk = p.ChunkPaths().front();
  struct Case {
    const char* name;
    const Manifest* manifest;
    const Package* package;
    std::string path;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"no manifest", nullptr, &p.result.package, chunk, "manifest must be set before adding to the queue"},
      {"no package", &p.result.manifest, nullptr, chunk, "package must be set before adding to the queue"},
      {"unknown chunk", &p.result.manifest, &p.result.package, p.chunks + "/other.zpk",
       "failed to find package entry for the provided zpk file"},
      {"content nobody uses", &orphan_manifest, &p.result.package, chunk,
       "failed to find manifest entries for package entry"},
  };
  // Starts without manifest and package: both are public fields that AddToQueue looks at on each
  // call, so one unpacker can serve all the cases.
  auto u = NewUnpacker(p.target, 1, p.result.package.Key, UnpackOpts{});
  for (const Case& c : cases) {
    u->Manifest = c.manifest;
    u->Package = c.package;
    auto s = u->AddToQueue(c.path);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().Message(), c.want) << c.name;
    EXPECT_EQ(u->GetQueueSize(), 0) << c.name;
  }
  // Only the file name counts, not the folder it was queued from.
  u->Manifest = &p.result.manifest;
  u->Package = &p.result.package;
  // Nothing exists under this path, yet queueing succeeds: the chunk file is not opened until a
  // worker takes it.
  EXPECT_TRUE(u->AddToQueue("/elsewhere/" + BaseName(chunk)));
  EXPECT_EQ(u->GetQueueSize(), 1);
}

TEST(UnpackerTest, DoneIsFinal) {
  TempDir dir;
  auto u = NewUnpacker(dir.Path(), 3, "", UnpackOpts{});
  u->Wait();  // nothing queued: returns once the workers have left
  Manifest m;
  Package pkg;
  // Set so that the calls below cannot fail for a missing manifest or package, which would hide
  // the "already done" answer.
  u->Manifest = &m;
  u->Package = &pkg;
  EXPECT_EQ(u->AddToQueue("x.zpk").error().Message(), "already done");
  EXPECT_EQ(u->Start().error().Message(), "already done");
  // Once done, these three must simply return; a hang here would mean that one of them waits for
  // workers that have left.
  u->Stop();
  u->Wait();
  u->SetMaxThreads(2);
  EXPECT_EQ(u->GetQueueSize(), 0);
}

TEST(UnpackerTest, ItemsQueuedWhileStoppedWaitForTheNextStart) {
  Packed p;
  PackTwo(p);
  auto u = NewUnpacker(p.target, 2, p.result.package.Key, Opts(p));
  // Without this the workers could take chunks while they are being queued, and the index of 0
  // below would be a matter of luck.
  u->Stop();
  ASSERT_TRUE(QueueAll(*u, p));
  // No worker runs while stopped, so nothing can have been taken.
  EXPECT_EQ(u->GetQueueIndex(), 0);
  EXPECT_FALSE(*Exists(p.target + "/alpha.txt"));
  ASSERT_TRUE(u->Start());
  u->Wait();
  EXPECT_EQ(u->GetQueueIndex(), 4);
  EXPECT_EQ(*ReadFile(p.target + "/alpha.txt"), kAlpha);
}

TEST(UnpackerTest, WaitWhileStoppedEndsWithoutUnpacking) {
  Packed p;
  PackTwo(p);
  auto u = NewUnpacker(p.target, 2, p.result.package.Key, Opts(p));
  u->Stop();
  ASSERT_TRUE(QueueAll(*u, p));
  // Wait does not start the workers again. It gives up the queued chunks and marks the unpacker as
  // done, so the later Start fails.
  u->Wait();
  EXPECT_EQ(u->GetQueueIndex(), 0);
  EXPECT_FALSE(*Exists(p.target + "/alpha.txt"));
  EXPECT_EQ(u->Start().error().Message(), "already done");
}

TEST(UnpackerTest, SetMaxThreadsRestartsTheWorkers) {
  Packed p;
  PackTwo(p);
  auto u = NewUnpacker(p.target, 1, p.result.package.Key, Opts(p));
  u->Stop();
  ASSERT_TRUE(QueueAll(*u, p));
  // There is no Start in this test: changing the number of workers sets a stopped unpacker going
  // again.
  u->SetMaxThreads(3);  // stop (nothing runs) and start three workers
  u->Wait();
  EXPECT_EQ(u->GetQueueIndex(), 4);
  EXPECT_EQ(*ReadFile(p.target + "/dir/beta.txt"), kBeta);
}

TEST(UnpackerTest, OneChunkSetServesEveryPathWithItsContent) {
  Packed p;
  // Three files but two contents, so 3 + 1 = 4 chunks are queued. Each chunk of the shared content
  // is written to both copies.
  PackFiles(p, {{"a/copy1.bin", kAlpha}, {"b/copy2.bin", kAlpha}, {"c/other.bin", kBeta}});
  EXPECT_EQ(p.result.package.Files.size(), 2U);
  auto u = NewUnpacker(p.target, 2, p.result.package.Key, Opts(p));
  ASSERT_TRUE(QueueAll(*u, p));
  u->Wait();
  EXPECT_EQ(u->GetQueueSize(), 4);
  EXPECT_EQ(*ReadFile(p.target + "/a/copy1.bin"), kAlpha);
  EXPECT_EQ(*ReadFile(p.target + "/b/copy2.bin"), kAlpha);
}

TEST(UnpackerTest, PathsLeadingOutsideAreNeverWritten) {
  Packed p;
  PackTwo(p);
  const std::string outside_abs = p.dir.Path() + "/abs-target.txt";
  // Backslashes and drive letters are refused on every system, not just on Windows, so the number
  // of warnings is the same everywhere.
  const std::vector<std::string> bad = {"../escape.txt", "sub/../../escape2.txt", outside_abs, "..", "\\evil.txt",
                                        "C:/evil.txt"};
  Manifest m = p.result.manifest;
  // Counts on the manifest listing alpha.txt first and dir/beta.txt second.
  const std::string beta_sum = m.Files[1].Checksum;
  // All bad paths borrow the content of beta, which is a single chunk, so each of them causes
  // exactly one warning.
  for (const auto& path : bad) m.Files.push_back({path, static_cast<int64_t>(kBeta.size()), beta_sum});
  // Contains "..", but resolves to a place inside the target, so it must be written.
  m.Files.push_back({"sub/../fine.txt", static_cast<int64_t>(kBeta.size()), beta_sum});

  ::testing::internal::CaptureStdout();
  auto u = NewUnpacker(p.target, 2, p.result.package.Key, UnpackOpts{&m, &p.result.package, false});
  ASSERT_TRUE(QueueAll(*u, p));
  u->Wait();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_FALSE(*Exists(p.dir.Path() + "/escape.txt"));
  EXPECT_FALSE(*Exists(p.dir.Path() + "/escape2.txt"));
  EXPECT_FALSE(*Exists(outside_abs));
  EXPECT_EQ(*ReadFile(p.target + "/fine.txt"), kBeta);
  EXPECT_EQ(*ReadFile(p.target + "/dir/beta.txt"), kBeta);
  size_t warnings = 0;
  for (size_t pos = 0; (pos = out.find("WARNING: packer.unpacker had zpk.Dechunk error: ", pos)) != std::string::npos;
       ++pos) {
    ++warnings;
  }
  EXPECT_EQ(warnings, bad.size()) << out;
}

TEST(UnpackerTest, DeleteAfterUnpackRemovesChunksAlsoWhenUnpackingFailed) {
  Packed p;
  PackTwo(p);
  ::testing::internal::CaptureStdout();
  // No key: the encrypted chunks fail, and are deleted all the same.
  UnpackOpts opts = Opts(p, true);
  // OnFailure is called from the worker threads, two of them here, so the list needs a lock. Once
  // Wait has returned it can be read without one.
  std::mutex mu;
  std::vector<UnpackFailure> failures;
  opts.OnFailure = [&](const UnpackFailure& f) {
    std::lock_guard lock(mu);
    failures.push_back(f);
  };
  auto u = NewUnpacker(p.target, 2, "", opts);
  ASSERT_TRUE(QueueAll(*u, p));
  u->Wait();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("encryption key is not set"), std::string::npos) << out;
  for (const auto& c : p.ChunkPaths()) EXPECT_FALSE(*Exists(c)) << c;
  // The caller hears of every output that was not written, by chunk and path.
  ASSERT_EQ(failures.size(), p.ChunkPaths().size());
  for (const auto& f : failures) {
    EXPECT_NE(std::find(p.ChunkPaths().begin(), p.ChunkPaths().end(), f.ChunkPath), p.ChunkPaths().end());
    EXPECT_TRUE(f.OutputPath == "alpha.txt" || f.OutputPath == "dir/beta.txt") << f.OutputPath;
    EXPECT_NE(f.Err.Message().find("encryption key is not set"), std::string::npos);
  }
}

TEST(UnpackerTest, ChunkDataBeyondTheManifestSizeIsRefused) {
  Packed p;
  PackTwo(p);
  Manifest m = p.result.manifest;
  // The first chunk covers bytes 0 to 1000 and fits. The second would end at 2000 and the third
  // starts there, so both reach past 1500.
  m.Files[0].Size = 1500;  // alpha really has 2500 bytes in chunks of 1000
  ::testing::internal::CaptureStdout();
  auto u = NewUnpacker(p.target, 1, p.result.package.Key, UnpackOpts{&m, &p.result.package, false});
  ASSERT_TRUE(QueueAll(*u, p));
  u->Wait();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("beyond the file's size of 1500 bytes"), std::string::npos) << out;
  auto st = Stat(p.target + "/alpha.txt");
  ASSERT_TRUE(st);
  EXPECT_LE(st->size, 1500);
}

TEST(UnpackerTest, StopWhileDrainingEndsTheWait) {
  Packed p;
  // 60 chunks and 1 more, for a single worker, so that Stop has a chance to come while the queue
  // is still being worked off.
  PackFiles(p, {{"big.txt", std::string(60000, 'b')}, {"small.txt", "s"}});
  for (int round = 0; round < 5; ++round) {
    auto u = NewUnpacker(p.target + std::to_string(round), 1, p.result.package.Key, Opts(p));
    ASSERT_TRUE(QueueAll(*u, p));
    std::thread waiter([&] { u->Wait(); });
    // Stop may land before, during or after the Wait of the other thread. Whatever the order, Wait
    // has to return, or the join below hangs.
    u->Stop();
    waiter.join();
    // Done now, whichever came first; what was taken is a prefix of the queue.
    EXPECT_EQ(u->AddToQueue(p.ChunkPaths().front()).error().Message(), "already done");
    EXPECT_LE(u->GetQueueIndex(), u->GetQueueSize());
  }
}

}  // namespace
}  // namespace orv::packer

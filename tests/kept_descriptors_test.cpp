// The process-wide bound on descriptors kept open between reads, for both kinds of kept file:
// a local read handle's KeptFile and a remote site's cache file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ConfinedRoot.h"
#include "platform/KeptDescriptors.h"
#include "platform/KeptFile.h"
#include "remote/RemoteCacheFile.h"
#include "support/TempDir.h"

using zv::platform::ConfinedRoot;
using zv::platform::KeptDescriptors;
using zv::test::TempDir;
namespace fs = std::filesystem;

namespace {

// One kept file as its reader reads it: up to 16 bytes at offset ("" on failure).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::string Read(const ConfinedRoot& root, const char* name, int64_t offset) = 0;
  virtual void Close() = 0;
};

class LocalReader : public Reader {
 public:
  std::string Read(const ConfinedRoot& root, const char* name, int64_t offset) override {
    char out[16];
    const ssize_t n = m_file.Read(root, name, out, sizeof out, offset);
    return n < 0 ? "" : std::string(out, static_cast<size_t>(n));
  }
  void Close() override { m_file.Close(); }

 private:
  zv::platform::KeptFile m_file;
};

class RemoteReader : public Reader {
 public:
  std::string Read(const ConfinedRoot& root, const char* name, int64_t offset) override {
    char out[16];
    const auto found = m_file.Read(root, name, 1, offset, out, sizeof out);
    return found.error || found.missing ? "" : std::string(out, static_cast<size_t>(found.count));
  }
  void Close() override { m_file.Close(); }

 private:
  CZvRemoteCacheFile m_file;
};

// The descriptors this process holds open.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The bound for one test.
struct Bound {
  explicit Bound(int bound) { KeptDescriptors::SetBoundForTest(bound); }
  ~Bound() { KeptDescriptors::SetBoundForTest(-1); }
};

// What file i holds: 256 bytes, different in each file.
std::string Content(int i) {
  std::string all(256, '\0');
  for (size_t at = 0; at < all.size(); ++at)
    all[at] = static_cast<char>('a' + (at + static_cast<size_t>(i)) % 26);
  return all;
}
std::string Expected(int i, int64_t offset) {
  return Content(i).substr(static_cast<size_t>(offset), 16);
}

}  // namespace

// With room for two kept descriptors, three readers read their files correctly, alone and all at
// once, while no more than two descriptors are kept; a reader without a slot takes one at its
// next read once one is given back.
TEST(KeptDescriptorsThreads, ThreeReadersKeepNoMoreDescriptorsThanTheBound) {
  struct Kind {
    const char* name;
    std::function<std::unique_ptr<Reader>()> make;
  } kinds[] = {
      {"local", [] { return std::make_unique<LocalReader>(); }},
      {"remote cache", [] { return std::make_unique<RemoteReader>(); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const char* names[] = {"0.dat", "1.dat", "2.dat"};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(zv::test::WriteFile(dir / names[i], Content(i)));
    ConfinedRoot root;
    root.SetRoot(dir.Path().c_str());
    ASSERT_TRUE(root.IsFolder(""));  // the root's own descriptor, kept by the root
    const Bound bound(2);
    ASSERT_EQ(0, KeptDescriptors::Taken());
    const int before = OpenDescriptors();
    std::unique_ptr<Reader> readers[] = {kind.make(), kind.make(), kind.make()};

    // One after the other: the first two keep their files, the third reads without keeping.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Expected(i, 32), readers[i]->Read(root, names[i], 32));
    EXPECT_EQ(2, KeptDescriptors::Taken());
    EXPECT_EQ(before + 2, OpenDescriptors());
    readers[0]->Close();
    EXPECT_EQ(1, KeptDescriptors::Taken());
    EXPECT_EQ(Expected(2, 48), readers[2]->Read(root, names[2], 48));  // takes the slot
    EXPECT_EQ(2, KeptDescriptors::Taken());
    EXPECT_EQ(before + 2, OpenDescriptors());

    // All at once.
    std::atomic<int> wrong{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 300; ++round) {
          const int64_t offset = (round * 16) % 256;
          if (readers[i]->Read(root, names[i], offset) != Expected(i, offset)) ++wrong;
          int seen = most.load();
          const int now = KeptDescriptors::Taken();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(before + 2, OpenDescriptors());

    for (auto& reader : readers) reader->Close();
    EXPECT_EQ(0, KeptDescriptors::Taken());
    EXPECT_EQ(before, OpenDescriptors());
  }
}

#include "core/app/registry_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trellick {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

struct Recorded {
  std::string event;
  Json payload;
  Clock::time_point at;
};

// How long a wait for something that should happen may take before the test
// gives up on it.
constexpr milliseconds kGiveUp{30000};

// Waits until the watcher has seen `count` file events that name the
// registry (one write may give more than one); the events come in order, so
// every earlier one was seen too.
template <typename Watcher>
bool wait_for_generation(const Watcher& watcher, uint64_t count) {
  const auto deadline = Clock::now() + kGiveUp;
  while (watcher.generation() < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back({event, payload, Clock::now()});
    cv_.notify_all();
  }
  // Waits until at least `count` events arrived or `timeout` passed. The
  // timeout only ends a wait that failed; on a loaded machine it may be long.
  std::vector<Recorded> wait_for(size_t count, milliseconds timeout = kGiveUp) {
    std::unique_lock<std::mutex> hold(mutex_);
    cv_.wait_for(hold, timeout, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Recorded> events_;
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

constexpr char kRegistryText[] =
    "{\n  \"schema_version\": 5,\n  \"active_account_key\": null,\n  \"accounts\": []\n}\n";

class RegistryWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("trellick-watcher-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "accounts");
    sink_ = std::make_shared<RecordingSink>();
  }
  void TearDown() override {
    watcher_.reset();
    fs::remove_all(home_);
  }
  void start(milliseconds quiet) {
    auto started = RegistryWatcher::start(home_, sink_, quiet);
    ASSERT_TRUE(started.ok()) << started.error();
    watcher_ = std::move(started.value());
  }
  fs::path accounts() const { return home_ / "accounts"; }

  fs::path home_;
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<RegistryWatcher> watcher_;
};

// Times are taken before the change they bound: the watcher may see the
// change before this thread reads the clock again, never before it changed.
TEST_F(RegistryWatcherTest, SaveGivesOneEventAfterTheQuietPeriod) {
  start(milliseconds(200));
  // A save: temporary file beside the registry, then a rename over it.
  write_file(accounts() / "registry.json.tmp", kRegistryText);
  const auto before_rename = Clock::now();
  fs::rename(accounts() / "registry.json.tmp", accounts() / "registry.json");

  auto events = sink_->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  const auto delay = std::chrono::duration_cast<milliseconds>(events[0].at - before_rename);
  EXPECT_GE(delay.count(), 200);
  EXPECT_EQ(events[0].event, "registry-changed");
  EXPECT_EQ(events[0].payload.value("ok", false), true) << events[0].payload.dump();
  EXPECT_TRUE(events[0].payload.contains("data"));

  // Nothing follows once the burst is over.
  EXPECT_EQ(sink_->wait_for(2, milliseconds(500)).size(), 1u);
}

// Each write of the burst waits until the watcher has seen the one before,
// so the writes come as close as the machine allows. The burst then gives
// one event a quiet period after its last write; that is asserted when the
// whole burst took less than a quiet period, as it does unless the machine
// stalled, and an event inside a longer pause would be right.
TEST_F(RegistryWatcherTest, BurstGivesOneEventAfterItsLastChange) {
  const milliseconds quiet(200);
  start(quiet);
  const auto burst_start = Clock::now();
  Clock::time_point last_write;  // read just before the write
  for (int i = 0; i < 5; ++i) {
    const uint64_t seen = watcher_->generation();
    last_write = Clock::now();
    write_file(accounts() / "registry.json", kRegistryText);
    ASSERT_TRUE(wait_for_generation(*watcher_, seen + 1));
  }
  const bool within_one_period = Clock::now() - burst_start < quiet;
  auto events = sink_->wait_for(1);
  ASSERT_GE(events.size(), 1u);
  EXPECT_GE(watcher_->generation(), 5u);
  if (within_one_period) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(events[0].at - last_write).count(),
              quiet.count());
    EXPECT_EQ(sink_->wait_for(2, milliseconds(500)).size(), 1u);
  }
}

TEST_F(RegistryWatcherTest, OtherFilesAloneGiveNoEvent) {
  struct Case {
    const char* what;
    fs::path file;  // below the accounts directory
  };
  const Case cases[] = {
      {"temporary file of a save", "registry.json.tmp"},
      {"hidden temporary file", ".registry.json.12345.tmp"},
      {"backup copy", "registry.json.bak.20250101-120000"},
      {"auth snapshot", "user-1__acct-1.auth.json"},
      {"differently cased name", "Registry.json"},
      {"registry.json inside a subdirectory", "model-catalogs/registry.json"},
  };
  fs::create_directories(accounts() / "model-catalogs");
  start(milliseconds(50));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(accounts() / c.file, kRegistryText);
    fs::remove(accounts() / c.file);
  }
  // Changes of the Codex home itself are not watched either.
  write_file(home_ / "auth.json", "{}");
  write_file(home_ / "config.toml", "");
  // Then a save of the registry itself (a rename: one file event): once the
  // watcher has seen it, it has seen everything before it, which counted
  // for nothing.
  write_file(accounts() / "registry.json.tmp", kRegistryText);
  fs::rename(accounts() / "registry.json.tmp", accounts() / "registry.json");
  ASSERT_TRUE(wait_for_generation(*watcher_, 1));
  EXPECT_EQ(sink_->wait_for(1).size(), 1u);
  EXPECT_EQ(watcher_->generation(), 1u);
}

TEST_F(RegistryWatcherTest, InvalidJsonGivesAFailedPayload) {
  start(milliseconds(50));
  write_file(accounts() / "registry.json", "{ not json");
  auto events = sink_->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.value("ok", true), false);
  ASSERT_TRUE(events[0].payload.contains("error"));
  EXPECT_NE(events[0].payload["error"].get<std::string>().find("registry.json"), std::string::npos)
      << events[0].payload.dump();
  // The emitter only reads: the broken file stays as it was.
  std::ifstream in(accounts() / "registry.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");
}

TEST_F(RegistryWatcherTest, RemovalOfTheRegistryCounts) {
  write_file(accounts() / "registry.json", kRegistryText);
  start(milliseconds(50));
  fs::remove(accounts() / "registry.json");
  auto events = sink_->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  // A missing file reads as the default registry.
  EXPECT_EQ(events[0].payload.value("ok", false), true) << events[0].payload.dump();
}

// A quiet period far longer than any stall: stopping ends at once, without
// waiting it out, and what the stopped watcher had pending never comes.
TEST_F(RegistryWatcherTest, StoppingDropsAPendingEmission) {
  const milliseconds quiet(120000);
  start(quiet);
  write_file(accounts() / "registry.json", kRegistryText);
  ASSERT_TRUE(wait_for_generation(*watcher_, 1));
  const auto before = Clock::now();
  watcher_.reset();  // joins the watcher's thread
  EXPECT_LT(Clock::now() - before, quiet / 2);
  EXPECT_EQ(sink_->wait_for(1, milliseconds(0)).size(), 0u);
}

TEST_F(RegistryWatcherTest, MissingDirectoryIsAnError) {
  fs::remove_all(accounts());
  auto started = RegistryWatcher::start(home_, sink_, milliseconds(50));
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("(os error 2)"), std::string::npos) << started.error();
}

TEST(RegistryFileName, OnlyTheExactNameMatches) {
  EXPECT_TRUE(names_registry_file("registry.json"));
  for (const char* name : {"registry.json.bak.20250101-000000", "registry.jso", "registry.json~",
                           "REGISTRY.JSON", "", "xregistry.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(names_registry_file(name));
  }
}

}  // namespace
}  // namespace trellick

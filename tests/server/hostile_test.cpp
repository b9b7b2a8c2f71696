// The real longshot-server under hostile peers: a slowloris and idle floods while a
// normal client keeps being served quickly; a graceful stop on SIGTERM; --check-config.
// Kept short (seconds) for CI; the long versions with figures are bench/server_load.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "helpers.hpp"
#include "ls/server/run_store.hpp"

namespace ls::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Misbehaving connections, kept up for as long as the attack lasts: every one the server
/// closes is opened again.
class Attack {
 public:
  // Connections that share a source address and a behaviour.
  struct Group {
    std::string from;  // local address
    size_t count;
    bool trickle;  // send a header byte now and then, never finishing (slowloris); else silent
  };

  // The thread starts in the body, when the members it uses are ready. From then until the join,
  // sockets_ belongs to loop() alone; the test thread reads just the atomic counters.
  Attack(int port, std::vector<Group> groups) : port_(port), groups_(std::move(groups)) {
    thread_ = std::thread([this] { loop(); });
  }
  // The join must come before the closing, since sockets_ has no lock. It can wait for the rest of
  // a 200 ms sleep.
  ~Attack() {
    stop_ = true;
    thread_.join();
    for (auto& s : sockets_) ::close(s.fd);
  }
  // Counts attempts to reopen, raised before the result of the connect is known.
  size_t reopened() const { return reopened_; }
  size_t open() const { return open_; }

 private:
  // A slot outlives its connection: fd is -1 while it has none, and the group index lets it
  // reconnect from the same address.
  struct Socket {
    int fd = -1;
    size_t group = 0;
  };

  int connectFrom(const std::string& from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{}, peer{};
    local.sin_family = peer.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    peer.sin_port = htons(static_cast<uint16_t>(port_));
    // EINPROGRESS is the normal answer of a non-blocking connect, whose handshake ends later. The
    // descriptor is tested first, so bind and connect never get -1.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }

  void loop() {
    for (size_t g = 0; g < groups_.size(); ++g)
      for (size_t i = 0; i < groups_[g].count; ++i) sockets_.push_back({connectFrom(groups_[g].from), g});
    size_t tick = 0;
    while (!stop_) {
      size_t alive = 0;
      for (auto& s : sockets_) {
        if (s.fd >= 0) {
          char buf[512];
          const ssize_t n = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
          // Zero means the server closed the connection, and an error other than "no data yet"
          // means it broke. Received bytes are dropped.
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(s.fd);
            s.fd = -1;
          }
        }
        // Not an else branch: a slot closed just above is reopened in the same pass, and one whose
        // connect failed earlier is tried again.
        if (s.fd < 0) {
          s.fd = connectFrom(groups_[s.group].from);
          ++reopened_;
          if (s.fd < 0) continue;
          // 22 bytes are the request line with its line end. No blank line follows, so the header
          // stays unfinished. MSG_NOSIGNAL keeps a closed peer from ending the test process with
          // SIGPIPE.
          if (groups_[s.group].trickle) ::send(s.fd, "GET /health HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
        } else if (groups_[s.group].trickle && tick % 5 == 0) {
          ::send(s.fd, "X", 1, MSG_NOSIGNAL);  // about one byte a second
        }
        ++alive;
      }
      // Published once a pass, so a reader gets a full count and not one still being added up.
      open_ = alive;
      ++tick;
      std::this_thread::sleep_for(200ms);
    }
  }

  int port_;
  std::vector<Group> groups_;
  std::vector<Socket> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> reopened_{0}, open_{0};
  std::thread thread_;
};

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(LONGSHOT_SERVER_EXE).empty()) GTEST_SKIP() << "longshot-server is not built here";
    files_ = test::raiseOpenFiles();
    location_ = "sqlite:" + dir_.path() + "/runs.sqlite";
    auto store = openRunStore(location_);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->save(shownUpload(RunUpload{sampleRunOfSize(5000, 3), 9, "192.0.2.1"})),
              SaveOutcome::Stored);
  }

  // Port 0 lets the system choose a free port, which ServerProcess reads from the "listening on"
  // line. Counters come every second, so that even a short test finds them in the log.
  std::unique_ptr<test::ServerProcess> spawn(std::vector<std::string> extra) {
    std::vector<std::string> args = {
        "--port", "0", "--db", location_, "--threads", "2", "--counters-interval-s", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<test::ServerProcess>(args, log());
    EXPECT_GT(p->port(), 0) << "the server did not start; see " << log();
    return p;
  }

  std::string log() const { return dir_.path() + "/server.log"; }
  std::string readLog() const {
    std::ifstream in(log());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir_;
  std::string location_;
  size_t files_ = 1024;
};

TEST_F(HostileTest, ANormalClientIsServedThroughASlowlorisAndAnIdleFlood) {
  auto server = spawn({"--header-timeout-ms", "2000", "--idle-timeout-ms", "2000"});
  ASSERT_GT(server->port(), 0);
  // Both processes hold every connection: stay well inside the open-file limit.
  const size_t idle = std::min<size_t>(1000, files_ > 600 ? (files_ - 300) / 2 : 100);
  std::vector<Attack::Group> groups = {{"127.0.0.2", 100, true}};
  for (size_t i = 0; i < 10; ++i) groups.push_back({"127.0.0." + std::to_string(10 + i), idle / 10, false});
  Attack attack(server->port(), groups);
  std::this_thread::sleep_for(1s);  // let the flood build up

  const std::string url =
      "http://127.0.0.1:" + std::to_string(server->port()) + "/Server/WebService/main.asmx/GetDataRunner";
  const std::string body = wire::encodeRequestBody(wire::Aes(), test::getRequestJson(1));
  // How quickly it is served is bench_server_load's idle-flood figure; here: that it is.
  int failed = 0;
  int sent = 0;
  test::Client kept;  // one connection kept alive, as the game's client does
  const auto end = Clock::now() + 5s;
  for (int i = 0; Clock::now() < end; ++i) {
    test::Client fresh;  // and every other request on a new connection
    const auto r = (i % 2 ? kept : fresh).post(url, body);
    ++sent;
    if (!r.transportOk || r.status != 200) ++failed;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(failed, 0) << "of " << sent << " requests";
  EXPECT_GT(attack.reopened(), 0u) << "the server closed no slowloris connection";
  EXPECT_EQ(server->terminate(20s), 0);
  const std::string text = readLog();
  EXPECT_NE(text.find("header-timeout="), std::string::npos) << "the flood left no trace in the counters";
}

/// Resident memory of a process in KiB.
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST_F(HostileTest, BodiesThatNeverFinishHoldNoMoreThanTheirShareOfTheBudget) {
  auto server =
      spawn({});  // the default budget: 128 MiB, a sixteenth of it per client, a quarter per network
  ASSERT_GT(server->port(), 0);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(server->port()) + "/Server/WebService/main.asmx/";
  test::Client warm;
  ASSERT_EQ(
      warm.post(url + "GetDataRunner", wire::encodeRequestBody(wire::Aes(), test::getRequestJson(1))).status,
      200);
  const long before = residentKb(server->pid());

  // 64 uploads from 6 addresses of one /24 declare 4 MiB each, send half of it at once and
  // then nothing more: 128 MiB would be held if every body were taken.
  const std::string head =
      "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\nContent-Length: "
      "4194304\r\n\r\n";
  const std::string half(2u << 20, 'A');
  std::vector<std::unique_ptr<test::RawConnection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(
        std::make_unique<test::RawConnection>(server->port(), "127.0.0." + std::to_string(2 + i % 6)));
    slow.back()->send(head);
    slow.back()->send(half);
  }
  int busy = 0, silent = 0;
  for (auto& c : slow) {
    const std::string reply = c->readUntil("\r\n\r\n", 200ms);
    if (test::statusOf(reply) == 503 && reply.find("Retry-After: ") != std::string::npos) {
      ++busy;
    } else if (reply.empty()) {
      ++silent;
    }
  }
  const long held = residentKb(server->pid());
  // The network's quarter is 32 MiB: eight bodies of 4 MiB are taken, the rest refused.
  EXPECT_EQ(silent, 8);
  EXPECT_EQ(busy, 56);
  EXPECT_LT(held - before, 48 * 1024) << "KiB grown while " << silent << " bodies are held";
  // Another network still has room.
  test::Client other("127.0.1.1");
  const auto up = other.post(url + "SaveDataRunner",
                             wire::encodeRequestBody(wire::Aes(), test::saveRequestJson(sampleRun(31))));
  EXPECT_EQ(up.status, 200);
  slow.clear();
  EXPECT_EQ(server->terminate(20s), 0);
  EXPECT_NE(readLog().find("bytes-in-flight=56"), std::string::npos) << "the refusals left no trace";
}

TEST_F(HostileTest, AnIdleFloodAtTheConnectionCapLeavesRoomForANormalClient) {
  // The flood fills the whole table with connections that never send, from ten addresses,
  // and opens each again as soon as it is closed.
  auto server = spawn({"--max-connections", "300"});
  ASSERT_GT(server->port(), 0);
  std::vector<Attack::Group> groups;
  for (size_t i = 0; i < 10; ++i) groups.push_back({"127.0.0." + std::to_string(40 + i), 30, false});
  Attack attack(server->port(), groups);
  std::this_thread::sleep_for(1s);  // let the flood fill the table

  const std::string url =
      "http://127.0.0.1:" + std::to_string(server->port()) + "/Server/WebService/main.asmx/GetDataRunner";
  const std::string body = wire::encodeRequestBody(wire::Aes(), test::getRequestJson(1));
  int served = 0, failed = 0;
  const auto end = Clock::now() + 3s;
  while (Clock::now() < end) {
    test::Client fresh("127.0.0.99");  // a new connection each time, as a page or a game start makes
    const auto r = fresh.post(url, body);
    ++(r.transportOk && r.status == 200 ? served : failed);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(served, 20);
  EXPECT_EQ(failed, 0) << "of " << served + failed;
  EXPECT_GT(attack.reopened(), 0u) << "no flood connection was closed to make room";
  EXPECT_EQ(server->terminate(20s), 0);
  EXPECT_NE(readLog().find("silent-closed="), std::string::npos);
}

TEST_F(HostileTest, SigtermFinishesTheUploadInFlightAndExitsZeroDespiteTricklingPeers) {
  auto server =
      spawn({"--header-timeout-ms", "60000", "--body-grace-ms", "60000", "--drain-timeout-ms", "3000"});
  ASSERT_GT(server->port(), 0);
  std::vector<std::unique_ptr<test::RawConnection>> trickling;
  for (int i = 0; i < 10; ++i) {
    trickling.push_back(std::make_unique<test::RawConnection>(server->port()));
    trickling.back()->send("GET /health HTTP/1.1\r\nX-Slow: ");
  }
  const std::string body = wire::encodeRequestBody(wire::Aes(), test::saveRequestJson(sampleRun(77)));
  const std::string head =
      "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n";
  const std::string request = head + body;
  test::RawConnection upload(server->port());
  ASSERT_TRUE(upload.send(head));
  // "100 Continue" tells that the server has read the header: the upload is in flight.
  ASSERT_EQ(test::statusOf(upload.readUntil("\r\n\r\n", 10s)), 100);
  // Holds back the last 8 bytes, so the request is incomplete when SIGTERM arrives.
  ASSERT_TRUE(upload.send(body.substr(0, body.size() - 8)));

  // Needs its own thread, because terminate() blocks this one. The 300 ms wait is meant to put the
  // last bytes after the signal.
  std::thread finishing([&] {
    std::this_thread::sleep_for(300ms);
    upload.send(request.substr(request.size() - 8));
  });
  const auto t0 = Clock::now();
  const int status = server->terminate(20s);
  // Joined before the reply is read, since both threads use `upload`.
  finishing.join();
  EXPECT_EQ(status, 0);
  EXPECT_LT(Clock::now() - t0, 10s);
  const std::string reply = upload.readUntil("X-Request-Id", 5s);
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply.substr(0, 80);
  auto store = openRunStore(location_);
  ASSERT_TRUE(store);
  // Saving the same run again is the probe: Duplicate means the server had stored it, Stored would
  // mean it was lost.
  EXPECT_EQ(store->save(sampleRun(77), 0), SaveOutcome::Duplicate) << "the upload in flight was stored";
}

TEST_F(HostileTest, CheckConfigChecksWithoutServingOrChangingTheStore) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::string fresh = "sqlite:" + dir_.path() + "/fresh/runs.sqlite";
  // Exit status 0 means a valid configuration, 1 a seed run or store that cannot be used, 2 a
  // setting that does not parse.
  const std::vector<Case> cases = {
      {"the existing store", {"--db", location_}, 0, "configuration is valid"},
      {"a store yet to be made", {"--db", fresh}, 0, "schema 0 of"},
      {"a seed run that is no run", {"--db", location_, "--seed-run", "/dev/null"}, 1, "seed run"},
      {"a store that cannot be", {"--db", "sqlite:/dev/null/x/runs.sqlite"}, 1, "store"},
      {"a bad setting", {"--keep-days", "-3"}, 2, "--keep-days"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--check-config");
    const auto [status, out] = test::runServerOnce(args);
    EXPECT_EQ(status, c.status) << c.name << ": " << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
  }
  // The second case names a store in this folder, so checking it must not have created the folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/fresh"));
}

}  // namespace
}  // namespace ls::server

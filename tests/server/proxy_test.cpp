// The server behind reverse proxies: which address a request is taken to come from (ranges,
// X-Forwarded-For and Forwarded read from the right), and a real nginx and haproxy in front
// of the front, with players on several addresses, one of them lying in its own header.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "front_fixture.hpp"
#include "ls/server/config.hpp"
#include "ls/server/limits.hpp"

namespace ls::server {
namespace {

using namespace std::chrono_literals;

IpAddress ip(const char* text) {
  auto a = parseIpAddress(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(IpAddress{});
}

TEST(IpRange, ParsesAndMatches) {
  const auto r8 = parseIpRange("10.0.0.0/8");
  ASSERT_TRUE(r8);
  EXPECT_TRUE(r8->contains(ip("10.200.3.4")));
  EXPECT_FALSE(r8->contains(ip("11.0.0.1")));
  EXPECT_FALSE(r8->contains(ip("::ffff:11.0.0.1")));
  EXPECT_TRUE(r8->contains(ip("::ffff:10.0.0.1"))) << "a mapped address is its IPv4 address";
  const auto one = parseIpRange("::1");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->contains(ip("::1")));
  EXPECT_FALSE(one->contains(ip("::2")));
  const auto v6 = parseIpRange("2001:db8::/32");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->contains(ip("2001:db8:ffff::1")));
  EXPECT_FALSE(v6->contains(ip("2001:db9::1")));
  EXPECT_TRUE(parseIpRange("10.1.2.3/8")->contains(ip("10.9.9.9"))) << "host bits are dropped";
  for (const char* bad : {"10.0.0.0/33", "x", "10.0.0.0/", "/8", "10.0.0.0/8x", "::/129", ""})
    EXPECT_FALSE(parseIpRange(bad)) << bad;
}

TEST(TrustedProxies, TheClientIsTheFirstUntrustedHopFromTheRight) {
  TrustedProxies proxies;
  proxies.add(*parseIpRange("127.0.0.1"));
  proxies.add(*parseIpRange("10.0.0.0/8"));
  using H = ForwardedHeader;
  struct Case {
    const char* name;
    const char* peer;
    std::vector<std::string_view> values;
    H header;
    const char* client;
  };
  std::string long_chain = "9.9.9.9";
  for (int i = 0; i < 40; ++i) long_chain += ", 10.0.0.1";
  const std::vector<Case> cases = {
      {"an untrusted peer is the client", "203.0.113.1", {"198.51.100.9"}, H::XForwardedFor, "203.0.113.1"},
      {"one hop", "127.0.0.1", {"203.0.113.7"}, H::XForwardedFor, "203.0.113.7"},
      {"what the client wrote itself is ignored",
       "127.0.0.1",
       {"1.1.1.1, 203.0.113.7"},
       H::XForwardedFor,
       "203.0.113.7"},
      {"trusted hops are passed", "127.0.0.1", {"203.0.113.7, 10.0.0.2"}, H::XForwardedFor, "203.0.113.7"},
      {"all trusted: the farthest", "127.0.0.1", {"10.0.0.3, 10.0.0.2"}, H::XForwardedFor, "10.0.0.3"},
      {"several fields in order", "127.0.0.1", {"1.1.1.1", "203.0.113.7"}, H::XForwardedFor, "203.0.113.7"},
      {"ports and brackets", "127.0.0.1", {"203.0.113.7:5555"}, H::XForwardedFor, "203.0.113.7"},
      {"a bracketed IPv6 hop", "127.0.0.1", {"[2001:db8::1]:80"}, H::XForwardedFor, "2001:db8::1"},
      {"a bare IPv6 hop", "127.0.0.1", {"2001:db8::1"}, H::XForwardedFor, "2001:db8::1"},
      {"garbage left of the client", "127.0.0.1", {"garbage, 203.0.113.7"}, H::XForwardedFor, "203.0.113.7"},
      {"a hop that cannot tell: its proxy",
       "127.0.0.1",
       {"203.0.113.7, unknown, 10.0.0.2"},
       H::XForwardedFor,
       "10.0.0.2"},
      {"no value: the peer", "127.0.0.1", {""}, H::XForwardedFor, "127.0.0.1"},
      {"a long chain is read only so far", "127.0.0.1", {long_chain}, H::XForwardedFor, "10.0.0.1"},
      {"Forwarded with other pairs",
       "127.0.0.1",
       {"for=192.0.2.60;proto=http;by=203.0.113.43"},
       H::Forwarded,
       "192.0.2.60"},
      {"Forwarded quoted IPv6 with port",
       "127.0.0.1",
       {R"(for="[2001:db8:cafe::17]:4711")"},
       H::Forwarded,
       "2001:db8:cafe::17"},
      {"Forwarded elements",
       "127.0.0.1",
       {"for=192.0.2.43, for=198.51.100.17"},
       H::Forwarded,
       "198.51.100.17"},
      {"Forwarded names in any case", "127.0.0.1", {"For=\"198.51.100.17\""}, H::Forwarded, "198.51.100.17"},
      {"Forwarded quoted commas",
       "127.0.0.1",
       {R"(for="a,b;c", for=198.51.100.17)"},
       H::Forwarded,
       "198.51.100.17"},
      {"Forwarded obfuscated: its proxy", "127.0.0.1", {"for=_gazonk"}, H::Forwarded, "127.0.0.1"},
      {"Forwarded without for: its proxy", "127.0.0.1", {"proto=https"}, H::Forwarded, "127.0.0.1"},
      {"Forwarded read from the right",
       "127.0.0.1",
       {"for=198.51.100.1", "for=198.51.100.2;proto=https"},
       H::Forwarded,
       "198.51.100.2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proxies.clientOf(ip(c.peer), c.values, c.header).text(), c.client) << c.name;
}

TEST(TrustedProxies, AreSetByOptionsThatRefuseWhatIsNoRange) {
  auto parse = [](std::vector<std::string_view> args) {
    return parseServerConfig(
        args, [](const char*) -> const char* { return nullptr; }, "/content");
  };
  auto p = parse({"--trusted-proxy", "127.0.0.1,10.0.0.0/8", "--trusted-proxy=::1", "--forwarded-header",
                  "forwarded", "--request-log", "50", "--network-share", "0"});
  ASSERT_TRUE(p.config) << p.error;
  EXPECT_TRUE(p.config->http.trustedProxies.contains(ip("10.3.3.3")));
  EXPECT_TRUE(p.config->http.trustedProxies.contains(ip("::1")));
  EXPECT_FALSE(p.config->http.trustedProxies.contains(ip("192.0.2.1")));
  EXPECT_EQ(p.config->http.forwardedHeader, ForwardedHeader::Forwarded);
  EXPECT_EQ(p.config->http.requestLog, RequestLog::Sampled);
  EXPECT_EQ(p.config->http.requestLogSample, 50);
  EXPECT_EQ(p.config->service.uploadRate.networkShare, 0);
  EXPECT_EQ(p.config->service.queryRate.networkShare, 0);
  for (std::vector<std::string_view> bad : {std::vector<std::string_view>{"--trusted-proxy", "10.0.0.0/40"},
                                            {"--trusted-proxy", ","},
                                            {"--forwarded-header", "x-real-ip"},
                                            {"--request-log", "1"},
                                            {"--request-log", "some"}}) {
    const auto r = parse(bad);
    EXPECT_FALSE(r.config) << bad[0] << " " << bad[1];
    EXPECT_NE(r.error.find(std::string(bad[0]).substr(2)), std::string::npos) << r.error;
  }
}

// --- a real proxy in front ------------------------------------------------------------------------

/// A free TCP port on loopback (the proxy's; nothing binds it in between but the proxy).
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool haveProgram(const char* path) {
  return ::access(path, X_OK) == 0;
}

/// A proxy process in the foreground, stopped at the end.
class ProxyProcess {
 public:
  ProxyProcess(std::vector<std::string> args, const std::string& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ProxyProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct ProxyKind {
  const char* name;
  const char* program;
};

class BehindAProxy : public test::FrontFixture, public ::testing::WithParamInterface<ProxyKind> {
 protected:
  void SetUp() override {
    const ProxyKind kind = GetParam();
    if (!haveProgram(kind.program)) {
      // CI installs both proxies; elsewhere a missing one is no fault of the server.
      if (std::getenv("CI")) FAIL() << kind.program << " is not installed";
      GTEST_SKIP() << kind.program << " is not installed (scripts/install-deps.sh)";
    }
    HttpOptions o = quick();
    o.headerTimeoutMs = 10'000;
    o.idleTimeoutMs = 10'000;
    o.trustedProxies.add(*parseIpRange("127.0.0.1"));
    ServiceOptions so;
    so.uploadRate = {1, 1, 8};  // one upload per player, then 429
    start(o, so);
    proxyPort_ = freePort();
    const std::string folder = dir_.path() + "/proxy";
    std::filesystem::create_directories(folder);
    const std::string upstream = "127.0.0.1:" + std::to_string(port_);
    const std::string listen = "127.0.0.1:" + std::to_string(proxyPort_);
    std::vector<std::string> args;
    if (std::string(kind.name) == "nginx") {
      std::ofstream(folder + "/nginx.conf")
          << "worker_processes 1;\ndaemon off;\npid " << folder << "/nginx.pid;\nerror_log " << folder
          << "/error.log;\nevents { worker_connections 256; }\n"
          << "http { access_log off;\n"
          << "  client_body_temp_path " << folder << "/b; proxy_temp_path " << folder
          << "/p; fastcgi_temp_path " << folder << "/f; uwsgi_temp_path " << folder << "/u; scgi_temp_path "
          << folder << "/s;\n"
          << "  upstream game { server " << upstream << "; keepalive 8; }\n"
          << "  server { listen " << listen << ";\n"
          << "    location / { proxy_pass http://game; proxy_http_version 1.1; proxy_set_header Connection "
             "\"\";\n"
          << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for; } } }\n";
      args = {kind.program, "-c", folder + "/nginx.conf", "-p", folder};
    } else {
      std::ofstream(folder + "/haproxy.cfg")
          << "global\n  maxconn 256\ndefaults\n  mode http\n  timeout connect 5s\n  timeout client 10s\n"
          << "  timeout server 10s\n  option http-keep-alive\n"
          << "frontend players\n  bind " << listen << "\n  option forwardfor\n  default_backend game\n"
          << "backend game\n  server s1 " << upstream << "\n";
      args = {kind.program, "-db", "-f", folder + "/haproxy.cfg"};
    }
    proxy_ = std::make_unique<ProxyProcess>(args, folder + "/log");
    ASSERT_TRUE(proxy_->started());
    // Ready once it answers through to the server.
    ASSERT_TRUE(test::eventually([&] {
      test::RawConnection c(proxyPort_);
      if (!c.connected()) return false;
      c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      return test::readResponse(c, false, 1s).status == 200;
    })) << "the proxy does not answer; see "
        << folder;
  }

  /// An upload of run `seed` through the proxy from `from`: its HTTP status.
  int uploadVia(const std::string& from, int seed, const std::string& extra = "") {
    test::RawConnection c(proxyPort_, from);
    c.send(post(upload(seed), extra));
    return test::readResponse(c).status;
  }

  int proxyPort_ = 0;
  std::unique_ptr<ProxyProcess> proxy_;
};

TEST_P(BehindAProxy, EachPlayerIsItsOwnClientAndNoneCanPassForAnother) {
  // Five players, each allowed one upload: all pass, as they would without the proxy.
  for (int player = 0; player < 5; ++player)
    EXPECT_EQ(uploadVia("127.0.0." + std::to_string(20 + player), 100 + player), 200) << player;
  // A second upload of one of them is over its rate, whatever address it claims.
  EXPECT_EQ(uploadVia("127.0.0.20", 200), 429);
  EXPECT_EQ(uploadVia("127.0.0.20", 201, "X-Forwarded-For: 198.51.100.77\r\n"), 429);
  EXPECT_EQ(uploadVia("127.0.0.20", 202, "Forwarded: for=198.51.100.78\r\n"), 429);
  // A newcomer is still its own client.
  EXPECT_EQ(uploadVia("127.0.0.30", 300), 200);
  EXPECT_EQ(store_->count(), 6);
}

INSTANTIATE_TEST_SUITE_P(Proxies, BehindAProxy,
                         ::testing::Values(ProxyKind{"nginx", "/usr/sbin/nginx"},
                                           ProxyKind{"haproxy", "/usr/sbin/haproxy"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ls::server

// The verifier pool: one thread per process slot, each owning at most one verifier process.
//
// Sections: processes (start, hello, one run, stop), the pool (workers, submit, counters).
#include "ls/server/verifier_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ls/core/log.hpp"
#include "ls/server/limits.hpp"

extern char** environ;

namespace ls::server {

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int64_t msLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
           ")";
  return "status " + std::to_string(status);
}

// --- processes -------------------------------------------------------------------------------

/// One verifier process and its two pipes. Owned by one worker thread.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { kill(); }

  bool alive() const { return pid_ > 0; }
  int pid() const { return pid_; }
  int runs() const { return runs_; }
  int32_t version() const { return version_; }

  /// Starts the program and waits for its hello; false and why otherwise.
  bool start(const VerifierPoolOptions& o, std::string& why) {
    kill();
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
      why = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
      why = std::string("pipe: ") + std::strerror(errno);
      ::close(toChild[0]);
      ::close(toChild[1]);
      return false;
    }
    // Everything the child needs is made before the fork: between fork and exec only calls
    // that are safe in a copy of a threaded process run.
    std::vector<char*> argv;
    for (const std::string& a : o.command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const rlimit memory{o.memoryBytes, o.memoryBytes};
    const rlimit noCore{0, 0};
    sigset_t none;
    sigemptyset(&none);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      // Nothing of the server's (sockets, the store) reaches the verifier.
      ::close_range(3, ~0U, 0);
      // The sanitizer reserves terabytes of address space for its shadow memory.
      if (!kSanitized && o.memoryBytes > 0) ::setrlimit(RLIMIT_AS, &memory);
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the server ended before the line above
      ::signal(SIGPIPE, SIG_DFL);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (pid < 0) {
      why = std::string("fork: ") + std::strerror(errno);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      return false;
    }
    pid_ = pid;
    in_ = toChild[1];
    out_ = fromChild[0];
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
    runs_ = 0;
    reader_ = wire::FrameReader(wire::kMaxAnswerBody);
    hasCpuClock_ = ::clock_getcpuclockid(pid_, &cpuClock_) == 0;

    const auto deadline = Clock::now() + std::chrono::milliseconds(o.startMs);
    std::string body;
    if (!readFrame(deadline, body, why)) {
      why = "no hello: " + why;
      kill();
      return false;
    }
    auto version = wire::decodeHello(body, why);
    if (!version) {
      kill();
      return false;
    }
    version_ = *version;
    return true;
  }

  enum class Ran { Answered, Crashed, TimedOut };

  /// Sends one run and waits for its answer within the run's deadlines.
  Ran verify(const VerifierPoolOptions& o, uint64_t id, int32_t gameVersion, const std::string& run,
             wire::Verdict& verdict, std::string& why) {
    const std::string frame = wire::encodeRequest({id, gameVersion, run});
    const auto wallDeadline = Clock::now() + std::chrono::milliseconds(o.wallMsPerRun);
    const int64_t cpuStart = cpuNanos();
    size_t sent = 0;
    while (sent < frame.size()) {
      pollfd p{in_, POLLOUT, 0};
      const int64_t left = msLeft(wallDeadline);
      if (left <= 0) return timedOut("the run could not be sent in time", why);
      const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
      if (n < 0 && errno != EINTR) return crashed(std::string("poll: ") + std::strerror(errno), why);
      if (n <= 0) continue;
      const ssize_t w = ::write(in_, frame.data() + sent, frame.size() - sent);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (w <= 0) return crashed("its input closed", why);
      sent += static_cast<size_t>(w);
    }
    std::string body;
    for (;;) {
      if (auto next = reader_.next()) {
        body = std::move(*next);
        break;
      }
      if (reader_.failed()) return crashed("it broke the protocol: " + reader_.error(), why);
      const int64_t left = msLeft(wallDeadline);
      if (left <= 0) return timedOut("no verdict within " + std::to_string(o.wallMsPerRun) + " ms", why);
      const int64_t cpu = cpuNanos();
      if (cpu >= 0 && cpuStart >= 0 && (cpu - cpuStart) / 1000000 > o.cpuMsPerRun)
        return timedOut("no verdict within " + std::to_string(o.cpuMsPerRun) + " ms of CPU time", why);
      // Short slices while a run is under way, so that its CPU time is looked at often.
      pollfd p{out_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 20)));
      if (n < 0 && errno != EINTR) return crashed(std::string("poll: ") + std::strerror(errno), why);
      if (n <= 0) continue;
      if (!readSome(why)) return crashed(why, why);
    }
    auto answer = wire::decodeAnswer(body, why);
    if (!answer) return crashed("it broke the protocol: " + why, why);
    if (answer->id != id) return crashed("it answered another run", why);
    verdict = std::move(answer->verdict);
    ++runs_;
    return Ran::Answered;
  }

  /// Lets the process end as its input does; killed when it does not within a second.
  void retire() {
    if (!alive()) return;
    ::close(in_);
    in_ = -1;
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        closeOut();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
  }

  /// Kills and reaps the process; returns how it ended (empty when there was none).
  std::string kill() {
    std::string how;
    if (alive()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      how = exitText(status);
      pid_ = -1;
    }
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    closeOut();
    return how;
  }

  /// How a process that stopped answering ended, once it has (reaped); empty while it lives.
  std::string reapIfEnded() {
    if (!alive()) return {};
    int status = 0;
    for (int i = 0; i < 20; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return exitText(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }

 private:
  Ran crashed(std::string what, std::string& why) {
    std::string how = reapIfEnded();
    if (!how.empty()) what += " (" + how + ")";
    const std::string killed = kill();
    if (how.empty() && !killed.empty()) what += " (killed)";
    why = std::move(what);
    return Ran::Crashed;
  }
  Ran timedOut(std::string what, std::string& why) {
    kill();
    why = std::move(what) + " (killed)";
    return Ran::TimedOut;
  }

  void closeOut() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  int64_t cpuNanos() const {
    timespec t{};
    if (!hasCpuClock_ || ::clock_gettime(cpuClock_, &t) != 0) return -1;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }

  /// One read of what the process wrote; false at its end or on an error.
  bool readSome(std::string& why) {
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n < 0) {
      why = std::string("read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      why = "it ended";
      return false;
    }
    reader_.feed({buf, static_cast<size_t>(n)});
    return true;
  }

  bool readFrame(Clock::time_point deadline, std::string& body, std::string& why) {
    for (;;) {
      if (auto next = reader_.next()) {
        body = std::move(*next);
        return true;
      }
      if (reader_.failed()) {
        why = reader_.error();
        return false;
      }
      const int64_t left = msLeft(deadline);
      if (left <= 0) {
        why = "it did not answer in time";
        return false;
      }
      pollfd p{out_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
      if (n < 0 && errno != EINTR) {
        why = std::string("poll: ") + std::strerror(errno);
        return false;
      }
      if (n > 0 && !readSome(why)) {
        const std::string how = reapIfEnded();
        if (!how.empty()) why += " (" + how + ")";
        return false;
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int runs_ = 0;
  int32_t version_ = 0;
  // A process's CPU clock id is a negative number: whether there is one is kept apart.
  clockid_t cpuClock_{};
  bool hasCpuClock_ = false;
  wire::FrameReader reader_{wire::kMaxAnswerBody};
};

/// At most one line per kind of trouble in ten seconds, with the count of those left out.
class TroubleLog {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (now - last_ < std::chrono::seconds(10)) {
      ++quiet_;
      return;
    }
    last_ = now;
    std::string out = "verifier pool: " + text;
    if (quiet_ > 0) out += " (" + std::to_string(quiet_) + " more since the last such line)";
    quiet_ = 0;
    log::warning(out);
  }

 private:
  std::mutex mutex_;
  Clock::time_point last_{};
  uint64_t quiet_ = 0;
};

}  // namespace

// --- the pool --------------------------------------------------------------------------------

struct VerifierPool::Impl {
  struct Job {
    int32_t gameVersion = 0;
    std::string run;
    std::function<void(VerifyResult)> done;
  };

  VerifierPoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool stopping = false;
  std::vector<std::thread> workers;
  std::vector<int> pids;  // per worker; 0 without a process
  std::atomic<int32_t> version{0};
  std::atomic<uint64_t> nextId{1};
  std::atomic<int> live{0};
  /// Slots whose last start failed.
  std::atomic<int> failing{0};
  std::atomic<uint64_t> runs{0}, accepted{0}, busy{0}, started{0}, crashed{0}, timedOut{0};
  TroubleLog crashes, timeouts, starts;

  void setPid(size_t slot, int pid) {
    std::lock_guard lock(mutex);
    const bool was = pids[slot] > 0;
    pids[slot] = pid;
    if (was != (pid > 0)) live += pid > 0 ? 1 : -1;
  }

  /// Starts a process in `slot`, not more often than the back-off allows after failures.
  bool startIn(size_t slot, Process& p, int& failures, Clock::time_point& notBefore) {
    if (Clock::now() < notBefore) return false;
    std::string why;
    if (p.start(options, why)) {
      ++started;
      if (failures > 0) --failing;
      failures = 0;
      version = p.version();
      setPid(slot, p.pid());
      return true;
    }
    if (failures++ == 0) ++failing;
    const int pause = std::min(30000, 250 << std::min(failures, 7));
    notBefore = Clock::now() + std::chrono::milliseconds(pause);
    starts.line("a verifier could not be started: " + why + "; the next try in " + std::to_string(pause) +
                " ms");
    return false;
  }

  void work(size_t slot, Process* given) {
    Process owned;
    Process& p = given ? *given : owned;
    if (given) setPid(slot, p.pid());
    int failures = 0;
    Clock::time_point notBefore{};
    for (;;) {
      // A fresh process is ready before the next run arrives.
      if (!p.alive() && !isStopping()) startIn(slot, p, failures, notBefore);
      Job job;
      {
        std::unique_lock lock(mutex);
        // Without a process, wake up to try again once the back-off has passed.
        const auto until = p.alive() ? Clock::time_point::max() : std::max(notBefore, Clock::now());
        if (until == Clock::time_point::max())
          wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        else
          wake.wait_until(lock, until, [&] { return stopping || !jobs.empty(); });
        if (stopping) break;
        if (jobs.empty()) continue;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      VerifyResult result;
      if (!p.alive() && !startIn(slot, p, failures, notBefore)) {
        result.outcome = VerifyResult::Outcome::Failed;
        result.why = "no verifier is running";
        job.done(std::move(result));
        continue;
      }
      std::string why;
      const uint64_t id = nextId++;
      switch (p.verify(options, id, job.gameVersion, job.run, result.verdict, why)) {
        case Process::Ran::Answered:
          result.outcome = VerifyResult::Outcome::Verdict;
          ++runs;
          if (result.verdict.accepted()) ++accepted;
          break;
        case Process::Ran::Crashed:
          ++crashed;
          result.why = "the verifier failed: " + why;
          crashes.line("a verifier failed on a run: " + why + "; a fresh one starts");
          break;
        case Process::Ran::TimedOut:
          ++timedOut;
          result.why = "the verifier missed its deadline: " + why;
          timeouts.line("a verifier missed its deadline on a run: " + why + "; a fresh one starts");
          break;
      }
      if (!p.alive()) setPid(slot, 0);
      job.done(std::move(result));
      if (p.alive() && p.runs() >= options.runsPerProcess) {
        p.retire();
        setPid(slot, 0);
      }
    }
    p.retire();
    setPid(slot, 0);
  }

  bool isStopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }
};

std::unique_ptr<VerifierPool> VerifierPool::start(VerifierPoolOptions o, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<VerifierPool> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (o.command.empty() || o.command.front().empty()) return fail("no verifier program");
  if (o.processes < 1) o.processes = static_cast<int>(std::min(8u, usableCores()));
  // Uploads come in bursts (a batch of replies after each commit, and their clients' next uploads):
  // at 7 ms a run, 64 waiting is under half a second.
  if (o.queue == 0) o.queue = static_cast<size_t>(o.processes) * 64;
  if (o.runsPerProcess < 1) o.runsPerProcess = 1;
  auto first = std::make_unique<Process>();
  std::string why;
  if (!first->start(o, why)) return fail(o.command.front() + ": " + why);

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(o);
  impl->version = first->version();
  impl->started = 1;
  impl->pids.assign(static_cast<size_t>(impl->options.processes), 0);
  impl->pids[0] = first->pid();
  impl->live = 1;
  std::unique_ptr<VerifierPool> pool(new VerifierPool(std::move(impl)));
  Impl& im = *pool->impl_;
  // The first process goes to the first worker, which owns it from then on.
  Process* handed = first.release();
  for (size_t i = 0; i < im.pids.size(); ++i)
    im.workers.emplace_back([&im, i, handed] {
      if (i == 0) {
        std::unique_ptr<Process> mine(handed);
        im.work(i, mine.get());
      } else {
        im.work(i, nullptr);
      }
    });
  return pool;
}

VerifierPool::VerifierPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VerifierPool::~VerifierPool() {
  std::deque<Impl::Job> left;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    left.swap(impl_->jobs);
  }
  impl_->wake.notify_all();
  for (std::thread& t : impl_->workers) t.join();
  for (Impl::Job& job : left) {
    VerifyResult r;
    r.outcome = VerifyResult::Outcome::Failed;
    r.why = "the server is stopping";
    job.done(std::move(r));
  }
}

void VerifierPool::submit(int32_t gameVersion, std::string run, std::function<void(VerifyResult)> done) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping && impl_->jobs.size() < impl_->options.queue) {
      impl_->jobs.push_back({gameVersion, std::move(run), std::move(done)});
      impl_->wake.notify_one();
      return;
    }
  }
  ++impl_->busy;
  VerifyResult r;
  r.outcome = VerifyResult::Outcome::Busy;
  r.why = "every verifier is busy and the queue is full";
  done(std::move(r));
}

bool VerifierPool::healthy() const {
  // While processes are replaced, a pool whose every slot could start its last one still is.
  return impl_->live > 0 || impl_->failing == 0;
}

int32_t VerifierPool::gameVersion() const {
  return impl_->version;
}

VerifierPoolCounters VerifierPool::counters() const {
  VerifierPoolCounters c;
  {
    std::lock_guard lock(impl_->mutex);
    c.waiting = impl_->jobs.size();
  }
  c.runs = impl_->runs;
  c.accepted = impl_->accepted;
  c.busy = impl_->busy;
  c.started = impl_->started;
  c.crashed = impl_->crashed;
  c.timedOut = impl_->timedOut;
  return c;
}

std::vector<int> VerifierPool::processIds() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<int> out;
  for (int pid : impl_->pids)
    if (pid > 0) out.push_back(pid);
  return out;
}

const VerifierPoolOptions& VerifierPool::options() const {
  return impl_->options;
}

std::string defaultVerifierProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "longshot-verify";
  return (self.parent_path() / "longshot-verify").string();
}

}  // namespace ls::server

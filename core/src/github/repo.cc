#include "github/repo.h"

#include <fcntl.h>
#include <poll.h>
#include <re2/re2.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "github/git_refs.h"
#include "github/transport.h"
#include "util/fd.h"
#include "util/regex.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

extern char** environ;

namespace corvane::github {
namespace {

struct RemotePatterns {
  std::unique_ptr<RE2> ssh;    // GIT_SSH_RE
  std::unique_ptr<RE2> https;  // GIT_HTTPS_RE
};

const RemotePatterns& remote_patterns() {
  // Built on the first call and kept, so a later change of the web host has no effect here.
  static const RemotePatterns P = [] {
    const std::string host = git_refs::escape_host(git_refs::github_web_host());
    RemotePatterns p;
    // The lazy `+?` leaves a final `.git` to the optional group: `octo/app.git` is captured as
    // `octo/app`. A third path segment does not match.
    p.ssh = *util::compile_regex("^git@" + host + ":([^/]+/[^/]+?)(?:\\.git)?$");
    p.https = *util::compile_regex("^https?://" + host + "/([^/]+/[^/]+?)(?:\\.git)?$");
    return p;
  }();
  return P;
}

// git gets this long to answer; then it is killed. `git remote get-url`
// answers in milliseconds, but a checkout's configuration can make it wait
// for ever (an include of a FIFO, a file on a hung mount), and the caller
// holds the interpreter lock meanwhile.
constexpr auto GIT_TIME_LIMIT = std::chrono::seconds(5);
// A remote URL is short; a child that writes without end is not git.
constexpr std::size_t MAX_OUTPUT = std::size_t{1} << 20;

// One posix_spawn set-up object, initialised on construction (ok() says
// whether that worked) and destroyed with the wrapper.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&a_) == 0; }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() {
    if (ok_) Destroy(&a_);
  }
  bool ok() const { return ok_; }
  T* get() { return &a_; }

 private:
  T a_;
  bool ok_ = false;
};
using SpawnActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                 posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The `git` that the executable search path names, from its absolute
// entries only (the system's default path when PATH is unset). The child
// starts in the checkout, so a relative entry (".", an empty one, "bin")
// would name a program that the checkout itself holds.
std::optional<std::string> find_git() {
  std::string search;
  if (const char* v = std::getenv("PATH")) {
    search = v;
  } else if (const std::size_t n = confstr(_CS_PATH, nullptr, 0); n > 1) {
    search.resize(n);
    confstr(_CS_PATH, search.data(), n);
    search.resize(n - 1);
  }
  std::size_t start = 0;
  while (start <= search.size()) {
    auto colon = search.find(':', start);
    if (colon == std::string::npos) colon = search.size();
    std::string candidate = search.substr(start, colon - start);
    start = colon + 1;
    if (!candidate.starts_with('/')) continue;
    candidate += "/git";
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// What the wait for the child ended with: it exited and its output ended;
// the time limit passed, or waiting failed (it is still ours to kill and
// reap); it was reaped by someone else (its pid may be another's by now).
enum class Ended { exited, timed_out, failed, lost };

// Reads the child's output from `out` until its end while waiting for the
// child (`pid`, with `pidfd` when the kernel gives one) to exit, both until
// `deadline`. The child is left a zombie, not reaped, so that its pid and
// process group cannot be reused before it is killed or reaped.
Ended read_until_exit(pid_t pid, int out, int pidfd, std::string& text,
                      std::chrono::steady_clock::time_point deadline) {
  bool open = true, exited = false;
  char buf[4096];
  for (;;) {
    if (!exited) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        return errno == ECHILD ? Ended::lost : Ended::failed;
      }
      exited = info.si_pid == pid;
    }
    if (exited && !open) return Ended::exited;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return Ended::timed_out;
    // Without a pidfd the exit is looked for every 10 ms.
    int wait_ms = static_cast<int>(left);
    if (!exited && pidfd < 0) wait_ms = std::min(wait_ms, 10);
    pollfd fds[2] = {{open ? out : -1, POLLIN, 0}, {exited ? -1 : pidfd, POLLIN, 0}};
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno != EINTR) return Ended::failed;
      continue;
    }
    if (open && fds[0].revents != 0) {
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n > 0) {
        if (text.size() < MAX_OUTPUT) text.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
      }
    }
  }
}

// Runs `git remote get-url origin` in `dir`; its standard output when it
// exits with status 0 within the time limit. The child is always reaped
// before this returns; on the time limit its process group is killed first.
std::optional<std::string> remote_url(const std::string& dir) {
  const auto git = find_git();
  if (!git) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  util::Fd read_end(fds[0]), write_end(fds[1]);

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return std::nullopt;
  posix_spawn_file_actions_t* a = actions.get();
  // The child gets /dev/null as input, the pipe as output, discards its
  // errors, starts in `dir`, and keeps no other descriptor of this process.
  if (posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(a, write_end.get(), 1) != 0 ||
      posix_spawn_file_actions_addopen(a, 2, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(a, 3) != 0 ||
      posix_spawn_file_actions_addchdir_np(a, dir.c_str()) != 0)
    return std::nullopt;
  // A process group of its own, so that whatever it starts is killed with it.
  if (posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP) != 0 ||
      posix_spawnattr_setpgroup(attributes.get(), 0) != 0)
    return std::nullopt;

  char arg0[] = "git", arg1[] = "remote", arg2[] = "get-url", arg3[] = "origin";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, git->c_str(), a, attributes.get(), argv, environ) != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + GIT_TIME_LIMIT;
  write_end.reset();
#ifdef SYS_pidfd_open
  util::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  util::Fd pidfd;
#endif

  std::string out;
  const Ended ended = read_until_exit(pid, read_end.get(), pidfd.get(), out, deadline);
  read_end.reset();
  if (ended == Ended::lost) return std::nullopt;
  if (ended != Ended::exited) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // should it have left its group
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (ended != Ended::exited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

constexpr std::string_view ACCOUNT_PREFIXES[] = {"search/", "users/",     "orgs/",
                                                 "gists/",  "rate_limit", "repos/"};

}  // namespace

std::optional<std::string> detect_git_repo(std::string_view dir) {
  // A NUL would cut the directory short and run git somewhere else.
  if (dir.find('\0') != std::string_view::npos) return std::nullopt;
  const auto out = remote_url(std::string(dir));
  if (!out) return std::nullopt;
  const std::string text = util::lossy_utf8(*out);
  // git ends the URL with a newline, which would defeat the full match. `url` points into `text`.
  const std::string_view url = util::trim_white_space(text);
  const RemotePatterns& p = remote_patterns();
  std::string repo;
  if (RE2::FullMatch(url, *p.ssh, &repo) || RE2::FullMatch(url, *p.https, &repo)) return repo;
  return std::nullopt;
}

std::string git_api_internal(std::string_view repo, std::string_view path,
                             std::uint64_t truncate_at) {
  if (auto message = git_refs::validate_repo(repo)) return *message;
  const auto repo_path = repo_api_path(repo);
  if (!repo_path) return describe(repo_path.error());
  if (auto refusal = api_path_refusal(path)) return describe(*refusal);
  CallScope call;  // one deadline for the whole call
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string base = api_base_url();
  bool account = false;
  for (std::string_view prefix : ACCOUNT_PREFIXES) account = account || path.starts_with(prefix);
  const std::string url =
      account ? base + "/" + std::string(path) : base + "/" + *repo_path + "/" + std::string(path);
  // A base URL the setting refuses fails the request before anything is sent.
  auto answer = gh_get(url);
  if (!answer) return describe(answer.error());
  std::string text = util::dump_indented(*answer);
  if (text.size() <= truncate_at) return text;
  const std::size_t cut = util::floor_char_boundary(text, static_cast<std::size_t>(truncate_at));
  text.resize(cut);
  text += "\n\n... (truncated, refine your query)";
  return text;
}

}  // namespace corvane::github

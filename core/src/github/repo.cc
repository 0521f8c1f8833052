#include "github/repo.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "git_refs.h"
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
  static const RemotePatterns P = [] {
    const std::string host = git_refs::escape_host(git_refs::github_web_host());
    RemotePatterns p;
    p.ssh = *util::compile_regex("^git@" + host + ":([^/]+/[^/]+?)(?:\\.git)?$");
    p.https = *util::compile_regex("^https?://" + host + "/([^/]+/[^/]+?)(?:\\.git)?$");
    return p;
  }();
  return P;
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&a_) == 0; }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&a_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
  bool ok_ = false;
};

// Runs `git remote get-url origin` in `dir`; its standard output when it
// exits with status 0.
std::optional<std::string> remote_url(const std::string& dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  util::Fd read_end(fds[0]), write_end(fds[1]);

  SpawnActions actions;
  if (!actions.ok()) return std::nullopt;
  posix_spawn_file_actions_t* a = actions.get();
  // The child gets /dev/null as input, the pipe as output, discards its
  // errors, starts in `dir`, and keeps no other descriptor of this process.
  if (posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(a, write_end.get(), 1) != 0 ||
      posix_spawn_file_actions_addopen(a, 2, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(a, 3) != 0 ||
      posix_spawn_file_actions_addchdir_np(a, dir.c_str()) != 0)
    return std::nullopt;

  char arg0[] = "git", arg1[] = "remote", arg2[] = "get-url", arg3[] = "origin";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "git", a, nullptr, argv, environ) != 0) return std::nullopt;
  write_end.reset();

  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      // A remote URL is short; a child that writes without end is not git.
      if (out.size() < (1 << 20)) out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  read_end.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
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
  if (!repo_path) return repo_path.error();
  if (auto refusal = api_path_refusal(path)) return *refusal;
  if (path.starts_with('/')) path.remove_prefix(1);
  auto base = api_base_url();
  if (!base) return "GitHub API error: " + base.error();
  bool account = false;
  for (std::string_view prefix : ACCOUNT_PREFIXES) account = account || path.starts_with(prefix);
  const std::string url = account ? *base + "/" + std::string(path)
                                  : *base + "/" + *repo_path + "/" + std::string(path);
  auto answer = gh_get(url);
  if (!answer) return answer.error();
  std::string text = util::dump_indented(*answer);
  if (text.size() <= truncate_at) return text;
  const std::size_t cut = util::floor_char_boundary(text, static_cast<std::size_t>(truncate_at));
  text.resize(cut);
  text += "\n\n... (truncated, refine your query)";
  return text;
}

}  // namespace corvane::github

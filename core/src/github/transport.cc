#include "github/transport.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "util/ascii.h"
#include "util/numbers.h"
#include "util/utf8.h"

namespace corvane::github {
namespace {

// The root certificates of the build machine, embedded so that verification
// never depends on the files of the machine the module runs on.
const unsigned char CA_BUNDLE[] = {
#include "ca_bundle.inc"
};

constexpr const char* SETTING = "CORVANE_GITHUB_API_URL";
constexpr const char* DEFAULT_BASE = "https://api.github.com";
constexpr int MAX_REDIRECTS = 5;
constexpr long TIMEOUT_MS = 30000;
// Idle easy handles kept; each holds the connections it opened.
constexpr std::size_t MAX_IDLE_HANDLES = 16;
// The largest answer body held, counted after gzip decoding. A larger one
// is refused as soon as it passes the mark, so a hostile or broken server
// cannot make us hold (and then parse, and print) without bound.
constexpr std::size_t MAX_BODY = std::size_t{64} << 20;
constexpr const char* TOO_LARGE_TEXT =
    "the answer is larger than 64 MiB and was not read to its end";
// libcurl reads no header line longer than 100 KiB (CURL_MAX_HTTP_HEADER)
// and no header block over 300 KiB, so the header bytes held (the `Link`
// value is the only one kept) stay bounded. A refused line comes back from
// it as an out-of-memory failure without a description of its own.
constexpr const char* HEADER_TOO_LARGE_TEXT =
    "a header line of the answer is larger than 100 KiB and was not read";
// A list whose `next` links never end (or loop) stops after this many pages.
// GitHub lists at most 3,000 files of a pull request (100 pages of its
// default 30), so no real list comes near it.
constexpr std::uint64_t MAX_LIST_PAGES = 300;
// The answer bytes (after decoding) that the pages of one call may bring in
// all: past it no page is taken, since every byte held is then held again
// as the document, its text and its elements.
constexpr std::uint64_t ANSWER_BUDGET = std::uint64_t{32} << 20;
constexpr const char* DEADLINE_SETTING = "CORVANE_GITHUB_DEADLINE";
constexpr long DEFAULT_DEADLINE_MS = 120000;
constexpr long MAX_DEADLINE_MS = 86400000;

// libcurl's entry points, looked up when the first request needs them
// (see CMakeLists.txt for why it is not linked).
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_free) free;
};

// The library, opened once and never closed; or why it could not be.
const std::expected<const Curl*, std::string>& curl_library() {
  static const std::expected<const Curl*, std::string> LIBRARY =
      []() -> std::expected<const Curl*, std::string> {
    void* lib = ::dlopen(CORVANE_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = ::dlerror();
      return std::unexpected(std::string("libcurl could not be loaded: ") +
                             (why ? why : CORVANE_CURL_SONAME));
    }
    auto c = std::make_unique<Curl>();
    const char* missing = nullptr;
    auto bind = [&](auto& fn, const char* name) {
      void* p = ::dlsym(lib, name);
      if (p == nullptr && missing == nullptr) missing = name;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    bind(c->global_init, "curl_global_init");
    bind(c->share_init, "curl_share_init");
    bind(c->share_setopt, "curl_share_setopt");
    bind(c->easy_init, "curl_easy_init");
    bind(c->easy_reset, "curl_easy_reset");
    bind(c->easy_cleanup, "curl_easy_cleanup");
    bind(c->easy_setopt, "curl_easy_setopt");
    bind(c->easy_perform, "curl_easy_perform");
    bind(c->easy_getinfo, "curl_easy_getinfo");
    bind(c->easy_strerror, "curl_easy_strerror");
    bind(c->slist_append, "curl_slist_append");
    bind(c->slist_free_all, "curl_slist_free_all");
    bind(c->url, "curl_url");
    bind(c->url_cleanup, "curl_url_cleanup");
    bind(c->url_get, "curl_url_get");
    bind(c->url_set, "curl_url_set");
    bind(c->free, "curl_free");
    if (missing != nullptr) {
      // Of no use without it: not left mapped for the rest of the process.
      ::dlclose(lib);
      return std::unexpected(std::string("libcurl could not be loaded: ") + missing +
                             " is missing from " + CORVANE_CURL_SONAME);
    }
    return c.release();
  }();
  return LIBRARY;
}

// The library, once `curl_library()` found it (every request checks that
// first, in checked_base).
const Curl& curl() { return **curl_library(); }

// The process-wide agent. Name resolutions and TLS sessions live in a share
// handle guarded by one mutex per kind of data. Connections are not put in
// the share: libcurl documents a shared connection cache as unsafe between
// concurrent threads. Instead every easy handle keeps its own connections and
// idle handles wait in a pool, so consecutive requests, from any thread,
// reuse the open connection of the handle they take.
//
// An agent belongs to the process that built it. A forked child shares the
// parent's open sockets, so its first request finds the agent is not its own
// and builds another; the inherited one is never used or cleaned up again
// (cleaning up a handle would send a TLS close_notify on a connection the
// parent still uses, and its mutexes may have been held by threads that do
// not exist in the child). Only its sockets are closed, which leaves the
// parent's connections as they are.
struct Agent {
  explicit Agent(pid_t owner) : pid(owner) {}
  const pid_t pid;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;
  // The sockets open in this agent's connections: a descriptor (-1 in a free
  // slot, -2 while one is being filled) and the socket's inode, by which a
  // child tells the socket from whatever it may have opened under that
  // number after closing it itself. Atomics, not a mutex, since a child
  // reads them after a fork that may have come while another thread held a
  // lock. A socket that finds no free slot is only left open in a child.
  struct Socket {
    std::atomic<int> fd{-1};
    std::atomic<ino_t> inode{0};
  };
  std::array<Socket, 256> sockets;
};

void lock_data(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Agent*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_data(CURL*, curl_lock_data data, void* user) {
  static_cast<Agent*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  struct stat st;
  if (::fstat(fd, &st) != 0) return fd;
  for (auto& slot : static_cast<Agent*>(user)->sockets) {
    int free = -1;
    if (slot.fd.compare_exchange_strong(free, -2)) {
      slot.inode.store(st.st_ino);
      slot.fd.store(fd);
      break;
    }
  }
  return fd;
}

int close_socket(void* user, curl_socket_t fd) {
  for (auto& slot : static_cast<Agent*>(user)->sockets) {
    int open = fd;
    if (slot.fd.compare_exchange_strong(open, -1)) break;
  }
  return ::close(fd);
}

// In a forked child: closes the inherited sockets of `a` that are still
// open under their numbers, with a plain close() that sends nothing.
void drop_sockets(Agent& a) {
  for (auto& slot : a.sockets) {
    const int fd = slot.fd.exchange(-1);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == slot.inode.load())
      ::close(fd);
  }
}

// Guards the building of an agent. Held across fork() (see pthread_atfork
// below), so that a child never inherits it locked.
std::mutex AGENT_MUTEX;
std::atomic<Agent*> CURRENT_AGENT{nullptr};

// This process's agent, built on first use and again in a forked child.
// Agents are never destroyed: worker threads of other calls may still hold
// handles while the process exits, and libcurl's own cleanup at exit would
// race with them.
Agent& agent() {
  const pid_t me = ::getpid();
  Agent* a = CURRENT_AGENT.load(std::memory_order_acquire);
  if (a && a->pid == me) return *a;
  std::lock_guard lock(AGENT_MUTEX);
  a = CURRENT_AGENT.load(std::memory_order_acquire);
  if (a && a->pid == me) return *a;
  if (a) {
    // Inherited: its connections are the parent's. Their sockets are closed
    // without a word on them; everything else is left untouched.
    drop_sockets(*a);
  } else {
    curl().global_init(CURL_GLOBAL_DEFAULT);
    ::pthread_atfork([] { AGENT_MUTEX.lock(); }, [] { AGENT_MUTEX.unlock(); },
                     [] { AGENT_MUTEX.unlock(); });
  }
  auto* fresh = new Agent(me);
  fresh->share = curl().share_init();
  if (fresh->share) {
    curl().share_setopt(fresh->share, CURLSHOPT_LOCKFUNC, lock_data);
    curl().share_setopt(fresh->share, CURLSHOPT_UNLOCKFUNC, unlock_data);
    curl().share_setopt(fresh->share, CURLSHOPT_USERDATA, fresh);
    curl().share_setopt(fresh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl().share_setopt(fresh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURRENT_AGENT.store(fresh, std::memory_order_release);
  return *fresh;
}

// One easy handle taken from the pool of this process's agent for the
// length of one request, and given back reset (its connections stay open in
// it).
class Lease {
 public:
  Lease() : agent_(&agent()) {
    {
      std::lock_guard lock(agent_->pool_mutex);
      if (!agent_->idle.empty()) {
        h_ = agent_->idle.back();
        agent_->idle.pop_back();
      }
    }
    if (!h_) h_ = curl().easy_init();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (!h_) return;
    curl().easy_reset(h_);
    {
      std::lock_guard lock(agent_->pool_mutex);
      if (agent_->idle.size() < MAX_IDLE_HANDLES) {
        agent_->idle.push_back(h_);
        return;
      }
    }
    curl().easy_cleanup(h_);
  }
  CURL* get() const { return h_; }
  Agent& owner() const { return *agent_; }

 private:
  Agent* agent_;
  CURL* h_ = nullptr;
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = util::ascii_lower(static_cast<unsigned char>(c));
  return out;
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (curl().url_get(u, part, &v, flags) != CURLUE_OK || !v) return std::nullopt;
  std::string out(v);
  curl().free(v);
  return out;
}

// Scheme, host and port of `url` (lower-cased, default port filled in);
// nothing when curl cannot read it.
std::optional<std::string> origin_of(const std::string& url) {
  Url u(curl().url());
  if (!u || curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return lower(*scheme) + "://" + lower(*host) + ":" + *port;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // Dotted IPv4 with 127 as its first octet.
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const auto n = util::parse_unsigned<unsigned>(host.substr(start, dot - start));
    if (!n || *n > 255 || (parts == 0 && *n != 127)) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

// Bytes that a URL cannot carry as written (controls, space, DEL, non-ASCII)
// percent-encoded; everything else is left as the caller wrote it.
std::string encode_unsafe(std::string_view url) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The call this thread works for; none between calls.
thread_local std::shared_ptr<CallBounds> THIS_CALL;

// CORVANE_GITHUB_DEADLINE in milliseconds: seconds, a whole or decimal
// number above 0 and at most a day; anything else gives the default.
long deadline_setting_ms() {
  const char* v = std::getenv(DEADLINE_SETTING);
  if (!v || !*v) return DEFAULT_DEADLINE_MS;
  const std::string_view text(v);
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return DEFAULT_DEADLINE_MS;
  if (whole.size() > 5 || !std::all_of(whole.begin(), whole.end(), util::is_ascii_digit) ||
      !std::all_of(fraction.begin(), fraction.end(), util::is_ascii_digit))
    return DEFAULT_DEADLINE_MS;
  long ms = 0;
  for (char c : whole) ms = ms * 10 + (c - '0');
  ms *= 1000;
  long scale = 100;
  for (std::size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10)
    ms += (fraction[i] - '0') * scale;
  if (ms <= 0 || ms > MAX_DEADLINE_MS) return DEFAULT_DEADLINE_MS;
  return ms;
}

// Seconds as the setting would write them: "120", "1.5".
std::string seconds_text(long ms) {
  std::string out = std::to_string(ms / 1000);
  if (const long rest = ms % 1000) {
    std::string frac = std::to_string(1000 + rest).substr(1);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out;
}

std::string deadline_text(const CallBounds& call) {
  return "the time limit of " + seconds_text(call.deadline_ms) + " s for this call (" +
         DEADLINE_SETTING + ") was reached";
}

// A failure of `request` of kind `kind` with `detail`.
Failure failed(Failure::Kind kind, Request request, std::string detail) {
  Failure f;
  f.kind = kind;
  f.request = request;
  f.detail = std::move(detail);
  return f;
}

// The bound of the call that a failed exchange ran into, if any.
Cut cut_of(const Failure& f) {
  if (f.kind == Failure::Kind::deadline) return Cut::deadline;
  if (f.kind == Failure::Kind::budget) return Cut::budget;
  return Cut::none;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `path` has a segment that a server, or libcurl, resolves as `.` or
// `..`: the segments are read after percent-decoding, and a backslash counts
// as a separator too, as URL parsers of the web treat it in http URLs.
bool has_dot_segment(std::string_view path) {
  std::string segment;
  auto is_dots = [&] { return segment == "." || segment == ".."; };
  for (std::size_t i = 0; i < path.size(); ++i) {
    char ch = path[i];
    if (ch == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      ch = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    }
    if (ch == '/' || ch == '\\') {
      if (is_dots()) return true;
      segment.clear();
    } else if (segment.size() < 3) {
      segment += ch;
    }
  }
  return is_dots();
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One completed HTTP exchange (after redirects).
struct HttpResponse {
  long status = 0;
  std::string body;
  std::optional<std::string> link;  // the `Link` header, when sent
  std::string url;                  // the URL of the last request
  std::string first_url;            // the URL first requested
  bool redirected = false;
};

// What one request of the redirect loop brought back.
struct Hop {
  long status = 0;
  std::string body;
  std::optional<std::string> link;
  std::string redirect_url;
  bool too_large = false;
  CallBounds* call = nullptr;
  bool page = false;  // a page of a list, refused past the call's answer budget
  bool over_budget = false;
  bool headers_done = false;  // the blank line after the headers was read
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  if (size * n > MAX_BODY - hop->body.size()) {
    hop->too_large = true;
    return 0;  // curl stops the transfer with a write error
  }
  const std::uint64_t before = hop->call->answer_bytes.fetch_add(size * n);
  if (hop->page && before + size * n > ANSWER_BUDGET) {
    hop->over_budget = true;
    return 0;
  }
  hop->body.append(data, size * n);
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    hop->link.reset();  // a new response (after 100 Continue) starts afresh
    hop->headers_done = false;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    hop->headers_done = true;
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && !hop->link && lower(line.substr(0, colon)) == "link") {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && util::is_ascii_blank_or_eol(static_cast<unsigned char>(v.front())))
      v.remove_prefix(1);
    while (!v.empty() && util::is_ascii_blank_or_eol(static_cast<unsigned char>(v.back())))
      v.remove_suffix(1);
    hop->link = std::string(v);
  }
  return size * n;
}

std::expected<Hop, Failure> one_request(const Lease& lease, const std::string& url,
                                        const Slist& headers, const std::string* post_body,
                                        long timeout_ms, bool timeout_is_the_calls,
                                        CallBounds& call, Request request) {
  CURL* h = lease.get();
  Agent& a = lease.owner();
  Hop hop;
  hop.call = &call;
  hop.page = request == Request::page;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_blob ca{const_cast<unsigned char*>(CA_BUNDLE), sizeof CA_BUNDLE, CURL_BLOB_NOCOPY};
  curl().easy_setopt(h, CURLOPT_URL, url.c_str());
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The path goes out as it was checked: libcurl folds no dot segment.
  curl().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(h, CURLOPT_SHARE, a.share);
  // Every socket is known to the agent, so that a forked child can drop it.
  curl().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl().easy_setopt(h, CURLOPT_OPENSOCKETDATA, &a);
  curl().easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  curl().easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &a);
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(h, CURLOPT_PROXY, "");
  curl().easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // A declared length past the mark is refused before any of the body is read.
  curl().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_BODY));
  curl().easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the embedded roots: the built-in file and directory are switched off.
  curl().easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl().easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl().easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (post_body) {
    curl().easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  } else {
    curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl().easy_perform(h);
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  using Kind = Failure::Kind;
  if (hop.over_budget)
    return std::unexpected(
        failed(Kind::budget, request,
               "the answers of this call passed " + std::to_string(ANSWER_BUDGET >> 20) + " MiB"));
  if (hop.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(failed(Kind::transport, request, std::string(TOO_LARGE_TEXT)));
  if (rc == CURLE_OPERATION_TIMEDOUT && timeout_is_the_calls)
    return std::unexpected(failed(Kind::deadline, request, deadline_text(call)));
  if (rc == CURLE_OUT_OF_MEMORY && !hop.headers_done)
    return std::unexpected(failed(Kind::transport, request, std::string(HEADER_TOO_LARGE_TEXT)));
  if (rc != CURLE_OK)
    return std::unexpected(failed(Kind::transport, request,
                                  std::string(errbuf[0] ? errbuf : curl().easy_strerror(rc))));
  curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  char* location = nullptr;
  if (curl().easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    hop.redirect_url = location;
  return hop;
}

// The API base URL once libcurl is loaded and the setting passes its
// check; or why not. Opens libcurl and builds the agent: only a request
// calls it.
std::expected<std::string, std::string> checked_base() {
  if (!curl_library()) return std::unexpected(curl_library().error());
  agent();  // libcurl initialised before its URL parser is used
  std::string base = api_base_url();
  const auto refused = [] {
    return std::unexpected(std::string(SETTING) +
                           " must be an https:// URL, or http:// on a loopback host "
                           "(127.0.0.0/8, [::1], localhost)");
  };
  Url u(curl().url());
  if (!u || curl().url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return refused();
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  const auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || url_part(u.get(), CURLUPART_USER) ||
      url_part(u.get(), CURLUPART_PASSWORD) || url_part(u.get(), CURLUPART_QUERY) ||
      url_part(u.get(), CURLUPART_FRAGMENT))
    return refused();
  // The scheme must be written in lower case too: the base is used as given.
  if (base.starts_with("https://")) return base;
  if (base.starts_with("http://") && is_loopback(lower(*host))) return base;
  return refused();
}

// One request of kind `request` with its redirects: the GraphQL headers for
// Request::graphql, else the REST ones; a page of a list counts against the
// call's answer budget. `Authorization` is sent only on the first request
// and only when its URL has the API base URL's origin, so neither a
// redirect nor a link to another host ever receives the token.
std::expected<HttpResponse, Failure> exchange(std::string_view target, Request request,
                                              const std::optional<std::string>& token,
                                              const std::string* post_body) {
  using Kind = Failure::Kind;
  CallScope scope;
  CallBounds& call = *THIS_CALL;
  auto base = checked_base();
  if (!base) return std::unexpected(failed(Kind::transport, request, std::move(base.error())));
  Lease lease;
  if (!lease.get())
    return std::unexpected(failed(Kind::transport, request, "could not create an HTTP handle"));
  const auto base_origin = origin_of(*base);
  const auto own_deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
  const bool calls_deadline_first = call.deadline < own_deadline;
  const auto deadline = calls_deadline_first ? call.deadline : own_deadline;

  // A control character (a trailing line break, say) would end the header
  // line early and inject the rest into the request.
  if (token && std::any_of(token->begin(), token->end(),
                           [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }))
    return std::unexpected(
        failed(Kind::transport, request,
               "the token in GITHUB_TOKEN / GH_TOKEN holds a control character (a line break?) "
               "and cannot be sent"));

  HttpResponse out;
  std::string url = encode_unsafe(target);
  out.first_url = url;
  for (int redirects = 0;; ++redirects) {
    const bool authorize = token && redirects == 0 && base_origin && origin_of(url) == base_origin;
    const std::string auth = authorize ? "Authorization: Bearer " + *token : std::string();
    curl_slist* raw = nullptr;
    auto add = [&](const std::string& line) {
      if (curl_slist* next = curl().slist_append(raw, line.c_str())) raw = next;
    };
    if (request != Request::graphql) {
      add("Accept: application/vnd.github+json");
      add("User-Agent: corvane");
      if (authorize) add(auth);
    } else {
      add("Accept:");  // no Accept header at all, not curl's default
      if (authorize) add(auth);
      add("User-Agent: corvane");
      if (post_body) add("Content-Type: application/json");
    }
    add("Expect:");
    Slist headers(raw);

    // Rounded up, so that a request the call's deadline ends is seen to
    // end at or after it.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      if (calls_deadline_first)
        return std::unexpected(failed(Kind::deadline, request, deadline_text(call)));
      return std::unexpected(
          failed(Kind::transport, request,
                 "operation timed out after " + std::to_string(TIMEOUT_MS) + " milliseconds"));
    }
    auto hop = one_request(lease, url, headers, post_body, static_cast<long>(left),
                           calls_deadline_first, call, request);
    if (!hop) return std::unexpected(std::move(hop.error()));
    if (is_redirect(hop->status) && !hop->redirect_url.empty()) {
      if (redirects == MAX_REDIRECTS)
        return std::unexpected(failed(
            Kind::transport, request,
            "too many redirects (more than " + std::to_string(MAX_REDIRECTS) + ") at " + url));
      // As browsers do: 303 always, and 301/302 after a POST, continue as GET.
      if (hop->status == 303 || ((hop->status == 301 || hop->status == 302) && post_body))
        post_body = nullptr;
      url = encode_unsafe(hop->redirect_url);
      out.redirected = true;
      continue;
    }
    out.status = hop->status;
    out.body = std::move(hop->body);
    out.link = std::move(hop->link);
    out.url = std::move(url);
    return out;
  }
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !util::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The last page number of a `last` link: the first `page=N` pair of its query.
std::optional<std::uint64_t> last_page_number(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  if (const auto q2 = query.find('?'); q2 != std::string_view::npos) query = query.substr(0, q2);
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(start, amp - start);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == "page") {
      if (const auto n = util::parse_unsigned(pair.substr(eq + 1))) return n;
    }
    start = amp + 1;
  }
  return std::nullopt;
}

void append_items(std::vector<Json>& items, Json&& page) {
  if (!page.is_array()) return;
  for (auto& e : page) items.push_back(std::move(e));
}

// Whether a 403 body, lower-cased, says "rate limit".
bool mentions_rate_limit(std::string_view body) {
  return lower(body).find("rate limit") != std::string::npos;
}

// The failure of `request` that answer `r` is, when its status is 400 or
// more; `asked` is the path or URL the caller asked for.
std::optional<Failure> answer_failure(Request request, const HttpResponse& r,
                                      std::string_view asked) {
  if (r.status < 400) return std::nullopt;
  Failure f;
  f.kind = r.status == 403 && mentions_rate_limit(r.body) ? Failure::Kind::rate_limited
                                                          : Failure::Kind::status;
  f.request = request;
  f.status = r.status;
  f.detail = util::lossy_utf8(r.body);
  f.target = util::lossy_utf8(asked);
  f.url = r.url;
  f.first_url = r.first_url;
  f.redirected = r.redirected;
  return f;
}

// The body of an answer parsed, or the parse failure of `request`.
std::expected<Json, Failure> parsed_answer(Request request, std::string_view body) {
  auto json = util::parse_json(body);
  if (!json) return std::unexpected(failed(Failure::Kind::parse, request, json.error()));
  return std::move(*json);
}

}  // namespace

std::optional<std::string> auth_token() {
  auto v = env_text("GITHUB_TOKEN");
  if (!v) v = env_text("GH_TOKEN");
  if (v && v->empty()) return std::nullopt;
  return v;
}

bool has_git_token() { return auth_token().has_value(); }

std::string api_base_url() {
  const char* v = std::getenv(SETTING);
  std::string base = v && *v ? v : DEFAULT_BASE;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string graphql_url(std::string_view base) {
  if (base.ends_with("/api/v3")) return std::string(base.substr(0, base.size() - 3)) + "/graphql";
  return std::string(base) + "/graphql";
}

std::string encode_query_value(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (util::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::expected<std::string, Failure> repo_api_path(std::string_view repo) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "repos/";
  out.reserve(out.size() + repo.size() * 3);
  std::size_t start = 0;
  for (;;) {
    const auto slash = repo.find('/', start);
    const std::string_view part = repo.substr(start, slash - start);
    if (has_dot_segment(part))
      return std::unexpected(Failure::refusal(Failure::Kind::bad_repo_name, repo));
    for (const unsigned char c : part) {
      if (c <= 0x20 || c >= 0x7f || c == '?' || c == '#' || c == '%' || c == '\\') {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::optional<Failure> api_path_refusal(std::string_view path) {
  if (!has_dot_segment(path.substr(0, path.find_first_of("?#")))) return std::nullopt;
  return Failure::refusal(Failure::Kind::bad_api_path, path);
}

std::expected<Json, Failure> gh_get(std::string_view path, Request request) {
  // A base URL the setting refuses fails the request before anything is sent.
  const std::string url =
      path.starts_with("http") ? std::string(path) : api_base_url() + "/" + std::string(path);
  auto r = exchange(url, request, auth_token(), nullptr);
  if (!r) return std::unexpected(std::move(r.error()));
  if (auto f = answer_failure(request, *r, path)) return std::unexpected(std::move(*f));
  return parsed_answer(request, r->body);
}

std::expected<Json, Failure> gh_graphql(std::string_view query, const Json& variables) {
  using Kind = Failure::Kind;
  const auto token = auth_token();
  if (!token) return std::unexpected(failed(Kind::no_token, Request::graphql, {}));
  Json request = Json::object();
  request["query"] = std::string(query);
  request["variables"] = variables;
  const std::string body = util::dump_compact(request);
  auto r = exchange(graphql_url(api_base_url()), Request::graphql, token, &body);
  if (!r) return std::unexpected(std::move(r.error()));
  if (auto f = answer_failure(Request::graphql, *r, {})) return std::unexpected(std::move(*f));
  auto answer = parsed_answer(Request::graphql, r->body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (const Json* errors = util::array_member(*answer, "errors"); errors && !errors->empty()) {
    const std::string* m = util::string_member((*errors)[0], "message");
    Failure f = failed(Kind::graphql, Request::graphql, m ? *m : "Unknown GraphQL error");
    f.not_found = true;
    for (const Json& e : *errors) {
      const std::string* type = util::string_member(e, "type");
      f.not_found = f.not_found && type && *type == "NOT_FOUND";
    }
    return std::unexpected(std::move(f));
  }
  if (const Json* data = util::member(*answer, "data")) return Json(*data);
  return std::unexpected(failed(Kind::no_data, Request::graphql, {}));
}

std::optional<std::string> parse_link_rel(std::string_view header, std::string_view rel) {
  const std::string needle = "rel=\"" + std::string(rel) + "\"";
  std::size_t start = 0;
  while (start <= header.size()) {
    auto comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    const std::string_view part = header.substr(start, comma - start);
    if (part.find(needle) != std::string_view::npos) {
      const auto open = part.find('<');
      if (open == std::string_view::npos) return std::nullopt;
      const auto close = part.find('>', open + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(part.substr(open + 1, close - open - 1));
    }
    start = comma + 1;
  }
  return std::nullopt;
}

CallScope::CallScope() {
  if (THIS_CALL) return;
  auto call = std::make_shared<CallBounds>();
  call->deadline_ms = deadline_setting_ms();
  call->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(call->deadline_ms);
  THIS_CALL = std::move(call);
  installed_ = true;
}

CallScope::CallScope(std::shared_ptr<CallBounds> call) : previous_(std::move(THIS_CALL)) {
  THIS_CALL = std::move(call);
  installed_ = true;
}

CallScope::~CallScope() {
  if (installed_) THIS_CALL = std::move(previous_);
}

std::shared_ptr<CallBounds> CallScope::current() { return THIS_CALL; }

bool call_deadline_passed() {
  return THIS_CALL && std::chrono::steady_clock::now() >= THIS_CALL->deadline;
}

std::string cut_reason(Cut cut) {
  switch (cut) {
    case Cut::none:
      break;
    case Cut::deadline:
      return "time limit of " +
             seconds_text(THIS_CALL ? THIS_CALL->deadline_ms : deadline_setting_ms()) +
             " s reached";
    case Cut::pages:
      return "page limit of " + std::to_string(MAX_LIST_PAGES) + " pages reached";
    case Cut::budget:
      return "answer budget of " + std::to_string(ANSWER_BUDGET >> 20) + " MiB reached";
  }
  return {};
}

std::expected<PagedList, Failure> gh_get_pages(std::string_view path, std::uint64_t head_pages,
                                               std::uint64_t tail_pages) {
  CallScope scope;
  // A base URL the setting refuses fails the first page before it is sent.
  const std::string base_url = api_base_url() + "/" + std::string(path);
  // The index of the last head page; absent: every page.
  std::optional<std::uint64_t> last_head;
  if (head_pages > 0)
    last_head = head_pages - 1;
  else if (tail_pages > 0)
    last_head = 0;

  PagedList out;
  std::optional<std::uint64_t> last_page;
  std::string url = base_url;
  const auto take = [&](std::vector<Json>& items, Json&& page) {
    append_items(items, std::move(page));
    ++out.pages;
  };
  for (std::uint64_t i = 0;; ++i) {
    auto r = exchange(url, Request::page, auth_token(), nullptr);
    if (!r) {
      // A bound of the call ends the list where it stands; anything else
      // fails it.
      if (const Cut cut = cut_of(r.error()); cut != Cut::none) {
        out.cut = cut;
        return out;
      }
      return std::unexpected(std::move(r.error()));
    }
    if (auto f = answer_failure(Request::page, *r, url)) return std::unexpected(std::move(*f));
    auto page = parsed_answer(Request::page, r->body);
    if (!page) return std::unexpected(std::move(page.error()));
    r->body = std::string();
    take(out.items.head, std::move(*page));
    if (i == 0) {
      if (!r->link) return out;
      if (const auto last = parse_link_rel(*r->link, "last")) last_page = last_page_number(*last);
    }
    if (last_head && i >= *last_head) break;
    if (!r->link) break;
    auto next = parse_link_rel(*r->link, "next");
    if (!next) break;
    if (i + 1 >= MAX_LIST_PAGES) {
      out.cut = Cut::pages;
      return out;
    }
    url = std::move(*next);
  }

  if (tail_pages > 0 && last_page) {
    const std::uint64_t L = *last_page;
    const std::uint64_t skipped_upper = L > tail_pages ? L - tail_pages : 0;
    const std::uint64_t head_end = head_pages == UINT64_MAX ? head_pages : head_pages + 1;
    const std::uint64_t first = std::max(head_end, skipped_upper + 1);
    const char sep = base_url.find('?') != std::string::npos ? '&' : '?';
    for (std::uint64_t p = first; p <= L && p - first < MAX_LIST_PAGES; ++p) {
      auto r = exchange(base_url + sep + "page=" + std::to_string(p), Request::page, auth_token(),
                        nullptr);
      if (!r && cut_of(r.error()) != Cut::none) {
        out.cut = cut_of(r.error());
        break;
      }
      if (!r || r->status >= 400) continue;
      auto page = util::parse_json(r->body);
      if (page) take(out.items.tail, std::move(*page));
      if (p == UINT64_MAX) break;
    }
    out.items.skipped = skipped_upper >= head_end;
  }
  return out;
}

std::expected<Bookends, Failure> gh_get_paginated_bookends(std::string_view path,
                                                           std::uint64_t head_pages,
                                                           std::uint64_t tail_pages) {
  auto r = gh_get_pages(path, head_pages, tail_pages);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->items);
}

}  // namespace corvane::github

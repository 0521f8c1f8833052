// Path helpers shared by the walk, the directory tree and file reading:
// the canonical form of a path, the whole-component prefix test, the
// display form of a path relative to a base, and the component-wise order
// of paths. Paths are bytes ("/"-separated); display forms are lossy UTF-8.
// Every function here is thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

// The canonical form of `path`: absolute, every symbolic link resolved, no
// "." or ".." components, relative paths taken against the current
// directory. Fails with the system's text ("No such file or directory",
// "Invalid argument" for an empty path, ...) or "path contains a NUL byte",
// since a NUL would silently cut the path short in the system call.
[[nodiscard]] std::expected<std::string, std::string> canonical_path(std::string_view path);

// When `prefix` is a leading part of `path`, whole component by whole
// component, the offset in `path` where the rest begins (path.size() when
// nothing is left); nullopt otherwise. Components are compared as bytes;
// repeated separators and "." after the first component do not count, and
// a leading "/" is a component of its own ("/srv/ab" does not begin with
// "/srv/a"; "./x" does not begin with "/").
std::optional<std::size_t> strip_path_prefix(std::string_view path, std::string_view prefix);

// Whether `path` is `dir` or continues it with further components (the
// prefix test of `strip_path_prefix`).
inline bool lies_under(std::string_view path, std::string_view dir) {
  return strip_path_prefix(path, dir).has_value();
}

// Display path: `path` with the prefix `relative_to` (when given, else
// `base`) removed when that prefix is a leading part of it, component by
// component, with no leading separator; else the whole path. Bytes that are
// not UTF-8 become U+FFFD.
std::string relativize(const std::filesystem::path& path,
                       std::optional<std::string_view> relative_to, std::string_view base);

// Three-way comparison of two paths component by component, each component
// as bytes; a path that is a leading part of another sorts first. Separators
// never compare as characters ("a/b" sorts before "a.b").
int compare_paths(std::string_view a, std::string_view b);

// compare_paths(a, b) < 0, for sorting.
inline bool path_less(std::string_view a, std::string_view b) { return compare_paths(a, b) < 0; }

// A byte string whose order as bytes is the order of `compare_paths`: each
// component as its rank byte, its bytes and a NUL (which no component holds).
// Lets a sort of many paths split each path once instead of on every
// comparison.
std::string path_sort_key(std::string_view path);

// Whether `path` is plain: no NUL byte, no empty component (a leading "/"
// aside), no "." or ".." component and no trailing "/" (a lone "/" aside).
// Two plain paths compare as their bytes do with '/' below every other
// byte, so they can be ordered without being split.
bool is_plain_path(std::string_view path);

// compare_paths(a, b) for two plain paths.
int compare_plain_paths(std::string_view a, std::string_view b);

}  // namespace corvane::util

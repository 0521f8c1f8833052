// The built-in table of file types: type names, each with the file-name
// globs that make a file of that type (the `type_filter` of code search).
// The table is constant data; every function here is thread-safe.
#pragma once

#include <span>
#include <string_view>

namespace corvane::walk {

// One type of the table: its name and its globs, matched against a file's
// name (its final path component) with the glob rules of glob.h.
struct FileType {
  std::string_view name;
  std::span<const std::string_view> globs;
};

// Every type of the table, sorted by name (byte order).
std::span<const FileType> file_types();

// The type called `name` (exact, case-sensitive), or nullptr when the table
// has none.
const FileType* find_file_type(std::string_view name);

}  // namespace corvane::walk

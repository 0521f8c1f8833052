// git's configuration files as far as the walk needs them: the reader of
// git's configuration syntax and the path of the user's global excludes
// file. Internal to the walk; thread-safe (no state).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::walk {

// Called for each variable with its full lower-case name
// ("core.excludesfile"; a subsection keeps its case) and its value
// (nullopt for a bare key).
using ConfigVariableFn =
    std::function<void(std::string_view name, const std::optional<std::string>& value)>;

// Reads `text` in git's configuration syntax: sections "[name]" and
// "[name "sub"]", "key = value" lines, comments, quoting, escapes and
// continued lines, as git itself reads them. Reading stops at the first
// malformed line, since git refuses such a file as a whole; the variables
// before it have been handed to `on`.
void read_git_config(std::string_view text, const ConfigVariableFn& on);

// Path of the user's global excludes file as git finds it: core.excludesFile
// as set by $XDG_CONFIG_HOME/git/config (~/.config when unset or empty) and
// then by ~/.gitconfig (with the files they include), the later one winning
// (an empty value names no file); when neither sets it,
// $XDG_CONFIG_HOME/git/ignore. A leading "~" or "~user" is expanded; a
// relative path is relative to the top of the work tree, as in git.
// nullopt when there is none (no home and no XDG directory).
std::optional<std::string> global_excludes_path();

}  // namespace corvane::walk

// Everything the module exports, defined one group per file and registered
// by module.cc in the fixed order. Each function's method table entry is
// made from its description on first use.
#pragma once

#include "binding.h"

namespace corvane::py {

// refs.cc
PyMethodDef* validate_repo_def();
PyMethodDef* extract_github_refs_def();

// list_dir.cc
PyMethodDef* list_dir_def();

// search.cc
PyMethodDef* ripgrep_files_def();

// lines.cc
PyMethodDef* ripgrep_lines_def();
PyMethodDef* ripgrep_json_fields_def();

// files.cc
PyMethodDef* read_file_def();

// html.cc
PyMethodDef* html_to_text_def();

// condense.cc
PyMethodDef* collapse_code_blocks_def();
PyMethodDef* compact_text_def();
PyMethodDef* compact_discussion_def();

// github.cc
PyMethodDef* has_git_token_def();
PyMethodDef* detect_git_repo_def();
PyMethodDef* git_api_def();
PyMethodDef* github_issues_def();

// element_cache.cc: the class ElementCache (its type object, made once).
PyObject* element_cache_class();
// skills.cc
PyObject* make_skill_type();           // borrowed; made once per process
PyObject* make_skill_registry_type();  // borrowed; made once per process
PyMethodDef* render_skill_template_def();
PyMethodDef* write_skill_template_def();

}  // namespace corvane::py

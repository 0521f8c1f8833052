// Everything the module exports, defined one group per file and registered
// by module.cc in the fixed order.
#pragma once

#include "binding.h"

namespace corvane::py {

// refs.cc
extern PyMethodDef VALIDATE_REPO_DEF;
extern PyMethodDef EXTRACT_GITHUB_REFS_DEF;

// list_dir.cc
extern PyMethodDef LIST_DIR_DEF;

// search.cc
extern PyMethodDef RIPGREP_FILES_DEF;

// lines.cc
extern PyMethodDef RIPGREP_LINES_DEF;
extern PyMethodDef RIPGREP_JSON_FIELDS_DEF;

// files.cc
extern PyMethodDef READ_FILE_DEF;

// html.cc
extern PyMethodDef HTML_TO_TEXT_DEF;

// condense.cc
extern PyMethodDef COLLAPSE_CODE_BLOCKS_DEF;
extern PyMethodDef COMPACT_TEXT_DEF;
extern PyMethodDef COMPACT_DISCUSSION_DEF;

// skills.cc
PyObject* make_skill_type();           // borrowed; made once per process
PyObject* make_skill_registry_type();  // borrowed; made once per process
extern PyMethodDef RENDER_SKILL_TEMPLATE_DEF;
extern PyMethodDef WRITE_SKILL_TEMPLATE_DEF;

}  // namespace corvane::py

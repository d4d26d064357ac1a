// The merged patch of a game folder: the field-by-field merge of its mod files (patches left out),
// as `veshdlc merge` writes it and as check and plan compare the folder's patch with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "format/field_value.hpp"
#include "parts/field_merge.hpp"
#include "parts/problem.hpp"

namespace veshdlc::cli {

struct folder_merge {
  std::vector<std::string> patches;    // the patch files in the folder, in listing order
  std::vector<std::string> mod_files;  // the mod files merged, in loading order (a field_change's mod)
  std::string name;                    // the patch's name
  field_merge_result merged;
  std::string text;             // the patch's bytes
  std::optional<problem> stop;  // the problem that would stop a run without patches; the rest is then unset
};

// The merge of the folder's mod files, patches left out, from a preview of the run without them:
// each table the run writes is merged as it reads it.
folder_merge merge_folder(command_env& env);

// The folder's patch against the merge: a warning for each patch file that differs from what
// `veshdlc merge` would write now, and the merge when the folder holds just that patch. Nothing
// when the folder has no patch, or when a run without patches would stop.
struct patch_state {
  std::vector<problem> warnings;
  std::optional<folder_merge> current;

  // The mod file each field of the patch's row of key `key` in `section` comes from, {field: mod};
  // nothing when the patch is not up to date or has no such row.
  std::optional<field_value> origins(const std::string& section, const field_value& key) const;
};
patch_state folder_patch_state(command_env& env);

}  // namespace veshdlc::cli

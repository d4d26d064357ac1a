#include "merged_patch.hpp"

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "parts/mod_files.hpp"
#include "run/run_preview.hpp"

namespace veshdlc::cli {

folder_merge merge_folder(command_env& env) {
  folder_merge result;
  for (std::string& name : list_mod_files(env.folder())) {
    if (is_patch_name(name)) result.patches.push_back(std::move(name));
  }
  field_merge merge;
  const run_preview preview = preview_run(
      env.folder(), env.catalogue(), env.scan(),
      [&](const table_preview& t, const run_preview& so_far) {
        if (t.rebuilt) merge.add_table(t.table, *t.read, so_far.mod_rows);
      },
      [](const std::string& name) { return is_patch_name(name); });
  if (preview.stop) {
    result.stop = preview.stop;
    return result;
  }
  result.mod_files = preview.mod_files;
  result.name = patch_name(preview.mod_files);
  result.merged = merge.finish();
  result.text = patch_text(result.merged);
  return result;
}

std::optional<field_value> patch_state::origins(const std::string& section, const field_value& key) const {
  if (!current) return std::nullopt;
  for (const patch_section& s : current->merged.sections) {
    if (s.name != section) continue;
    for (const patch_row& r : s.rows) {
      if (!(r.key == key)) continue;
      std::vector<object_member> from;
      for (std::size_t k = 0; k < r.origins.size(); ++k) {
        if (r.origins[k] != kFromGame) from.push_back({s.schema->keys[k], current->mod_files[r.origins[k]]});
      }
      return field_value(json_object(std::move(from)));
    }
  }
  return std::nullopt;
}

patch_state folder_patch_state(command_env& env) {
  patch_state state;
  bool any = false;
  for (const std::string& name : list_mod_files(env.folder())) any = any || is_patch_name(name);
  if (!any) return state;
  folder_merge merge = merge_folder(env);
  if (merge.stop) return state;
  bool current = true;
  for (const std::string& patch : merge.patches) {
    bool same = false;
    if (patch == merge.name) {
      try {
        same = file_holds(env.folder() / path_from_utf8(patch), merge.text);
      } catch (const io_error&) {
        same = false;  // a run meets the file, and says what is wrong with it
      }
    }
    current = current && same;
    if (same) continue;
    problem p;
    p.file = patch;
    p.detail = "out of date; run \"veshdlc merge\" again";
    state.warnings.push_back(std::move(p));
  }
  if (current) state.current = std::move(merge);
  return state;
}

}  // namespace veshdlc::cli

/*
 * Merges a folder's mod files through a run that skips the patches, then checks the patch files
 * present against the result. merge_folder hands vesh_tables an observer that passes each built
 * table to field_merge. folder_patch_state calls it only when the folder holds a patch, and keeps
 * the merge only if each patch file has its name and its bytes. patch_state::origins answers from
 * that kept merge.
 */
#include "merged_patch.hpp"

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "parts/mod_files.hpp"
#include "run/vesh_tables.hpp"

namespace veshdlc::cli {

namespace {

// Follows a run without patches, merging each table the run builds as it reads it.
class merger : public run_observer {
 public:
  explicit merger(field_merge& merge) : merge_(merge) {}

  void problem_met(const problem& p) override {
    // The first error stays; later ones do not replace it. merge_folder takes a set stop to mean
    // there is no merge to finish.
    if (p.level == severity::error && !stop) stop = p;
  }
  void mods_loaded(const std::vector<std::string>& files, const mod_row_map& rows) override {
    mod_files = files;
    rows_ = &rows;
  }
  void table_planned(const table_event& t) override {
    // rows_ is dereferenced unchecked, so mods_loaded has to come before the first built table.
    if (t.built) merge_.add_table(t.table, *t.read, *rows_);
  }

  std::vector<std::string> mod_files;
  std::optional<problem> stop;

 private:
  field_merge& merge_;
  const mod_row_map* rows_ = nullptr;
};

}  // namespace

folder_merge merge_folder(command_env& env) {
  folder_merge result;
  for (std::string& name : list_mod_files(env.folder())) {
    if (is_patch_name(name)) result.patches.push_back(std::move(name));
  }
  field_merge merge;
  merger merging(merge);
  vesh_tables run(
      env.folder(), env.catalogue(), env.scan(), merging,
      {run_policy::stop_at_first, false, [](const std::string& name) { return is_patch_name(name); }});
  run.run();
  // Returns before the merge is finished, with only patches and stop filled in.
  if (merging.stop) {
    result.stop = merging.stop;
    return result;
  }
  result.mod_files = merging.mod_files;
  result.name = patch_name(merging.mod_files);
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
        // origins runs parallel to the schema's keys, and an entry other than kFromGame is an
        // index into mod_files. Origins {kFromGame, 1} give one member: keys[1] with mod_files[1].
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
    // One differing file withholds the merge: beside a matching patch, a second patch gets a
    // warning and state.current stays unset.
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

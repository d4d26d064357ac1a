#include "parts/schema_inference.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/concurrency.hpp"
#include "base/utf8.hpp"
#include "format/layout.hpp"
#include "format/table_format.hpp"

namespace veshdlc {

namespace {

// Rows each file gives the choice among fields; every row is checked afterwards.
constexpr std::uint64_t kSampleRows = 256;
// The zero bytes that may stand between an array's offset and its count.
constexpr std::uint32_t kMostPadBeforeCount = 3;
constexpr std::uint32_t kWidths[] = {1, 2, 4, 8};
// Rows longer than this are no game's: such a section (it may even hold no row) is not drafted.
constexpr std::uint32_t kLongestDraftedRow = 1 << 20;
// A section whose rows fit more readings than this is drafted as numbers.
constexpr std::size_t kMostCandidates = 1024;

struct span {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // one past the last byte
};

// Most strings of tables are ASCII, which this tells faster than a UTF-8 check.
bool is_ascii(const char* text, std::uint64_t length) {
  unsigned char any = 0;
  for (std::uint64_t i = 0; i < length; ++i) any |= static_cast<unsigned char>(text[i]);
  return any < 0x80;
}

// One table: its directory and the areas nothing may point into (header, directory, rows).
struct table_areas {
  const inference_table* table = nullptr;
  std::vector<directory_entry> entries;
  std::vector<span> blocked;  // sorted by begin, disjoint, not adjacent
  std::uint64_t data_bytes = 0;
  std::uint64_t rows_end = 0;  // header, directory and every row, laid one after another

  std::string_view bytes() const { return table->bytes; }

  // The first blocked area that ends after at.
  std::vector<span>::const_iterator blocked_after(std::uint64_t at) const {
    return std::upper_bound(blocked.begin(), blocked.end(), at,
                            [](std::uint64_t a, const span& s) { return a < s.end; });
  }

  // Whether [begin, end) lies in the file and outside every blocked area.
  bool free(std::uint64_t begin, std::uint64_t end) const {
    if (end > bytes().size() || begin >= end) return false;
    const auto it = blocked_after(begin);
    return it == blocked.end() || it->begin >= end;
  }

  // The string at offset: one past its terminating zero byte, or 0 when no valid string is there.
  // checked: whether to check the UTF-8 too (false for strings already checked).
  std::uint64_t string_end(std::uint64_t offset, bool checked = true) const {
    const std::uint64_t size = bytes().size();
    if (offset >= size) return 0;
    const auto it = blocked_after(offset);
    std::uint64_t limit = size;
    if (it != blocked.end()) {
      if (it->begin <= offset) return 0;
      limit = it->begin;
    }
    const char* start = bytes().data() + offset;
    const void* zero = std::memchr(start, 0, limit - offset);
    if (zero == nullptr) return 0;
    const auto length = static_cast<std::uint64_t>(static_cast<const char*>(zero) - start);
    if (checked && !is_ascii(start, length) && !is_valid_utf8(std::string_view(start, length))) return 0;
    return offset + length + 1;
  }
};

std::uint64_t read_word(const char* at, std::uint32_t width) {
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < width; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return v;
}

// Where one (section, entry length) occurs: a table and the place of its rows there.
struct occurrence {
  std::size_t table = 0;
  std::uint64_t start = 0;
  std::uint64_t rows = 0;
};

struct section_pair {
  std::string section;
  std::uint32_t entry_length = 0;
  bool wanted = false;
  std::vector<occurrence> places;
};

// The rows a choice looks at: every row of a small section; of a large one, runs of rows that
// follow each other, whose strings and arrays lie side by side in tables as the game writes them,
// so that a field read too long cuts into the next row's.
std::vector<std::uint64_t> sample_rows(std::uint64_t rows) {
  std::vector<std::uint64_t> picked;
  if (rows <= kSampleRows) {
    for (std::uint64_t i = 0; i < rows; ++i) picked.push_back(i);
    return picked;
  }
  constexpr std::uint64_t kRuns = 4;
  constexpr std::uint64_t kRun = kSampleRows / kRuns;
  for (std::uint64_t r = 0; r < kRuns; ++r) {
    const std::uint64_t first = r * (rows - kRun) / (kRuns - 1);
    for (std::uint64_t i = first; i < first + kRun; ++i) picked.push_back(i);
  }
  return picked;
}

// A string or array field that fits the rows.
struct candidate {
  char kind = 't';  // 't', 'a' or 'b'
  std::uint32_t position = 0;
  std::uint32_t width = 0;
  std::uint32_t count_position = 0;
  std::uint32_t count_width = 0;
  bool width_guessed = false;
  bool set_aside = false;       // another width, where a usual field of its kind fits too
  std::uint32_t narrowest = 0;  // the narrowest offset width the rows fit

  std::uint32_t end() const { return kind == 't' ? position + width : count_position + count_width; }
  std::uint32_t element_size() const { return kind == 'a' ? 4 : 2; }
};

// An offset of 4 bytes, with a count of 1, 2 or 4 right after it, is what tables hold.
bool usual(const candidate& c) {
  return c.width == 4 && (c.kind == 't' || (c.count_position == c.position + 4 && c.count_width != 8));
}

bool overlaps(const candidate& a, const candidate& b) {
  return a.position < b.end() && b.position < a.end();
}

// Something a row points at, in one table.
struct pointed {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool is_string = false;
  bool operator<(const pointed& o) const {
    if (begin != o.begin) return begin < o.begin;
    if (end != o.end) return end > o.end;
    return is_string < o.is_string;
  }
  bool operator==(const pointed& o) const {
    return begin == o.begin && end == o.end && is_string == o.is_string;
  }
};

// The rows of one section pair, as the checks read them.
class pair_rows {
 public:
  pair_rows(const std::vector<table_areas>& tables, const section_pair& pair) : tables_(tables), pair_(pair) {
    for (const occurrence& place : pair.places) samples_.push_back(sample_rows(place.rows));
  }

  // Calls visit(table index, row bytes) for every row, or only the sampled ones; stops at the
  // first false.
  template <class Visit>
  bool each_row(bool sampled, Visit&& visit) const {
    for (std::size_t k = 0; k < pair_.places.size(); ++k) {
      const occurrence& place = pair_.places[k];
      const char* base = tables_[place.table].bytes().data() + place.start;
      if (sampled) {
        for (std::uint64_t i : samples_[k]) {
          if (!visit(place.table, base + i * pair_.entry_length)) return false;
        }
      } else {
        for (std::uint64_t i = 0; i < place.rows; ++i) {
          if (!visit(place.table, base + i * pair_.entry_length)) return false;
        }
      }
    }
    return true;
  }

 private:
  const std::vector<table_areas>& tables_;
  const section_pair& pair_;
  std::vector<std::vector<std::uint64_t>> samples_;  // per place
};

bool string_fits(const std::vector<table_areas>& tables, const pair_rows& rows, std::uint32_t position,
                 std::uint32_t width, bool sampled) {
  return rows.each_row(sampled, [&](std::size_t t, const char* row) {
    return tables[t].string_end(read_word(row + position, width)) != 0;
  });
}

// Whether the array field fits the rows; also whether some row has elements.
bool array_fits(const std::vector<table_areas>& tables, const pair_rows& rows, const candidate& c,
                bool sampled, bool& some_elements) {
  // The bytes between offset and count are pad bytes, whatever they hold: the layout skips them.
  return rows.each_row(sampled, [&](std::size_t t, const char* row) {
    const std::uint64_t count = read_word(row + c.count_position, c.count_width);
    if (count == 0) return true;
    const std::uint64_t offset = read_word(row + c.position, c.width);
    const std::uint64_t size = tables[t].bytes().size();
    if (count > size / c.element_size() || offset > size) return false;
    some_elements = true;
    return tables[t].free(offset, offset + count * c.element_size());
  });
}

// Among the widths that fit an offset or a count, the one a layout most likely gave it: 4, else
// 2, 8, 1; guessed when another one fits as well. (The upper half of an 8-byte offset is zero in
// any table below 4 GiB, and a 4-byte count's upper half in any table: nothing tells them from a
// narrower word and zero bytes after it, and 4 bytes are what tables mostly use.)
std::pair<std::uint32_t, bool> preferred_width(const std::vector<std::uint32_t>& fitting) {
  auto has = [&](std::uint32_t w) { return std::find(fitting.begin(), fitting.end(), w) != fitting.end(); };
  std::uint32_t chosen = 0;
  for (std::uint32_t w : {4u, 2u, 8u, 1u}) {
    if (has(w)) {
      chosen = w;
      break;
    }
  }
  return {chosen, fitting.size() > 1};
}

// Every string field that fits the sampled rows, added to found; once there are more than
// kMostCandidates, the search stops.
void add_strings(const std::vector<table_areas>& tables, const pair_rows& rows, std::uint32_t length,
                 std::vector<candidate>& found) {
  for (std::uint32_t p = 0; p < length; ++p) {
    std::vector<std::uint32_t> fitting;
    for (std::uint32_t w : kWidths) {
      if (p + w <= length && string_fits(tables, rows, p, w, true)) fitting.push_back(w);
    }
    if (fitting.empty()) continue;
    const auto [w, guessed] = preferred_width(fitting);
    candidate c{'t', p, w, 0, 0, guessed};
    c.narrowest = fitting.front();
    found.push_back(c);
    if (found.size() > kMostCandidates) return;
  }
}

// Counts: at each position, the widths that hold a count other than 0 in some sampled row.
std::vector<std::vector<std::uint32_t>> count_widths_of(const pair_rows& rows, std::uint32_t length) {
  std::vector<std::vector<std::uint32_t>> count_widths_at(length);
  for (std::uint32_t q = 1; q < length; ++q) {
    for (std::uint32_t w : kWidths) {
      if (q + w > length) continue;
      bool nonzero = false;
      rows.each_row(true, [&](std::size_t, const char* row) {
        nonzero = read_word(row + q, w) != 0;
        return !nonzero;
      });
      if (nonzero) count_widths_at[q].push_back(w);
    }
  }
  return count_widths_at;
}

// The array of this kind with its offset at p and its count at q that fits the sampled rows, if
// any; count_widths_at_q are the widths that hold a count other than 0 there.
std::optional<candidate> array_at(const std::vector<table_areas>& tables, const pair_rows& rows, char kind,
                                  std::uint32_t p, std::uint32_t q,
                                  const std::vector<std::uint32_t>& count_widths_at_q) {
  // Every (offset width, count width) with the count at q.
  std::vector<std::uint32_t> offset_widths;
  std::vector<std::uint32_t> count_widths;
  for (std::uint32_t wc : count_widths_at_q) {
    for (std::uint32_t wo : kWidths) {
      if (p + wo > q || q - (p + wo) > kMostPadBeforeCount) continue;
      candidate c{kind, p, wo, q, wc, false};
      bool some = false;
      if (array_fits(tables, rows, c, true, some) && some) {
        offset_widths.push_back(wo);
        count_widths.push_back(wc);
      }
    }
  }
  if (offset_widths.empty()) return std::nullopt;
  // The widths that fit: the offset's preferred one, then the count's among those with it.
  std::vector<std::uint32_t> distinct = offset_widths;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const auto [wo, offset_guessed] = preferred_width(distinct);
  std::vector<std::uint32_t> with_it;
  for (std::size_t i = 0; i < offset_widths.size(); ++i) {
    if (offset_widths[i] == wo) with_it.push_back(count_widths[i]);
  }
  const auto [wc, count_guessed] = preferred_width(with_it);
  candidate c{kind, p, wo, q, wc, offset_guessed || count_guessed};
  c.narrowest = distinct.front();
  return c;
}

// Every array field that fits the sampled rows, added to found; once there are more than
// kMostCandidates, the search stops.
void add_arrays(const std::vector<table_areas>& tables, const pair_rows& rows, std::uint32_t length,
                std::vector<candidate>& found) {
  const std::vector<std::vector<std::uint32_t>> count_widths_at = count_widths_of(rows, length);
  for (std::uint32_t p = 0; p < length; ++p) {
    const std::uint32_t last_count = std::min<std::uint32_t>(length - 1, p + 8 + kMostPadBeforeCount);
    for (std::uint32_t q = p + 1; q <= last_count; ++q) {
      for (char kind : {'a', 'b'}) {
        const std::optional<candidate> c = array_at(tables, rows, kind, p, q, count_widths_at[q]);
        if (!c) continue;
        found.push_back(*c);
        if (found.size() > kMostCandidates) return;
      }
    }
  }
}

// Every string and array field that fits the sampled rows; once there are more than
// kMostCandidates, the search stops.
std::vector<candidate> find_candidates(const std::vector<table_areas>& tables, const section_pair& pair,
                                       const pair_rows& rows) {
  std::vector<candidate> found;
  // Without rows, anything fits and nothing is a field.
  if (std::none_of(pair.places.begin(), pair.places.end(), [](const occurrence& o) { return o.rows != 0; })) {
    return found;
  }
  add_strings(tables, rows, pair.entry_length, found);
  if (found.size() > kMostCandidates) return found;
  add_arrays(tables, rows, pair.entry_length, found);
  if (found.size() > kMostCandidates) return found;

  // A string of another width is taken only where no usual string fits, an array of other widths
  // or with pad bytes before its count only where no usual array fits: bytes of a wider field
  // read in pieces often pass as well. The others are set aside.
  for (candidate& c : found) {
    c.set_aside = !usual(c) && std::any_of(found.begin(), found.end(), [&](const candidate& u) {
      return usual(u) && overlaps(u, c) && (u.kind == 't') == (c.kind == 't');
    });
  }
  return found;
}

// What a candidate points at in the sampled rows, per table.
using pointed_by_table = std::vector<std::vector<pointed>>;

pointed_by_table pointed_at(const std::vector<table_areas>& tables, const pair_rows& rows,
                            const candidate& c) {
  pointed_by_table out(tables.size());
  rows.each_row(true, [&](std::size_t t, const char* row) {
    const std::uint64_t offset = read_word(row + c.position, c.width);
    if (c.kind == 't') {
      const std::uint64_t end = tables[t].string_end(offset);
      if (end != 0) out[t].push_back({offset, end, true});
    } else {
      const std::uint64_t count = read_word(row + c.count_position, c.count_width);
      if (count != 0) out[t].push_back({offset, offset + count * c.element_size(), false});
    }
    return true;
  });
  for (auto& list : out) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

// How well a set of pointed-at things explains a table: the bytes they cover, and the bytes where
// two of them cut into each other (strings may end together; nothing else may overlap unless the
// same).
struct explanation {
  std::uint64_t covered = 0;
  std::uint64_t clashing = 0;
};

// REQUIRES: all is sorted, without repeats.
explanation explain_sorted(const std::vector<pointed>& all) {
  explanation e;
  std::uint64_t reach = 0;  // the end of what was covered so far
  const pointed* widest = nullptr;
  for (const pointed& p : all) {
    if (widest != nullptr && p.begin < widest->end) {
      const bool nested_string = p.is_string && widest->is_string && p.end == widest->end;
      if (!nested_string) e.clashing += std::min(p.end, widest->end) - p.begin;
    }
    if (p.end > reach) {
      e.covered += p.end - std::max(p.begin, reach);
      reach = p.end;
    }
    if (widest == nullptr || p.end > widest->end) widest = &p;
  }
  return e;
}

// Adds a sorted list to a sorted list, keeping it sorted and without repeats.
void merge_sorted(std::vector<pointed>& all, const std::vector<pointed>& more) {
  const auto middle = static_cast<std::ptrdiff_t>(all.size());
  all.insert(all.end(), more.begin(), more.end());
  std::inplace_merge(all.begin(), all.begin() + middle, all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
}

explanation explain(std::vector<pointed>& all) {
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return explain_sorted(all);
}

// What the other sections' drafts point at in one table, for a section's choice to fit among.
struct context_table {
  std::vector<pointed> objects;     // sorted, unique
  std::vector<std::size_t> widest;  // for each object, the one up to it that reaches furthest
  std::vector<span> covered;        // their bytes, as disjoint spans in order

  void set(std::vector<pointed> all) {
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    set_sorted(std::move(all));
  }

  // REQUIRES: all is sorted, without repeats.
  void set_sorted(std::vector<pointed> all) {
    objects = std::move(all);
    widest.resize(objects.size());
    covered.clear();
    for (std::size_t i = 0; i < objects.size(); ++i) {
      widest[i] = (i == 0 || objects[i].end > objects[widest[i - 1]].end) ? i : widest[i - 1];
      const pointed& o = objects[i];
      if (!covered.empty() && o.begin <= covered.back().end) {
        covered.back().end = std::max(covered.back().end, o.end);
      } else {
        covered.push_back({o.begin, o.end});
      }
    }
  }

  // Bytes of [begin, end) that no object covers.
  std::uint64_t uncovered(std::uint64_t begin, std::uint64_t end) const {
    std::uint64_t bytes = end - begin;
    auto it = std::upper_bound(covered.begin(), covered.end(), begin,
                               [](std::uint64_t a, const span& s) { return a < s.end; });
    for (; it != covered.end() && it->begin < end; ++it)
      bytes -= std::min(end, it->end) - std::max(begin, it->begin);
    return bytes;
  }

  // Bytes where x cuts into an object.
  std::uint64_t clashing(const pointed& x) const {
    auto fits = [&x](const pointed& y) { return y == x || (x.is_string && y.is_string && x.end == y.end); };
    std::uint64_t bytes = 0;
    auto it = std::upper_bound(objects.begin(), objects.end(), x.begin,
                               [](std::uint64_t a, const pointed& o) { return a < o.begin; });
    if (it != objects.begin()) {
      // The object that starts at or before x and reaches furthest.
      const pointed& y = objects[widest[static_cast<std::size_t>(it - objects.begin()) - 1]];
      if (y.end > x.begin && !fits(y)) bytes += std::min(x.end, y.end) - x.begin;
    }
    for (; it != objects.end() && it->begin < x.end; ++it) {
      if (!fits(*it)) bytes += std::min(x.end, it->end) - it->begin;
    }
    return bytes;
  }
};

// How well the pointed-at things of one table (sorted, without repeats) explain it among others':
// the bytes they cover that the others do not, less twice the bytes where they cut into each other
// or into the others.
std::int64_t weigh(const std::vector<pointed>& list, const context_table& others) {
  std::int64_t clashing = static_cast<std::int64_t>(explain_sorted(list).clashing);
  std::int64_t covered = 0;
  std::uint64_t reach = 0;
  for (const pointed& p : list) {
    clashing += static_cast<std::int64_t>(others.clashing(p));
    if (p.end > reach) {
      covered += static_cast<std::int64_t>(others.uncovered(std::max(p.begin, reach), p.end));
      reach = p.end;
    }
  }
  return covered - 2 * clashing;
}

std::int64_t score(const std::vector<std::size_t>& chosen, const std::vector<pointed_by_table>& pointed_by,
                   const std::vector<context_table>& context) {
  std::int64_t total = 0;
  std::vector<pointed> all;
  for (std::size_t t = 0; t < context.size(); ++t) {
    all.clear();
    for (std::size_t c : chosen) merge_sorted(all, pointed_by[c][t]);
    total += weigh(all, context[t]);
  }
  return total;
}

// What a candidate adds to a choice whose objects, with the context's, are in `with`, when it
// overlaps none of the chosen fields. The same as the difference of the two scores but for how
// clashes between three or more objects add up.
std::int64_t added_score(const pointed_by_table& objects, const std::vector<context_table>& with) {
  std::int64_t total = 0;
  for (std::size_t t = 0; t < with.size(); ++t) total += weigh(objects[t], with[t]);
  return total;
}

// The context with the chosen candidates' objects added.
std::vector<context_table> with_chosen(const std::vector<context_table>& context,
                                       const std::vector<std::size_t>& chosen,
                                       const std::vector<pointed_by_table>& pointed_by) {
  std::vector<context_table> with(context.size());
  std::vector<pointed> all;
  for (std::size_t t = 0; t < context.size(); ++t) {
    all = context[t].objects;
    for (std::size_t c : chosen) merge_sorted(all, pointed_by[c][t]);
    with[t].set_sorted(std::move(all));
    all.clear();
  }
  return with;
}

// The set of candidates, no two sharing a byte of the row, that explains the sampled rows best:
// moves that add a candidate (dropping those it overlaps) while they improve the score.
std::vector<std::size_t> choose(const std::vector<candidate>& candidates, const std::vector<bool>& usable,
                                const std::vector<pointed_by_table>& pointed_by,
                                const std::vector<context_table>& context) {
  auto full = [&](const std::vector<std::size_t>& trial) { return score(trial, pointed_by, context); };
  // From a start, the moves that improve the score most, one after another. A candidate that
  // overlaps no chosen field is weighed by what it adds; one that replaces chosen fields by the
  // score of the choice it makes.
  auto climb = [&](std::vector<std::size_t> chosen, bool strings_only) {
    std::int64_t best = full(chosen);
    std::vector<context_table> with = with_chosen(context, chosen, pointed_by);
    for (std::size_t round = 0; round < 4 * candidates.size() + 4; ++round) {
      std::int64_t round_best = best;
      std::vector<std::size_t> round_choice;
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (!usable[c] || std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
        if (strings_only && candidates[c].kind != 't') continue;
        std::vector<std::size_t> trial;
        for (std::size_t k : chosen) {
          if (!overlaps(candidates[k], candidates[c])) trial.push_back(k);
        }
        const bool replaces = trial.size() != chosen.size();
        trial.push_back(c);
        const std::int64_t s = replaces ? full(trial) : best + added_score(pointed_by[c], with);
        if (s > round_best) {
          round_best = s;
          round_choice = std::move(trial);
        }
      }
      if (round_choice.empty()) break;
      chosen = std::move(round_choice);
      best = full(chosen);
      with = with_chosen(context, chosen, pointed_by);
    }
    return std::make_pair(best, chosen);
  };
  // A field read too long can take the first step and block the right ones, which explain more
  // together: so the climb starts from nothing and from each of the candidates that explain most
  // alone.
  constexpr std::size_t kStarts = 8;
  std::vector<std::pair<std::int64_t, std::size_t>> alone;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (usable[c]) alone.emplace_back(full({c}), c);
  }
  std::sort(alone.begin(), alone.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (alone.size() > kStarts) alone.resize(kStarts);
  // Strings end where they end: a climb among them alone, then on among all, rarely goes astray
  // where a field read as an array too long would lead the others.
  auto [best, chosen] = climb(climb({}, true).second, false);
  for (const auto& [ignored, c] : alone) {
    auto [s, from_c] = climb({c}, false);
    if (s > best) {
      best = s;
      chosen = std::move(from_c);
    }
  }
  // Strings that add no bytes (they point only where other fields point) and clash with nothing.
  const std::vector<context_table> with = with_chosen(context, chosen, pointed_by);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (!usable[c] || candidates[c].kind != 't') continue;
    if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
    if (std::any_of(chosen.begin(), chosen.end(),
                    [&](std::size_t k) { return overlaps(candidates[k], candidates[c]); }))
      continue;
    if (added_score(pointed_by[c], with) == 0) chosen.push_back(c);
  }
  std::sort(chosen.begin(), chosen.end(),
            [&](std::size_t a, std::size_t b) { return candidates[a].position < candidates[b].position; });
  return chosen;
}

std::string number_name(std::uint32_t width, std::uint32_t position, bool is_signed = false) {
  std::string name = is_signed ? "i" : "u";
  name += std::to_string(width * 8);
  name += '_';
  name += std::to_string(position);
  return name;
}

// Numbers for the bytes [begin, end) of a row: each as wide as its distance from origin allows.
void add_numbers(std::vector<draft_field>& fields, std::uint32_t begin, std::uint32_t end,
                 std::uint32_t origin = 0) {
  std::uint32_t at = begin;
  while (at < end) {
    std::uint32_t w = 8;
    while (w > 1 && ((at - origin) % w != 0 || at + w > end)) w /= 2;
    draft_field f;
    f.kind = 'n';
    f.position = at;
    f.width = w;
    f.name = number_name(w, at);
    fields.push_back(std::move(f));
    at += w;
  }
}

// A number is taken as signed when some value has its top bit set and every value, read as signed,
// lies near 0 (within an eighth of the range either way): -1, -20 and 35 rather than 65535,
// 65516 and 35. Such a field is named i16_4 instead of u16_4.
void guess_signedness(draft_field& f, const pair_rows& rows) {
  if (f.width > 8) return;
  const std::uint32_t bits = 8 * f.width;
  const std::int64_t near = std::int64_t{1} << (bits - 3);
  bool negative = false;
  const bool all_near = rows.each_row(true, [&](std::size_t, const char* row) {
    std::uint64_t v = read_word(row + f.position, f.width);
    if (bits < 64 && (v >> (bits - 1)) != 0) v |= ~std::uint64_t{0} << bits;  // sign-extended
    const auto value = static_cast<std::int64_t>(v);
    negative = negative || value < 0;
    return value >= -near && value < near;
  });
  if (!(negative && all_near)) return;
  f.signed_guessed = true;
  f.name = number_name(f.width, f.position, true);
}

// Numbers for the bytes [begin, end) of a row as their values in the sampled rows suggest. A
// little-endian number keeps its small values in its low bytes: where a byte that is 0 in every
// row is followed by one that is not, a number probably begins. Each such stretch becomes numbers
// as wide as their place in it allows; a stretch that is 0 in every row, as wide as their place in
// the row allows. Only a lone byte between other fields is forced to be what it is; every other
// number's width is marked as guessed, since nothing in the bytes tells one 32-bit number from two
// 16-bit ones.
void add_numbers_from_values(std::vector<draft_field>& fields, std::uint32_t begin, std::uint32_t end,
                             const pair_rows& rows) {
  std::vector<bool> used(end - begin, false);
  rows.each_row(true, [&](std::size_t, const char* row) {
    for (std::uint32_t i = begin; i < end; ++i) used[i - begin] = used[i - begin] || row[i] != 0;
    return true;
  });
  const std::size_t first = fields.size();
  std::uint32_t from = begin;
  while (from < end) {
    std::uint32_t to = from + 1;
    while (to < end && !(used[to - begin] && !used[to - 1 - begin])) ++to;
    const bool any = std::find(used.begin() + (from - begin), used.begin() + (to - begin), true) !=
                     used.begin() + (to - begin);
    add_numbers(fields, from, to, any ? from : 0);
    from = to;
  }
  for (std::size_t i = first; i < fields.size(); ++i) {
    fields[i].width_guessed = end - begin > 1;
    guess_signedness(fields[i], rows);
  }
}

// Numbers from the values for every run of number fields the choice left.
void settle_numbers(std::vector<draft_field>& fields, const pair_rows& rows) {
  std::vector<draft_field> out;
  for (std::size_t i = 0; i < fields.size();) {
    if (fields[i].kind != 'n') {
      out.push_back(std::move(fields[i++]));
      continue;
    }
    const std::uint32_t begin = fields[i].position;
    while (i < fields.size() && fields[i].kind == 'n') ++i;
    add_numbers_from_values(out, begin, fields[i - 1].position + fields[i - 1].width, rows);
  }
  fields = std::move(out);
}

std::string layout_of(const std::vector<draft_field>& fields) {
  std::string text = "<";
  for (const draft_field& f : fields) {
    const char code = unsigned_code(f.width);
    text += f.signed_guessed ? static_cast<char>(code - 'A' + 'a') : code;
    if (f.kind == 'a' || f.kind == 'b') {
      const std::uint32_t pad = f.count_position - (f.position + f.width);
      if (pad == 1) text += 'x';
      if (pad > 1) text += std::to_string(pad) + "x";
      text += unsigned_code(f.count_width);
    }
  }
  return text;
}

// Each number and string field's values in every row of the pair, one column per field, a table's
// rows after another's; a string's value is a hash of its text. Also where each table's rows begin.
struct key_columns {
  std::vector<std::size_t> fields;  // indices into the draft's fields
  std::vector<std::vector<std::uint64_t>> values;
  std::vector<std::size_t> table_starts;
};

key_columns key_columns_of(const std::vector<table_areas>& tables, const section_pair& pair,
                           const std::vector<draft_field>& fields) {
  key_columns k;
  for (char kind : {'n', 't'}) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].kind == kind) k.fields.push_back(i);
    }
  }
  k.values.resize(k.fields.size());
  for (const occurrence& place : pair.places) {
    k.table_starts.push_back(k.values.empty() ? 0 : k.values.front().size());
    const table_areas& table = tables[place.table];
    const char* base = table.bytes().data() + place.start;
    for (std::size_t c = 0; c < k.fields.size(); ++c) {
      const draft_field& f = fields[k.fields[c]];
      for (std::uint64_t i = 0; i < place.rows; ++i) {
        const std::uint64_t v = read_word(base + i * pair.entry_length + f.position, f.width);
        if (f.kind == 'n') {
          k.values[c].push_back(v);
          continue;
        }
        const std::uint64_t end = table.string_end(v, false);
        k.values[c].push_back(std::hash<std::string_view>()(
            end == 0 ? std::string_view() : table.bytes().substr(v, end - 1 - v)));
      }
    }
  }
  k.table_starts.push_back(k.values.empty() ? 0 : k.values.front().size());
  return k;
}

// Whether the columns a and b (a == b: one column) together differ in every row of each table.
// A string hash that two texts share makes rows look equal: a key is then not offered.
bool distinct_in_each_table(const key_columns& k, std::size_t a, std::size_t b) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
  for (std::size_t t = 0; t + 1 < k.table_starts.size(); ++t) {
    rows.clear();
    for (std::size_t r = k.table_starts[t]; r < k.table_starts[t + 1]; ++r)
      rows.emplace_back(k.values[a][r], a == b ? 0 : k.values[b][r]);
    // Keys often run upwards already.
    if (std::adjacent_find(rows.begin(), rows.end(), std::greater_equal<>()) == rows.end()) continue;
    std::sort(rows.begin(), rows.end());
    if (std::adjacent_find(rows.begin(), rows.end()) != rows.end()) return false;
  }
  return true;
}

// The first number field whose values differ in every row of each table, else the first such
// string field; for sections of at most one row, the first number field. Where no field alone
// does, the first pair of them that does together (among the first kPairFields) goes to key_pair.
void guess_primary_key(const std::vector<table_areas>& tables, const section_pair& pair,
                       section_draft& draft) {
  constexpr std::size_t kPairFields = 24;
  const key_columns k = key_columns_of(tables, pair, draft.fields);
  for (std::size_t c = 0; c < k.fields.size(); ++c) {
    if (distinct_in_each_table(k, c, c)) {
      draft.primary_key = draft.fields[k.fields[c]].name;
      return;
    }
  }
  const std::size_t n = std::min(k.fields.size(), kPairFields);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      if (!distinct_in_each_table(k, a, b)) continue;
      draft.key_pair = {draft.fields[k.fields[a]].name, draft.fields[k.fields[b]].name};
      return;
    }
  }
}

// One mark per byte of a table.
class byte_marks {
 public:
  explicit byte_marks(std::uint64_t size) : size_(size), words_((size + 63) / 64, 0) {}

  void mark(std::uint64_t begin, std::uint64_t end) {
    end = std::min(end, size_);
    while (begin < end) {
      const std::uint64_t bit = begin % 64;
      const std::uint64_t n = std::min<std::uint64_t>(64 - bit, end - begin);
      const std::uint64_t bits = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << bit;
      words_[begin / 64] |= bits;
      begin += n;
    }
  }

  // The first byte in [from, limit) whose mark is want, or limit.
  std::uint64_t next(std::uint64_t from, std::uint64_t limit, bool want) const {
    while (from < limit) {
      std::uint64_t word = words_[from / 64];
      if (!want) word = ~word;
      word >>= from % 64;
      if (word != 0) return std::min(limit, from + static_cast<std::uint64_t>(std::countr_zero(word)));
      from += 64 - from % 64;
    }
    return limit;
  }

 private:
  std::uint64_t size_;
  std::vector<std::uint64_t> words_;
};

// Marks what the pair's fields point at, over every row, in each table's map of explained bytes.
// Returns how many bytes a rebuilt table stores for them at most: each string and array once per
// row, arrays with up to 3 zero bytes before them.
std::uint64_t mark_pointed(const std::vector<table_areas>& tables, std::size_t table,
                           const section_pair& pair, const std::vector<draft_field>& fields,
                           byte_marks& explained) {
  std::uint64_t stored = 0;
  section_pair here = pair;
  here.places.clear();
  for (const occurrence& place : pair.places) {
    if (place.table == table) here.places.push_back(place);
  }
  const pair_rows rows(tables, here);
  for (const draft_field& f : fields) {
    if (f.kind == 'n') continue;
    const std::uint32_t element = f.kind == 'a' ? 4 : 2;
    rows.each_row(false, [&](std::size_t t, const char* row) {
      const std::uint64_t offset = read_word(row + f.position, f.width);
      std::uint64_t end = 0;
      if (f.kind == 't') {
        end = tables[t].string_end(offset, false);
      } else {
        const std::uint64_t count = read_word(row + f.count_position, f.count_width);
        if (count != 0) end = offset + count * element;
      }
      if (end > offset) {
        explained.mark(offset, end);
        stored += end - offset + (f.kind == 't' ? 0 : 3);
      }
      return true;
    });
  }
  return stored;
}

// A table's data area: the bytes some draft explains, the zero bytes that align an array, and the
// clashes between what different pairs point at in the sampled rows.
struct table_evidence {
  std::uint64_t explained = 0;
  std::uint64_t alignment = 0;
  std::uint64_t clashing = 0;
  std::uint64_t rebuilt_size = 0;  // at most, when the drafts rebuild the table
};

table_evidence evidence_of(const std::vector<table_areas>& tables, std::size_t t,
                           const std::vector<section_pair>& pairs, const std::vector<section_draft>& drafts,
                           const std::vector<std::vector<std::vector<std::vector<pointed>>>>& sampled) {
  const table_areas& table = tables[t];
  const std::string_view bytes = table.bytes();
  byte_marks explained(bytes.size());
  std::uint64_t stored = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (std::any_of(pairs[i].places.begin(), pairs[i].places.end(),
                    [t](const occurrence& o) { return o.table == t; })) {
      stored += mark_pointed(tables, t, pairs[i], drafts[i].fields, explained);
    }
  }
  table_evidence evidence;
  evidence.rebuilt_size = table.rows_end + stored;
  // The data area's spans: what lies between the blocked areas.
  std::uint64_t from = 0;
  for (std::size_t k = 0; k <= table.blocked.size(); ++k) {
    const std::uint64_t to = k < table.blocked.size() ? table.blocked[k].begin : bytes.size();
    std::uint64_t b = std::min(from, to);
    while (b < to) {
      const std::uint64_t gap = explained.next(b, to, false);
      evidence.explained += gap - b;
      if (gap == to) break;
      const std::uint64_t e = explained.next(gap, to, true);
      // A run of unexplained bytes: alignment when it is at most 3 zero bytes.
      if (e - gap <= 3 &&
          std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(gap),
                      bytes.begin() + static_cast<std::ptrdiff_t>(e), [](char c) { return c == 0; })) {
        evidence.alignment += e - gap;
      }
      b = e;
    }
    if (k < table.blocked.size()) from = table.blocked[k].end;
  }
  std::vector<pointed> all;
  for (const auto& per_pair : sampled) {
    for (const auto& by_field : per_pair) all.insert(all.end(), by_field[t].begin(), by_field[t].end());
  }
  evidence.clashing = explain(all).clashing;
  return evidence;
}

table_areas areas_of(const inference_table& table, std::vector<problem>& problems) {
  table_areas areas;
  areas.table = &table;
  auto complain = [&](std::string section, std::string what) {
    problem p = make_problem(problem_kind::bad_table, table.name, std::move(what));
    p.section = std::move(section);
    problems.push_back(std::move(p));
  };
  directory_read directory;
  try {
    directory = read_directory(table.bytes);
  } catch (const table_format_error& e) {
    complain("", e.what());
    return areas;
  }
  if (directory.status == directory_status::not_a_table) {
    complain("", "not a table file (it does not begin with #TBL)");
    return areas;
  }
  if (directory.status == directory_status::truncated) {
    complain("", "the file ends inside its section directory");
    return areas;
  }
  const std::uint64_t size = table.bytes.size();
  std::vector<span> blocked{{0, directory_end(table.bytes)}};
  for (const directory_entry& entry : directory.entries) {
    const std::uint64_t length = std::uint64_t{entry.entry_length} * entry.num_entries;
    if (entry.start_offset > size || length > size - entry.start_offset) {
      complain(entry.name, "its rows run past the end of the file; the section is left out");
      continue;
    }
    if (length != 0) blocked.push_back({entry.start_offset, entry.start_offset + length});
    if (entry.entry_length > kLongestDraftedRow) {
      complain(entry.name, "rows of " + std::to_string(entry.entry_length) +
                               " bytes are too long to draft; the section is left out");
      continue;
    }
    areas.entries.push_back(entry);
  }
  std::sort(blocked.begin(), blocked.end(), [](const span& a, const span& b) { return a.begin < b.begin; });
  for (const span& s : blocked) {
    if (!areas.blocked.empty() && s.begin <= areas.blocked.back().end) {
      areas.blocked.back().end = std::max(areas.blocked.back().end, s.end);
    } else {
      areas.blocked.push_back(s);
    }
  }
  std::uint64_t blocked_bytes = 0;
  for (const span& s : areas.blocked) blocked_bytes += std::min(s.end, size) - std::min(s.begin, size);
  areas.data_bytes = size - blocked_bytes;
  areas.rows_end = directory_end(table.bytes);
  for (const directory_entry& entry : areas.entries)
    areas.rows_end += std::uint64_t{entry.entry_length} * entry.num_entries;
  return areas;
}

// The draft of one pair: its fields chosen among the candidates, checked against every row.
std::string field_name(const candidate& c) {
  return (c.kind == 't' ? "text_" : "array_") + std::to_string(c.position);
}

// Why the chosen fields may be wrong: an offset of a width tables seldom use; a string field that
// points only where other fields point, as a number that happens to do so would; bytes left to
// numbers that read as a string or an array field as well.
std::vector<std::string> doubts_about(const std::vector<candidate>& candidates,
                                      const std::vector<std::size_t>& chosen,
                                      const std::vector<pointed_by_table>& pointed_by,
                                      const std::vector<context_table>& context) {
  std::vector<std::string> doubts;
  for (std::size_t c : chosen) {
    const candidate& k = candidates[c];
    if (k.width != 4) {
      doubts.push_back(field_name(k) + ": an offset of " + std::to_string(k.width) +
                       (k.width == 1 ? " byte" : " bytes") + " is seldom right");
    }
    if (k.kind != 't') continue;
    std::vector<std::size_t> others;
    for (std::size_t o : chosen) {
      if (o != c) others.push_back(o);
    }
    if (added_score(pointed_by[c], with_chosen(context, others, pointed_by)) <= 0) {
      doubts.push_back(field_name(k) + " points only at strings other fields point at: it may be a number");
    }
  }
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const candidate& k = candidates[c];
    if (k.width != 4 || std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
    if (std::any_of(chosen.begin(), chosen.end(), [&](std::size_t o) { return overlaps(candidates[o], k); }))
      continue;
    doubts.push_back("bytes " + std::to_string(k.position) + " to " + std::to_string(k.end() - 1) +
                     " read as a " + (k.kind == 't' ? "string" : "array") + " field as well");
  }
  return doubts;
}

// What a pair's rows allow: the string and array fields that fit the sampled rows, what each
// points at there, and which of them a draft may take.
struct pair_readings {
  std::vector<candidate> candidates;
  std::vector<pointed_by_table> pointed_by;
  std::vector<bool> usable;
  bool too_many = false;  // more than kMostCandidates fit: the draft takes none
};

pair_readings readings_of(const std::vector<table_areas>& tables, const section_pair& pair) {
  pair_readings r;
  const pair_rows rows(tables, pair);
  r.candidates = find_candidates(tables, pair, rows);
  // Rows that fit this many readings are not tables as games write them; choosing among the
  // readings would take long for nothing.
  if (r.candidates.size() > kMostCandidates) {
    r.too_many = true;
    r.candidates.clear();
  }
  const std::vector<candidate>& candidates = r.candidates;
  std::vector<pointed_by_table>& pointed_by = r.pointed_by;
  pointed_by.reserve(candidates.size());
  for (const candidate& c : candidates) pointed_by.push_back(pointed_at(tables, rows, c));
  // A section with more rows than the sample: its string fields' sampled strings cover only part
  // of what they point at over all rows, so a number that points into the others' strings would
  // seem to explain bytes. There a string field must point where a string starts (right after a
  // zero byte, or where the data begins) in at least half of the sampled rows.
  const bool sampled_only = std::any_of(pair.places.begin(), pair.places.end(),
                                        [](const occurrence& o) { return o.rows > kSampleRows; });
  // A string starts after a zero byte, or where an array some candidate points at ends.
  std::vector<bool> at_string_starts(candidates.size(), true);
  std::vector<std::vector<std::uint64_t>> array_ends(sampled_only ? tables.size() : 0);
  for (std::size_t c = 0; c < candidates.size() && sampled_only; ++c) {
    if (candidates[c].kind == 't') continue;
    for (std::size_t t = 0; t < tables.size(); ++t) {
      for (const pointed& p : pointed_by[c][t]) array_ends[t].push_back(p.end);
    }
  }
  for (std::vector<std::uint64_t>& ends : array_ends) std::sort(ends.begin(), ends.end());
  for (std::size_t c = 0; c < candidates.size() && sampled_only; ++c) {
    if (candidates[c].kind != 't') continue;
    std::uint64_t starts = 0;
    std::uint64_t all = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
      for (const pointed& p : pointed_by[c][t]) {
        ++all;
        if (p.begin == 0 || tables[t].bytes()[p.begin - 1] == 0 || !tables[t].free(p.begin - 1, p.begin) ||
            std::binary_search(array_ends[t].begin(), array_ends[t].end(), p.begin)) {
          ++starts;
        }
      }
    }
    at_string_starts[c] = 2 * starts >= all;
  }
  r.usable = at_string_starts;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (candidates[c].set_aside) r.usable[c] = false;
  }
  return r;
}

// A first draft (first) looks at the sampled rows only, and its fields are all it gives; the last
// checks every row, and drops from readings the fields that do not fit them all.
section_draft draft_pair(const std::vector<table_areas>& tables, const section_pair& pair,
                         pair_readings& readings, const std::vector<context_table>& context, bool first,
                         std::vector<pointed_by_table>& sampled_pointing) {
  section_draft draft;
  draft.section = pair.section;
  draft.entry_length = pair.entry_length;
  for (const occurrence& place : pair.places) draft.rows += place.rows;
  if (readings.too_many) {
    draft.notes.push_back("more than " + std::to_string(kMostCandidates) +
                          " ways to read strings and arrays fit the rows: drafted as numbers only");
  }
  const pair_rows rows(tables, pair);
  const std::vector<candidate>& candidates = readings.candidates;
  const std::vector<pointed_by_table>& pointed_by = readings.pointed_by;
  std::vector<bool>& usable = readings.usable;
  std::vector<std::size_t> chosen;
  for (;;) {
    chosen = choose(candidates, usable, pointed_by, context);
    if (first) break;
    // A field that fits the sampled rows but not every row is dropped, and the choice made again.
    bool all_fit = true;
    for (std::size_t c : chosen) {
      const candidate& k = candidates[c];
      bool some = false;
      const bool fits = k.kind == 't' ? string_fits(tables, rows, k.position, k.width, false)
                                      : array_fits(tables, rows, k, false, some);
      if (!fits) {
        usable[c] = false;
        all_fit = false;
      }
    }
    if (all_fit) break;
  }

  if (!first) draft.doubts = doubts_about(candidates, chosen, pointed_by, context);

  std::uint32_t at = 0;
  for (std::size_t c : chosen) {
    const candidate& k = candidates[c];
    add_numbers(draft.fields, at, k.position);
    draft_field f;
    f.kind = k.kind;
    f.position = k.position;
    f.width = k.width;
    f.count_position = k.count_position;
    f.count_width = k.count_width;
    f.width_guessed = k.width_guessed;
    f.narrowest_width = k.narrowest;
    f.name = field_name(k);
    draft.fields.push_back(std::move(f));
    at = k.end();
    sampled_pointing.push_back(pointed_by[c]);
  }
  add_numbers(draft.fields, at, pair.entry_length);
  if (first) return draft;
  settle_numbers(draft.fields, rows);
  draft.layout = layout_of(draft.fields);
  guess_primary_key(tables, pair, draft);
  return draft;
}

// The pairs of the tables, in the order they first occur.
std::vector<section_pair> pairs_of(const std::vector<table_areas>& areas,
                                   const std::function<bool(const std::string&, std::uint32_t)>& wanted) {
  std::vector<section_pair> pairs;
  std::map<std::pair<std::string, std::uint32_t>, std::size_t> index;
  for (std::size_t t = 0; t < areas.size(); ++t) {
    for (const directory_entry& entry : areas[t].entries) {
      const auto key = std::make_pair(entry.name, entry.entry_length);
      auto [it, added] = index.emplace(key, pairs.size());
      if (added)
        pairs.push_back({entry.name, entry.entry_length, wanted(entry.name, entry.entry_length), {}});
      pairs[it->second].places.push_back({t, entry.start_offset, entry.num_entries});
    }
  }
  return pairs;
}

// What each pair's rows allow; half of the pairs in another thread.
std::vector<pair_readings> all_readings(const std::vector<table_areas>& areas,
                                        const std::vector<section_pair>& pairs) {
  auto [readings_a, readings_b] = in_two_halves(pairs.size(), [&](std::size_t from, std::size_t to) {
    std::vector<pair_readings> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(readings_of(areas, pairs[i]));
    return out;
  });
  std::vector<pair_readings> readings = std::move(readings_a);
  std::move(readings_b.begin(), readings_b.end(), std::back_inserter(readings));
  return readings;
}

// Per pair, what each field of its draft points at in the sampled rows.
using sampled_pointing = std::vector<std::vector<pointed_by_table>>;

// The first drafts: each pair alone, on its sampled rows; half of the pairs in another thread.
sampled_pointing first_pass(const std::vector<table_areas>& areas, const std::vector<section_pair>& pairs,
                            std::vector<pair_readings>& readings) {
  auto [first_a, first_b] = in_two_halves(pairs.size(), [&](std::size_t from, std::size_t to) {
    sampled_pointing out(to - from);
    const std::vector<context_table> nothing(areas.size());
    for (std::size_t i = from; i < to; ++i)
      draft_pair(areas, pairs[i], readings[i], nothing, true, out[i - from]);
    return out;
  });
  sampled_pointing first = std::move(first_a);
  std::move(first_b.begin(), first_b.end(), std::back_inserter(first));
  return first;
}

// The drafts of a pass, one per pair, and what they point at in the sampled rows.
using pass_drafts = std::pair<std::vector<section_draft>, sampled_pointing>;

// Drafts every pair among what the others' drafts of the pass before point at; the last pass checks
// every row. Half of the pairs in another thread.
pass_drafts context_pass(const std::vector<table_areas>& areas, const std::vector<section_pair>& pairs,
                         std::vector<pair_readings>& readings, const sampled_pointing& before, bool last) {
  auto [part_a, part_b] = in_two_halves(pairs.size(), [&](std::size_t from, std::size_t to) {
    pass_drafts out;
    out.second.resize(to - from);
    std::vector<context_table> context(areas.size());
    std::vector<pointed> others;
    for (std::size_t i = from; i < to; ++i) {
      for (const occurrence& place : pairs[i].places) {
        others.clear();
        for (std::size_t j = 0; j < pairs.size(); ++j) {
          if (j == i) continue;
          for (const pointed_by_table& by_field : before[j]) {
            others.insert(others.end(), by_field[place.table].begin(), by_field[place.table].end());
          }
        }
        context[place.table].set(others);
      }
      out.first.push_back(draft_pair(areas, pairs[i], readings[i], context, !last, out.second[i - from]));
      for (const occurrence& place : pairs[i].places) context[place.table].set({});
    }
    return out;
  });
  std::move(part_b.first.begin(), part_b.first.end(), std::back_inserter(part_a.first));
  std::move(part_b.second.begin(), part_b.second.end(), std::back_inserter(part_a.second));
  return std::move(part_a);
}

// Each table's evidence from the last drafts; half of the tables in another thread.
std::vector<table_evidence> all_evidence(const std::vector<table_areas>& areas,
                                         const std::vector<section_pair>& pairs, const pass_drafts& last) {
  auto [evidence_a, evidence_b] = in_two_halves(areas.size(), [&](std::size_t from, std::size_t to) {
    std::vector<table_evidence> out;
    for (std::size_t t = from; t < to; ++t)
      out.push_back(evidence_of(areas, t, pairs, last.first, last.second));
    return out;
  });
  std::vector<table_evidence> evidence = std::move(evidence_a);
  std::move(evidence_b.begin(), evidence_b.end(), std::back_inserter(evidence));
  return evidence;
}

// What the files where a pair occurs say of its draft as a whole.
struct files_evidence {
  bool clashing = false;           // strings or arrays of the drafts there cut into each other
  std::uint64_t rebuilt_size = 0;  // the largest of those files, rebuilt
};

// Adds to the draft the data area of each file where its pair occurs, and what explains it.
files_evidence add_files(section_draft& draft, const section_pair& pair,
                         const std::vector<table_areas>& areas, const std::vector<table_evidence>& evidence) {
  files_evidence out;
  for (const occurrence& place : pair.places) {
    out.rebuilt_size = std::max(out.rebuilt_size, evidence[place.table].rebuilt_size);
    const table_areas& table = areas[place.table];
    if (std::find(draft.files.begin(), draft.files.end(), table.table->name) != draft.files.end()) continue;
    draft.files.push_back(table.table->name);
    draft.data_bytes += table.data_bytes;
    draft.explained_bytes += evidence[place.table].explained;
    draft.alignment_bytes += evidence[place.table].alignment;
    out.clashing = out.clashing || evidence[place.table].clashing != 0;
  }
  draft.unexplained_bytes = draft.data_bytes - draft.explained_bytes - draft.alignment_bytes;
  return out;
}

// An offset the rows fit narrower too may be narrower in truth; a rebuild moves what the rows
// point at, and a narrower offset would not hold where it goes.
void doubt_narrower_offsets(section_draft& draft, std::uint64_t rebuilt_size) {
  for (const draft_field& f : draft.fields) {
    if (f.kind == 'n' || f.narrowest_width >= f.width || f.narrowest_width >= 8) continue;
    if (rebuilt_size >= (std::uint64_t{1} << (8 * f.narrowest_width))) {
      draft.doubts.push_back(f.name + ": the rows fit an offset of " + std::to_string(f.narrowest_width) +
                             (f.narrowest_width == 1 ? " byte" : " bytes") +
                             " as well, which a rebuilt table may outgrow");
    }
  }
}

// The draft's confidence, and the notes that say why it is not high. Rows that fit too many
// readings are a problem of the result as well.
void rate(section_draft& draft, bool clashing, std::vector<problem>& problems) {
  // The only note a draft has before this is that its rows fit too many readings.
  const bool unsettled = !draft.notes.empty();
  if (unsettled) {
    problem p = make_problem(problem_kind::other, draft.files.empty() ? std::string() : draft.files.front(),
                             draft.notes.front());
    p.section = draft.section;
    problems.push_back(std::move(p));
  }
  if (draft.rows < 2 || unsettled) {
    if (draft.rows < 2) {
      draft.notes.push_back(draft.rows == 0 ? "no rows: every field is a guess" : "one row: little evidence");
    }
    draft.confidence = draft_confidence::low;
  } else {
    draft.confidence = draft_confidence::high;
    if (draft.unexplained_bytes != 0) {
      draft.notes.push_back(
          std::to_string(draft.unexplained_bytes) +
          " bytes of the data area are explained by no draft: a string or array field may be missed");
      draft.confidence = draft_confidence::medium;
    }
    if (clashing) {
      draft.notes.push_back("strings or arrays of the drafts cut into each other");
      draft.confidence = draft_confidence::medium;
    }
    if (!draft.doubts.empty()) draft.confidence = draft_confidence::medium;
  }
}

// Names in notes the fields whose widths or signedness are guessed, and a key of two fields.
void note_guessed_widths(section_draft& draft) {
  std::vector<std::string> guessed;
  for (const draft_field& f : draft.fields) {
    if (f.width_guessed) guessed.push_back(f.name);
  }
  if (!guessed.empty()) {
    std::string list;
    for (const std::string& g : guessed) list += (list.empty() ? "" : ", ") + g;
    draft.notes.push_back("widths guessed (the rows fit others too): " + list);
  }
  std::string signed_list;
  for (const draft_field& f : draft.fields) {
    if (f.signed_guessed) signed_list += (signed_list.empty() ? "" : ", ") + f.name;
  }
  if (!signed_list.empty())
    draft.notes.push_back("taken as signed, as their values suggest (negative numbers near 0): " + signed_list);
  if (!draft.key_pair.empty()) {
    draft.notes.push_back("no field alone differs in every row: the key is the pair " + draft.key_pair[0] +
                          ", " + draft.key_pair[1]);
  }
}

// A wanted pair's last draft made whole: its evidence over its files, doubts, confidence and notes.
void finish_draft(section_draft& draft, const section_pair& pair, const std::vector<table_areas>& areas,
                  const std::vector<table_evidence>& evidence, std::vector<problem>& problems) {
  const files_evidence files = add_files(draft, pair, areas, evidence);
  doubt_narrower_offsets(draft, files.rebuilt_size);
  rate(draft, files.clashing, problems);
  draft.notes.insert(draft.notes.end(), draft.doubts.begin(), draft.doubts.end());
  note_guessed_widths(draft);
}

}  // namespace

const char* confidence_name(draft_confidence confidence) {
  switch (confidence) {
    case draft_confidence::high:
      return "high";
    case draft_confidence::medium:
      return "medium";
    case draft_confidence::low:
      break;
  }
  return "low";
}

schema_inference infer_schemas(const std::vector<inference_table>& tables,
                               const std::function<bool(const std::string&, std::uint32_t)>& wanted) {
  schema_inference result;
  std::vector<table_areas> areas;
  areas.reserve(tables.size());
  for (const inference_table& table : tables) areas.push_back(areas_of(table, result.problems));

  const std::vector<section_pair> pairs = pairs_of(areas, wanted);
  const bool any_wanted =
      std::any_of(pairs.begin(), pairs.end(), [](const section_pair& p) { return p.wanted; });
  if (!any_wanted) return result;

  // Every pair is drafted, for what its fields explain; the wanted ones are kept. First each
  // alone, on its sampled rows; then each again among what the others' first drafts point at, which
  // tells a field that cuts into another section's strings.
  std::vector<pair_readings> readings = all_readings(areas, pairs);
  const sampled_pointing first = first_pass(areas, pairs, readings);
  // A wrong first draft of one section can hide the right one of another, so the pass among the
  // others' drafts is made twice, the second time checking every row.
  const sampled_pointing second = context_pass(areas, pairs, readings, first, false).second;
  pass_drafts last = context_pass(areas, pairs, readings, second, true);
  const std::vector<table_evidence> evidence = all_evidence(areas, pairs, last);

  std::vector<section_draft>& drafts = last.first;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!pairs[i].wanted) continue;
    finish_draft(drafts[i], pairs[i], areas, evidence, result.problems);
    result.drafts.push_back(std::move(drafts[i]));
  }
  return result;
}

field_value draft_catalogue(const std::vector<section_draft>& drafts) {
  value_list records;
  for (const section_draft& d : drafts) {
    value_list keys;
    std::string codes;
    value_list guessed;
    value_list guessed_signed;
    for (const draft_field& f : d.fields) {
      keys.emplace_back(f.name);
      codes += f.kind;
      if (f.width_guessed) guessed.emplace_back(f.name);
      if (f.signed_guessed) guessed_signed.emplace_back(f.name);
    }
    std::vector<object_member> schema{{"schema", d.layout},
                                      {"sch_len", static_cast<std::int64_t>(d.entry_length)},
                                      {"keys", std::move(keys)},
                                      {"values", codes}};
    if (d.primary_key) {
      schema.push_back({"primary_key", *d.primary_key});
    } else if (!d.key_pair.empty()) {
      value_list pair;
      for (const std::string& k : d.key_pair) pair.emplace_back(k);
      schema.push_back({"primary_key", std::move(pair)});
    }
    value_list files;
    for (const std::string& f : d.files) files.emplace_back(f);
    value_list notes;
    for (const std::string& n : d.notes) notes.emplace_back(n);
    json_object inference({{"confidence", confidence_name(d.confidence)},
                           {"files", std::move(files)},
                           {"rows", static_cast<std::int64_t>(d.rows)},
                           {"data_area_bytes", static_cast<std::int64_t>(d.data_bytes)},
                           {"explained_bytes", static_cast<std::int64_t>(d.explained_bytes)},
                           {"alignment_bytes", static_cast<std::int64_t>(d.alignment_bytes)},
                           {"unexplained_bytes", static_cast<std::int64_t>(d.unexplained_bytes)},
                           {"guessed_widths", std::move(guessed)},
                           {"guessed_signed", std::move(guessed_signed)},
                           {"notes", std::move(notes)}});
    records.emplace_back(json_object({{"table_header", d.section},
                                      {"schema_length", static_cast<std::int64_t>(d.entry_length)},
                                      {"schema", json_object(std::move(schema))},
                                      {"inference", std::move(inference)}}));
  }
  return records;
}

}  // namespace veshdlc

/*
 * Packs the rows of one section into flat buffers and turns them back into values. A row is added
 * with null fields and then filled: set picks a form by the value's type and hands text and lists
 * to their own setters, which fall back on keep_whole for what cannot be packed. Slots hold
 * offsets and indexes, not pointers, so the stores may reallocate as they grow. value undoes the
 * packing by the slot's kind.
 */
#include "parts/mod_rows.hpp"

#include <algorithm>

#include "base/byte_order.hpp"
#include "format/layout.hpp"

namespace veshdlc {

std::size_t mod_rows::add_row() {
  // New slots are default-built, hence null. With width 3 and two rows, 6 slots become 9 and the
  // index returned is 2. Growing may move the slots, so no reference to one may be held across
  // this call.
  values_.resize(values_.size() + width_);
  return rows_++;
}

void mod_rows::keep_whole(packed_value& v, field_value&& value) {
  v.what = packed_value::kind::whole;
  v.length = 0;
  v.at = whole_.size();
  whole_.push_back(std::move(value));
}

void mod_rows::set(std::size_t row, std::size_t field, field_value&& value, std::size_t array_width) {
  packed_value& v = slot(row, field);
  // Clearing first makes a null value need no more work and leaves no length from an earlier set.
  v = packed_value();
  if (value.is_null()) return;
  if (const bool* b = value.get_if<bool>()) {
    v.what = packed_value::kind::boolean;
    v.boolean = *b;
  } else if (const auto* i = value.get_if<std::int64_t>()) {
    v.what = packed_value::kind::integer;
    v.integer = *i;
  } else if (const auto* u = value.get_if<std::uint64_t>()) {
    v.what = packed_value::kind::big_unsigned;
    v.big_unsigned = *u;
  } else if (const double* d = value.get_if<double>()) {
    v.what = packed_value::kind::floating;
    v.floating = *d;
  } else if (const auto* s = value.get_if<std::string>()) {
    set_text(row, field, *s);
  } else if (auto* list = value.get_if<value_list>()) {
    set_array(row, field, *list, array_width);
  } else {
    keep_whole(v, std::move(value));
  }
}

void mod_rows::set_text(std::size_t row, std::size_t field, std::string_view text) {
  packed_value& v = slot(row, field);
  // length has 32 bits, so a longer text is kept whole; readers must go by the slot's kind, not
  // the field's type.
  if (text.size() > UINT32_MAX) {
    keep_whole(v, field_value(text));
    return;
  }
  v.what = packed_value::kind::text;
  v.length = static_cast<std::uint32_t>(text.size());
  v.at = bytes_.size();
  bytes_ += text;
}

void mod_rows::set_array(std::size_t row, std::size_t field, std::vector<field_value>& elements,
                         std::size_t array_width) {
  packed_value& v = slot(row, field);
  // Plain integers that fit the width; booleans stay whole, as their text differs from 1 and 0.
  const std::uint64_t limit = layout_code_range(unsigned_code(array_width)).max;
  // One unfit element keeps the whole array out of the byte store: at width 2, [1, 70000] stays
  // whole. The check ends before any byte is written. An empty list of width 2 or 4 packs with
  // length 0.
  const bool packs = (array_width == 2 || array_width == 4) && elements.size() <= UINT32_MAX &&
                     std::all_of(elements.begin(), elements.end(), [limit](const field_value& e) {
                       const auto* i = e.get_if<std::int64_t>();
                       return i != nullptr && *i >= 0 && static_cast<std::uint64_t>(*i) <= limit;
                     });
  if (!packs) {
    keep_whole(v, field_value(value_list(std::make_move_iterator(elements.begin()),
                                         std::make_move_iterator(elements.end()))));
    return;
  }
  v.what = array_width == 4 ? packed_value::kind::array32 : packed_value::kind::array16;
  v.length = static_cast<std::uint32_t>(elements.size());
  // Nothing is padded: after a 3-byte text the elements start at offset 3, so they cannot be
  // assumed aligned.
  v.at = bytes_.size();
  for (const field_value& e : elements) {
    const auto n = static_cast<std::uint64_t>(e.get<std::int64_t>());
    if (array_width == 4) {
      append_fixed32(bytes_, static_cast<std::uint32_t>(n));
    } else {
      append_fixed16(bytes_, static_cast<std::uint16_t>(n));
    }
  }
}

field_value mod_rows::value(std::size_t row, std::size_t field) const {
  const packed_value& v = at(row, field);
  switch (v.what) {
    case packed_value::kind::null:
      return field_value();
    case packed_value::kind::boolean:
      return field_value(v.boolean);
    case packed_value::kind::integer:
      return field_value(v.integer);
    case packed_value::kind::big_unsigned:
      return field_value(v.big_unsigned);
    case packed_value::kind::floating:
      return field_value(v.floating);
    case packed_value::kind::text:
      return field_value(text(v));
    case packed_value::kind::array16:
    case packed_value::kind::array32: {
      const std::string_view bytes = elements(v);
      value_list list;
      list.reserve(v.length);
      for (std::size_t k = 0; k < v.length; ++k) {
        if (v.what == packed_value::kind::array32) {
          list.emplace_back(static_cast<std::int64_t>(decode_fixed32(bytes.data() + 4 * k)));
        } else {
          list.emplace_back(static_cast<std::int64_t>(decode_fixed16(bytes.data() + 2 * k)));
        }
      }
      return field_value(std::move(list));
    }
    case packed_value::kind::whole:
      return whole(v);
  }
  return field_value();
}

void mod_rows::set_place_in_file(std::size_t place) {
  const std::size_t row = rows_ - 1;
  // Call once per row, after add_row. If rows 0 and 1 are in place and row 2 was fourth in the
  // file (place 3), places_ becomes 0, 1, 3. From then on every later row needs its call, since
  // place_in_file indexes places_ directly.
  if (places_.empty() && place == row) return;
  for (std::size_t r = places_.size(); r < row; ++r) places_.push_back(static_cast<std::uint32_t>(r));
  places_.push_back(static_cast<std::uint32_t>(place));
}

std::size_t mod_rows::field_index(std::string_view name) const {
  for (std::size_t i = 0; i < width_; ++i) {
    if ((*names_)[i] == name) return i;
  }
  return npos;
}

}  // namespace veshdlc

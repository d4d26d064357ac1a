#include "value_words.hpp"

#include <cmath>
#include <cstdint>

#include "format/layout.hpp"
#include "format/text_form.hpp"

namespace veshdlc::cli {

namespace {

enum class refusal { none, out_of_range, not_whole, written_as_decimal };

// A bound as an author writes it: without ".0" where it is whole.
std::string bound_text(double d) {
  if (d == std::floor(d) && std::fabs(d) < 0x1p53) return std::to_string(static_cast<std::int64_t>(d));
  return double_text(d);
}

// Why an integer code of this range refuses v, as packing judges it.
refusal integer_refusal(const code_range& range, const field_value& v) {
  if (const auto* i = v.get_if<std::int64_t>()) {
    const bool fits = *i >= range.min && (*i < 0 || static_cast<std::uint64_t>(*i) <= range.max);
    return fits ? refusal::none : refusal::out_of_range;
  }
  if (const auto* u = v.get_if<std::uint64_t>())
    return *u <= range.max ? refusal::none : refusal::out_of_range;
  const double* d = v.get_if<double>();
  if (d == nullptr) return refusal::none;  // true and false are 1 and 0, which every range holds
  // max + 1 as a double is 2^64 for the largest max, which is right for it too.
  if (!(*d >= static_cast<double>(range.min) && *d < static_cast<double>(range.max) + 1)) {
    return refusal::out_of_range;
  }
  return *d == std::floor(*d) ? refusal::written_as_decimal : refusal::not_whole;
}

// Why a floating-point code of this range refuses v, as packing judges it.
refusal number_refusal(const code_range& range, const field_value& v) {
  double magnitude = 0;
  if (const auto* i = v.get_if<std::int64_t>()) {
    magnitude = std::fabs(static_cast<double>(*i));
  } else if (const auto* u = v.get_if<std::uint64_t>()) {
    magnitude = static_cast<double>(*u);
  } else if (const auto* d = v.get_if<double>()) {
    magnitude = std::fabs(*d);
  }
  return magnitude < range.below ? refusal::none : refusal::out_of_range;
}

// The whole number a double in an integer code's range is.
std::string whole_text(double d) {
  return d < 0 ? std::to_string(static_cast<std::int64_t>(d)) : std::to_string(static_cast<std::uint64_t>(d));
}

}  // namespace

std::optional<value_words> refused_value_words(char code, const std::string& field,
                                               const field_value& value) {
  const code_range range = layout_code_range(code);
  const std::string shown = text_form(value);
  const std::string named = "\"" + field + "\"";
  if (range.what == code_range::kind::bytes) {
    return value_words{shown + " cannot be stored", named + " takes byte strings, which no mod file holds"};
  }
  refusal why = refusal::none;
  std::string takes;
  if (range.what == code_range::kind::integer) {
    why = integer_refusal(range, value);
    takes =
        named + " takes whole numbers from " + std::to_string(range.min) + " to " + std::to_string(range.max);
  } else if (range.what == code_range::kind::number) {
    why = number_refusal(range, value);
    takes = named + " takes numbers between -" + bound_text(range.below) + " and " + bound_text(range.below);
  }
  switch (why) {
    case refusal::out_of_range:
      return value_words{shown + " is out of range", std::move(takes)};
    case refusal::not_whole:
      return value_words{shown + " is not a whole number", std::move(takes)};
    case refusal::written_as_decimal:
      return value_words{shown + " is not written as a whole number",
                         takes + ": write " + whole_text(*value.get_if<double>())};
    default:
      return std::nullopt;
  }
}

std::optional<value_words> refused_value_words(const section_schema& schema, const std::string& field,
                                               const field_value& value) {
  if (!schema.row_layout || value.get_if<value_list>() != nullptr) return std::nullopt;
  layout_value_codes codes(*schema.row_layout);
  // A field named twice fills each of its places: the first place that refuses the value speaks.
  // Past a field of another type code, which takes as many values as its value needs, the places
  // are no longer the run's.
  for (std::size_t k = 0; k < schema.plan.size() && k < schema.keys.size(); ++k) {
    const field_place& place = schema.plan[k];
    if (place.code == field_code::other) break;
    if (schema.keys[k] != field || place.code != field_code::number) continue;
    if (std::optional<value_words> words = refused_value_words(codes.at(place.value), field, value))
      return words;
  }
  return std::nullopt;
}

}  // namespace veshdlc::cli

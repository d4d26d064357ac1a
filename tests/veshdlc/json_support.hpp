// Reading what veshdlc's --json gives, in tests.
#pragma once

#include <stdexcept>
#include <string>

#include "format/field_value.hpp"
#include "format/json_reader.hpp"

namespace veshdlc::testing {

// The member of a JSON object; throws when it has none of that name.
inline const field_value& at(const field_value& object, const std::string& name) {
  const field_value* v = object.get<json_object>().find(name);
  if (v == nullptr) throw std::runtime_error("no member " + name);
  return *v;
}

// The JSON document the text holds, as a mod file is read; throws when it is not JSON.
inline field_value parsed(const std::string& text) {
  json_parse_result r = parse_mod_json(text);
  if (!r.value) throw std::runtime_error("not JSON: " + text);
  return std::move(*r.value);
}

}  // namespace veshdlc::testing

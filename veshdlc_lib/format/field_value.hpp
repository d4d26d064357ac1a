// The dynamically typed value of one field, and everything a parsed JSON document can hold.
//
// Integers are kept in one canonical form: a value that fits in std::int64_t is always stored as
// std::int64_t; only values above INT64_MAX use std::uint64_t. Equality is numeric across integers,
// doubles and booleans (1 == 1.0 == true), exact for 64-bit integers (never rounded through a double),
// -0.0 equals 0, and a NaN equals nothing, not even itself. field_value_hash agrees with it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace veshdlc {

class field_value;
struct object_member;

using value_list = std::vector<field_value>;

struct json_null {};

// Raw bytes from the c and s codes of a layout; never equal to a text string.
struct byte_string {
  std::string bytes;
};

// The ordered values of a key made of several fields; never equal to a single value.
struct composite_key {
  value_list parts;
};

// A JSON object with its members in file order (a repeated name keeps its first position).
struct json_object {
  std::vector<object_member> members;

  // Declared here and defaulted below, once object_member is complete.
  json_object();
  json_object(std::vector<object_member> m);
  json_object(const json_object&);
  json_object(json_object&&) noexcept;
  json_object& operator=(const json_object&);
  json_object& operator=(json_object&&) noexcept;
  ~json_object();

  const field_value* find(std::string_view name) const;
};

enum class value_kind { null, boolean, integer, floating, string, bytes, array, composite, object };

class field_value {
 public:
  using storage = std::variant<json_null, bool, std::int64_t, std::uint64_t, double, std::string, byte_string,
                               value_list, composite_key, json_object>;

  field_value() = default;
  field_value(json_null) {}
  field_value(bool b) : data_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) field_value(T v) {
    if constexpr (std::is_signed_v<T>) {
      data_ = static_cast<std::int64_t>(v);
    } else {
      set_unsigned(static_cast<std::uint64_t>(v));
    }
  }
  field_value(double d) : data_(d) {}
  field_value(std::string s) : data_(std::move(s)) {}
  field_value(std::string_view s) : data_(std::string(s)) {}
  field_value(const char* s) : data_(std::string(s)) {}
  field_value(byte_string b) : data_(std::move(b)) {}
  field_value(value_list a) : data_(std::move(a)) {}
  field_value(composite_key k) : data_(std::move(k)) {}
  field_value(json_object o) : data_(std::move(o)) {}

  field_value(const field_value&) = default;
  field_value(field_value&&) noexcept = default;
  field_value& operator=(const field_value&) = default;
  field_value& operator=(field_value&&) noexcept = default;
  // Tears down nested arrays and objects without recursion, so a deeply nested document
  // cannot exhaust the stack. Scalars and strings, most values, take no detour.
  ~field_value() {
    if (data_.index() >= kFirstContainerIndex) tear_down_nested();
  }

  value_kind kind() const;

  bool is_null() const { return std::holds_alternative<json_null>(data_); }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_integer() const {
    return std::holds_alternative<std::int64_t>(data_) || std::holds_alternative<std::uint64_t>(data_);
  }
  bool is_double() const { return std::holds_alternative<double>(data_); }
  // An integer, a double or a boolean: what a number field accepts.
  bool is_number() const { return is_bool() || is_integer() || is_double(); }
  bool is_string() const { return std::holds_alternative<std::string>(data_); }
  bool is_bytes() const { return std::holds_alternative<byte_string>(data_); }
  bool is_array() const { return std::holds_alternative<value_list>(data_); }
  bool is_composite() const { return std::holds_alternative<composite_key>(data_); }
  bool is_object() const { return std::holds_alternative<json_object>(data_); }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&data_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&data_);
  }
  template <class T>
  const T& get() const {
    return std::get<T>(data_);
  }
  template <class T>
  T& get() {
    return std::get<T>(data_);
  }

  const storage& data() const { return data_; }

  // Number of elements of an array, composite key or object, bytes of a string; 0 otherwise.
  std::size_t length() const;

  friend bool operator==(const field_value& a, const field_value& b);

 private:
  void set_unsigned(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
      data_ = static_cast<std::int64_t>(v);
    } else {
      data_ = v;
    }
  }
  // value_list, composite_key and json_object come last in storage.
  static constexpr std::size_t kFirstContainerIndex = 7;
  static_assert(std::is_same_v<std::variant_alternative_t<kFirstContainerIndex, storage>, value_list>);

  void tear_down_nested();
  bool has_nested_containers() const;
  void move_children_to(std::vector<field_value>& out);

  storage data_;
};

struct object_member {
  std::string name;
  field_value value;
};

inline json_object::json_object() = default;
inline json_object::json_object(std::vector<object_member> m) : members(std::move(m)) {}
inline json_object::json_object(const json_object&) = default;
inline json_object::json_object(json_object&&) noexcept = default;
inline json_object& json_object::operator=(const json_object&) = default;
inline json_object& json_object::operator=(json_object&&) noexcept = default;
inline json_object::~json_object() = default;

// Hash consistent with operator== (equal values hash alike, whatever their kind).
struct field_value_hash {
  std::size_t operator()(const field_value& v) const;
};

}  // namespace veshdlc

/*
 * Implements comparison, hashing and teardown for the variant inside field_value. Equality and
 * hashing send booleans, integers and doubles down one path: as_number reads the variant into a
 * number, and canonical then reduces it, so numbers that compare equal also hash alike. Containers
 * are compared and hashed by recursing into their elements. Destruction avoids that recursion: the
 * destructor calls tear_down_nested, which drains nested containers through a work list on the
 * heap.
 */
#include "format/field_value.hpp"

#include <cmath>
#include <cstring>
#include <functional>

namespace veshdlc {

namespace {

// Both limits are powers of two and so exact as doubles. INT64_MAX is not: it would round up to
// 2^63, which is why the range checks use a strict < against these.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// splitmix64 finaliser: spreads integer keys over the whole hash range.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Not symmetric in its arguments, so folding a list through it makes the order of the elements
// count.
std::uint64_t combine(std::uint64_t seed, std::uint64_t h) {
  return mix(seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6)));
}

// A number in one of three exact forms; booleans are the integers 0 and 1.
struct number {
  // Tells which one of i, u and d holds the value; the other two stay 0.
  enum { signed_int, unsigned_int, floating } form;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

bool as_number(const field_value& v, number& out) {
  if (const bool* b = v.get_if<bool>()) {
    out = {number::signed_int, *b ? 1 : 0};
  } else if (const std::int64_t* i = v.get_if<std::int64_t>()) {
    out = {number::signed_int, *i};
  } else if (const std::uint64_t* u = v.get_if<std::uint64_t>()) {
    out = {number::unsigned_int, 0, *u};
  } else if (const double* d = v.get_if<double>()) {
    out = {number::floating, 0, 0, *d};
  } else {
    return false;
  }
  return true;
}

// Brings an integral double into the canonical integer form when it has one.
number canonical(number n) {
  if (n.form != number::floating || !std::isfinite(n.d) || std::trunc(n.d) != n.d) return n;
  // The bounds must be tested before the cast, since converting an out-of-range double to an
  // integer is undefined. 3.0 becomes signed 3, -0.0 becomes 0, and 2^63 falls through to the
  // unsigned form.
  if (n.d >= -kTwoPow63 && n.d < kTwoPow63) return {number::signed_int, static_cast<std::int64_t>(n.d)};
  if (n.d >= kTwoPow63 && n.d < kTwoPow64) return {number::unsigned_int, 0, static_cast<std::uint64_t>(n.d)};
  return n;
}

bool numbers_equal(number a, number b) {
  a = canonical(a);
  b = canonical(b);
  // Differing forms mean differing numbers only because a field_value keeps std::uint64_t for
  // values above INT64_MAX. Comparing as integers stays exact: 9007199254740993 differs from
  // 9007199254740992.0, though it would round to it as a double.
  if (a.form != b.form) return false;
  switch (a.form) {
    case number::signed_int:
      return a.i == b.i;
    case number::unsigned_int:
      return a.u == b.u;
    case number::floating:
      return a.d == b.d;
  }
  return false;
}

bool lists_equal(const value_list& a, const value_list& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool objects_equal(const json_object& a, const json_object& b) {
  // With equal sizes, finding each member of a in b is enough, provided names do not repeat within
  // an object.
  if (a.members.size() != b.members.size()) return false;
  for (const object_member& m : a.members) {
    const field_value* other = b.find(m.name);
    if (other == nullptr || !(m.value == *other)) return false;
  }
  return true;
}

// Starting values that keep kinds apart, such as an array and a composite key with the same parts.
// Booleans need no tag because they hash as integers.
enum hash_tag : std::uint64_t {
  tag_null = 1,
  tag_int,
  tag_uint,
  tag_float,
  tag_string,
  tag_bytes,
  tag_array,
  tag_key,
  tag_object
};

}  // namespace

const field_value* json_object::find(std::string_view name) const {
  for (const object_member& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

value_kind field_value::kind() const {
  // The case numbers are positions in field_value::storage and must change with its order.
  switch (data_.index()) {
    case 0:
      return value_kind::null;
    case 1:
      return value_kind::boolean;
    case 2:
    case 3:
      return value_kind::integer;
    case 4:
      return value_kind::floating;
    case 5:
      return value_kind::string;
    case 6:
      return value_kind::bytes;
    case 7:
      return value_kind::array;
    case 8:
      return value_kind::composite;
    default:
      return value_kind::object;
  }
}

std::size_t field_value::length() const {
  if (const auto* a = get_if<value_list>()) return a->size();
  if (const auto* k = get_if<composite_key>()) return k->parts.size();
  if (const auto* o = get_if<json_object>()) return o->members.size();
  if (const auto* s = get_if<std::string>()) return s->size();
  if (const auto* b = get_if<byte_string>()) return b->bytes.size();
  return 0;
}

// Looks just one level down and ignores empty containers: true for [[1]], false for [1, 2] and
// [[]].
bool field_value::has_nested_containers() const {
  auto nested = [](const field_value& v) {
    const auto* a = v.get_if<value_list>();
    const auto* k = v.get_if<composite_key>();
    const auto* o = v.get_if<json_object>();
    return (a && !a->empty()) || (k && !k->parts.empty()) || (o && !o->members.empty());
  };
  if (const auto* a = get_if<value_list>()) {
    for (const field_value& e : *a) {
      if (nested(e)) return true;
    }
  } else if (const auto* k = get_if<composite_key>()) {
    for (const field_value& e : k->parts) {
      if (nested(e)) return true;
    }
  } else if (const auto* o = get_if<json_object>()) {
    for (const object_member& m : o->members) {
      if (nested(m.value)) return true;
    }
  }
  return false;
}

void field_value::move_children_to(std::vector<field_value>& out) {
  if (auto* a = get_if<value_list>()) {
    for (field_value& e : *a) out.push_back(std::move(e));
    a->clear();
  } else if (auto* k = get_if<composite_key>()) {
    for (field_value& e : k->parts) out.push_back(std::move(e));
    k->parts.clear();
  } else if (auto* o = get_if<json_object>()) {
    for (object_member& m : o->members) out.push_back(std::move(m.value));
    o->members.clear();
  }
}

void field_value::tear_down_nested() {
  if (!has_nested_containers()) return;
  std::vector<field_value> pending;
  move_children_to(pending);
  while (!pending.empty()) {
    // Moved out before the pop, because the next call may reallocate pending. Once its children
    // are in pending, last is destroyed without recursion. For [[[1]]], pending holds [[1]], then
    // [1], then 1.
    field_value last = std::move(pending.back());
    pending.pop_back();
    last.move_children_to(pending);
  }
}

bool operator==(const field_value& a, const field_value& b) {
  number na;
  number nb;
  // If only b is a number, the index comparison below rejects the pair.
  if (as_number(a, na)) return as_number(b, nb) && numbers_equal(na, nb);
  if (a.data_.index() != b.data_.index()) return false;
  if (a.is_null()) return true;
  if (const auto* s = a.get_if<std::string>()) return *s == b.get<std::string>();
  if (const auto* s = a.get_if<byte_string>()) return s->bytes == b.get<byte_string>().bytes;
  if (const auto* l = a.get_if<value_list>()) return lists_equal(*l, b.get<value_list>());
  if (const auto* k = a.get_if<composite_key>()) return lists_equal(k->parts, b.get<composite_key>().parts);
  return objects_equal(a.get<json_object>(), b.get<json_object>());
}

std::size_t field_value_hash::operator()(const field_value& v) const {
  number n;
  if (as_number(v, n)) {
    // Without this step 1 and 1.0 would hash differently; now true, 1 and 1.0 all give mix(1 ^
    // tag_int).
    n = canonical(n);
    switch (n.form) {
      case number::signed_int:
        return mix(static_cast<std::uint64_t>(n.i) ^ tag_int);
      case number::unsigned_int:
        return mix(n.u ^ tag_uint);
      // Zeros never get here, so the differing bits of 0.0 and -0.0 do no harm.
      case number::floating: {
        double d = n.d;
        std::uint64_t bits = 0;
        static_assert(sizeof bits == sizeof d);
        std::memcpy(&bits, &d, sizeof d);
        return mix(bits ^ tag_float);
      }
    }
  }
  if (v.is_null()) return mix(tag_null);
  if (const auto* s = v.get_if<std::string>()) return combine(tag_string, std::hash<std::string_view>{}(*s));
  if (const auto* s = v.get_if<byte_string>())
    return combine(tag_bytes, std::hash<std::string_view>{}(s->bytes));
  auto hash_list = [this](std::uint64_t seed, const value_list& list) {
    for (const field_value& e : list) seed = combine(seed, (*this)(e));
    return seed;
  };
  if (const auto* l = v.get_if<value_list>()) return hash_list(tag_array, *l);
  if (const auto* k = v.get_if<composite_key>()) return hash_list(tag_key, k->parts);
  // Members in any order hash alike, as objects compare regardless of member order.
  std::uint64_t sum = tag_object;
  for (const object_member& m : v.get<json_object>().members) {
    // Each name is tied to its value before the sum, so swapping values between two names changes
    // what is added.
    sum += combine(std::hash<std::string_view>{}(m.name), (*this)(m.value));
  }
  return mix(sum);
}

}  // namespace veshdlc

// structs.hpp -- structure definitions: named and anonymous structures,
// classes, their layout and field lookup by tag name.
//
// Layout rule: one flat sequence over the whole inheritance chain, root
// first, each field at the next offset its own alignment allows (double and
// 64-bit integer 8; 32-bit integer, pointer, object reference, string 4;
// 16-bit 2; byte 1). An inherited part is not padded as a unit: a derived
// class's first field follows its base's last field (`end`), not its padded
// `size`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/no_case.hpp"
#include "module/zym_host.h"

namespace zym {

struct Routine;

struct FieldLayout {
  std::string tag;  // upper case
  int type;
  uint32_t offset;
  uint32_t size;
};

uint32_t type_size(int type);  // 0 for a type a field cannot have
uint32_t type_align(int type);

// How a variable is named in a report: "32-bit integer", "string array",
// "structure POINT", ...
std::string describe_var(const zym_var* v);  // "32-bit integer", "string array", ...

}  // namespace zym

// The definition a module sees as an opaque zym_structdef.
struct zym_structdef {
  std::string name;  // upper case; "" for an anonymous structure
  bool is_class = false;
  zym_ident ident = 0;  // the name interned, for method lookup
  const zym_structdef* base = nullptr;
  std::vector<zym::FieldLayout> fields;  // the whole chain, root first
  std::vector<uint32_t> string_offsets;  // of its string fields: what releasing a value visits
  uint32_t end = 0;                      // one past the last field's last byte
  uint32_t size = 0;                     // end padded to the alignment: an array element's size
  uint32_t align = 1;
  const zym_tag_def* source = nullptr;                                               // the tag table it was made from
  std::unordered_map<std::string, uint32_t, zym::NoCaseHash, zym::NoCaseEq> by_tag;  // index

  // Per-definition cache of recent tag lookups: keyed by the caller's text
  // pointer, always confirmed against the tag itself.
  struct CacheEntry {
    const char* key = nullptr;
    const zym::FieldLayout* field = nullptr;
  };
  mutable std::array<CacheEntry, 8> tag_cache{};

  // Methods found along the chain, by method identifier; valid while
  // `methods_epoch` equals the registry's epoch.
  mutable std::unordered_map<zym_ident, const zym::Routine*> methods;
  mutable std::array<std::pair<zym_ident, const zym::Routine*>, 8> method_slots{};
  mutable uint64_t methods_epoch = 0;

  const zym::FieldLayout* find(const char* tag) const;  // cached; null when absent
  const zym::FieldLayout* find(std::string_view tag) const;
  bool inherits(std::string_view class_name) const;  // is it, or does it inherit
};

namespace zym {

// zym_structdef::inherits for one class name, remembered for the last few
// definitions asked about: a walk over many objects (those a restore
// brought back) meets the same few classes again and again. Null is none.
class InheritsMemo {
 public:
  explicit InheritsMemo(std::string_view class_name) : name_(class_name) {}
  bool operator()(const zym_structdef* d) {
    if (d == nullptr) return false;
    for (const auto& [def, answer] : kept_)
      if (def == d) return answer;
    const bool answer = d->inherits(name_);
    kept_[next_] = {d, answer};
    next_ = (next_ + 1) % kept_.size();
    return answer;
  }

 private:
  std::string_view name_;
  std::array<std::pair<const zym_structdef*, bool>, 4> kept_{};
  size_t next_ = 0;
};

class StructRegistry {
 public:
  // Defines `name` from tags (see ZYM_MakeStructInternal). Throws zym::Error
  // with a reason on a taken name or a table it cannot lay out.
  const zym_structdef* define(const char* name, int kind, const zym_tag_def* tags);
  // The same from a host program's field list; `base` may be "".
  const zym_structdef* define(const std::string& name, bool is_class, const std::string& base,
                              const std::vector<std::pair<std::string, int>>& fields);
  // An anonymous structure of these fields (shared by equal field lists).
  const zym_structdef* anonymous(const std::vector<std::pair<std::string, int>>& fields);
  // Enters a structure (not a class) laid out beforehand, as define() or
  // anonymous() would enter one of its fields, and takes `def` over: a
  // restore's values already point at it. When its name, or for an
  // anonymous one its fields, is defined already, gives that definition as
  // they would (or refuses the same way) and leaves `def` as it is.
  const zym_structdef* adopt(std::unique_ptr<zym_structdef>& def);
  const zym_structdef* find(std::string_view name) const;
  std::vector<const zym_structdef*> all() const;

 private:
  // Enter `def` and take it over, unless a definition of its name, or for
  // add_anonymous() of its fields, is there already: then give that one when
  // its fields are the same (refuse a name defined differently) and leave
  // `def` as it is.
  const zym_structdef* add(std::unique_ptr<zym_structdef>& def);
  const zym_structdef* add_anonymous(std::unique_ptr<zym_structdef>& def);
  std::unordered_map<std::string, std::unique_ptr<zym_structdef>, NoCaseHash, NoCaseEq> named_;
  std::vector<std::unique_ptr<zym_structdef>> anonymous_;
};

// Lays `def` out: appends `fields` after the base's fields. Throws on a
// field type it cannot hold or a repeated tag.
void lay_out(zym_structdef& def, const std::vector<std::pair<std::string, int>>& own);

// Whether two definitions are one: the same fields, base and kind.
bool same_fields(const zym_structdef& a, const zym_structdef& b);

}  // namespace zym

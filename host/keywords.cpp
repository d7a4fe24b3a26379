// keywords.cpp -- matching a caller's keywords against a routine's keyword
// list (ZYM_KWProcessByOffset) and releasing what that allocated.
#include <cstring>

#include "host/errors.hpp"
#include "host/keyword_args.hpp"
#include "host/runtime.hpp"

namespace zym {

namespace {

// ZYM_KWProcessByOffset fills the caller's record from the keywords of one call: a first pass
// marks every entry the mask admits as absent, then match finds the entry for each keyword given
// and store writes its value at the entry's offset. Strings made from numbers are gathered in one
// KeywordAllocation, pushed on the runtime's stack only when the whole call has succeeded and
// there are any. The record's first int tells whether that happened, and ZYM_KWFree pops the
// newest allocation.
bool prefix_of(std::string_view given, const char* keyword) {
  size_t n = std::strlen(keyword);
  if (given.size() > n) return false;
  for (size_t i = 0; i < given.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(given[i])) != std::toupper(static_cast<unsigned char>(keyword[i])))
      return false;
  return true;
}

// The list entry the caller's keyword names: an exact match, else the one
// entry it is a prefix of. Unknown and ambiguous keywords are reported.
const zym_kw_def* match(const std::string& given, const zym_kw_def* list, int mask) {
  if (given.empty()) raise(err::UnknownKeyword, "an empty keyword name");
  const zym_kw_def* found = nullptr;
  int prefixes = 0;
  std::string candidates;
  for (const zym_kw_def* d = list; d->keyword; ++d) {
    // An entry with an empty name, or whose mask shares no bit with the caller's, can neither
    // match nor make another name ambiguous. Only a null keyword ends the list.
    if (!d->keyword[0] || !(d->mask & mask)) continue;
    if (!prefix_of(given, d->keyword)) continue;
    // prefix_of has compared every character given, so equal lengths mean the same name. It wins
    // even after longer entries were noted: with XRANGE and X in the list, "x" gives X and "xr"
    // gives XRANGE.
    if (std::strlen(d->keyword) == given.size()) return d;  // exact
    candidates += candidates.empty() ? d->keyword : std::string(", ") + d->keyword;
    found = d;
    ++prefixes;
  }
  if (prefixes == 0) raise(err::UnknownKeyword, "unknown keyword " + shown(upper(given)));
  if (prefixes > 1)
    raise(err::AmbiguousKeyword, "keyword " + shown(upper(given)) + " is ambiguous (" + candidates + ")");
  return found;
}

[[noreturn]] void wrong_type(const zym_kw_def& d, const char* wanted, const zym_var* v) {
  raise(err::KeywordType,
        std::string("keyword ") + d.keyword + ": " + wanted + " is required (got " + describe_var(v) + ")");
}

// The type is checked first, so a string is refused whatever ZYM_CvtLng would make of it. An error
// from the conversion is raised again as KeywordType with the keyword's name in front.
int32_t as_long(const zym_kw_def& d, const zym_var* v) {
  if (v->flags & ZYM_V_NOTSCALAR) wrong_type(d, "a number", v);
  switch (v->type) {
    case ZYM_T_BYTE:
    case ZYM_T_INT:
    case ZYM_T_LONG:
    case ZYM_T_LONG64:
    case ZYM_T_DOUBLE: break;
    default: wrong_type(d, "a number", v);
  }
  try {
    zym_var* t = ZYM_CvtLng(1, const_cast<zym_var**>(&v));
    int32_t n = t->value.l;
    ZYM_Deltmp(t);
    return n;
  } catch (const Error& e) {
    raise(err::KeywordType, std::string("keyword ") + d.keyword + ": " + e.text());
  }
}

double as_double(const zym_kw_def& d, const zym_var* v) {
  if (v->flags & ZYM_V_NOTSCALAR) wrong_type(d, "a number", v);
  switch (v->type) {
    case ZYM_T_BYTE: return v->value.b;
    case ZYM_T_INT: return v->value.i;
    case ZYM_T_LONG: return v->value.l;
    // A double has 53 bits of precision, so a larger whole number may be rounded here.
    case ZYM_T_LONG64: return static_cast<double>(v->value.l64);
    case ZYM_T_DOUBLE: return v->value.d;
    default: wrong_type(d, "a number", v);
  }
}

std::string number_text(const zym_var* v) {
  switch (v->type) {
    case ZYM_T_BYTE: return std::to_string(v->value.b);
    case ZYM_T_INT: return std::to_string(v->value.i);
    case ZYM_T_LONG: return std::to_string(v->value.l);
    case ZYM_T_LONG64: return std::to_string(v->value.l64);
    default: {
      char buf[32];
      // 17 significant digits are enough to read the same double back. store lets only numbers
      // through, so this case is reached by ZYM_T_DOUBLE alone.
      std::snprintf(buf, sizeof buf, "%.17g", v->value.d);
      return buf;
    }
  }
}

// Stores v, converted to the entry's type, at `at`. A string given as a
// string is lent (a borrowed descriptor of the caller's text); a number
// given for a string is converted into a new string that `alloc` keeps.
void store(const zym_kw_def& d, const zym_var* v, unsigned char* at, KeywordAllocation& alloc) {
  switch (d.type) {
    case ZYM_T_BYTE: {
      int32_t n = as_long(d, v);
      // Checked on the 32-bit value, before the cast: 256 would otherwise be stored as 0.
      if (n < 0 || n > 255)
        raise(err::KeywordType,
              std::string("keyword ") + d.keyword + ": " + std::to_string(n) + " does not fit a byte");
      auto b = static_cast<uint8_t>(n);
      // Copied as bytes because the address comes from an offset into the record and need not be
      // aligned for the type.
      std::memcpy(at, &b, 1);
      return;
    }
    case ZYM_T_INT: {
      int32_t n = as_long(d, v);
      if (n < INT16_MIN || n > INT16_MAX)
        raise(err::KeywordType,
              std::string("keyword ") + d.keyword + ": " + std::to_string(n) + " does not fit a 16-bit integer");
      auto i = static_cast<int16_t>(n);
      std::memcpy(at, &i, 2);
      return;
    }
    case ZYM_T_LONG: {
      int32_t n = as_long(d, v);
      std::memcpy(at, &n, 4);
      return;
    }
    case ZYM_T_LONG64: {
      // A 64-bit scalar is copied whole, since as_long would pass it through 32 bits. Other
      // numbers do take that way and are widened afterwards.
      if (v->type == ZYM_T_LONG64 && !(v->flags & ZYM_V_NOTSCALAR)) {
        std::memcpy(at, &v->value.l64, 8);
        return;
      }
      int64_t n = as_long(d, v);
      std::memcpy(at, &n, 8);
      return;
    }
    case ZYM_T_DOUBLE: {
      double x = as_double(d, v);
      std::memcpy(at, &x, 8);
      return;
    }
    case ZYM_T_STRING: {
      if (v->flags & ZYM_V_NOTSCALAR) wrong_type(d, "a string", v);
      zym_string s{};
      if (v->type == ZYM_T_STRING) {
        string_text(v->value.s);  // a stale string is reported here, not later
        s = v->value.s;
        s.kind = ZYM_STR_BORROWED;
      } else if (v->type == ZYM_T_BYTE || v->type == ZYM_T_INT || v->type == ZYM_T_LONG || v->type == ZYM_T_LONG64 ||
                 v->type == ZYM_T_DOUBLE) {
        s = rt().strings.make(number_text(v));
        // The record receives a copy of this same descriptor, so the string it names lasts only
        // until the allocation is released.
        alloc.strings.push_back(s);
      } else {
        wrong_type(d, "a string", v);
      }
      std::memcpy(at, &s, sizeof s);
      return;
    }
    case ZYM_T_PTR:
    case ZYM_T_OBJREF: {
      if ((v->flags & ZYM_V_NOTSCALAR) || v->type != d.type)
        wrong_type(d, d.type == ZYM_T_PTR ? "a pointer" : "an object reference", v);
      std::memcpy(at, &v->value.hvid, 4);
      return;
    }
    default:
      raise(err::BadDefinition, std::string("keyword ") + d.keyword + " is declared with type " + type_name_of(d.type) +
                                    ", which the host cannot store");
  }
}

size_t width(const zym_kw_def& d) {
  // A by-address entry holds a pointer whatever its type says, so zeroing an absent one must clear
  // the pointer's width, not the single byte of a byte keyword.
  if ((d.flags & ZYM_KW_BY_ADDRESS) == ZYM_KW_BY_ADDRESS) return sizeof(zym_var*);
  return type_size(d.type);
}

}  // namespace

}  // namespace zym

using namespace zym;

extern "C" {

int ZYM_KWProcessByOffset(int argc, zym_var** argv, const zym_kwargs* kw, const zym_kw_def* list, zym_var** plain,
                          int mask, void* record) {
  if (!list || !record) raise(err::BadDefinition, "keyword processing needs a keyword list and a record");
  auto* rec = static_cast<unsigned char*>(record);
  int32_t zero = 0;
  std::memcpy(rec, &zero, 4);
  // Absent keywords first: present flags 0, and zeroed values where the list asks.
  for (const zym_kw_def* d = list; d->keyword; ++d) {
    if (!d->keyword[0] || !(d->mask & mask)) continue;
    std::memcpy(rec + d->present_offset, &zero, 4);
    if (d->flags & ZYM_KW_ZERO_ABSENT) std::memset(rec + d->value_offset, 0, width(*d));
  }
  KeywordAllocation alloc;
  try {
    std::vector<const zym_kw_def*> seen;
    if (kw) {
      for (const auto& item : kw->items) {
        const zym_kw_def* d = match(item.name, list, mask);
        // Entries are compared, not spellings, so an abbreviation and the full name of one keyword
        // count as given twice.
        for (const zym_kw_def* s : seen)
          if (s == d) raise(err::UnknownKeyword, std::string("keyword ") + d->keyword + " is given twice");
        seen.push_back(d);
        if (!item.var) raise(err::KeywordType, std::string("keyword ") + d->keyword + " has no value");
        int32_t one = 1;
        std::memcpy(rec + d->present_offset, &one, 4);
        if ((d->flags & ZYM_KW_BY_ADDRESS) == ZYM_KW_BY_ADDRESS) {
          zym_var* address = item.var;  // the caller's own variable, whatever it holds
          std::memcpy(rec + d->value_offset, &address, sizeof address);
        } else {
          store(*d, item.var, rec + d->value_offset, alloc);
        }
      }
    }
  } catch (...) {
    // The allocation is not on the runtime's stack yet, so ZYM_KWFree could not reach the strings
    // converted before the failure.
    for (const zym_string& s : alloc.strings) rt().strings.release(s);
    throw;
  }
  if (!alloc.strings.empty()) {
    rt().keyword_allocations.push_back(std::move(alloc));
    int32_t one = 1;
    std::memcpy(rec, &one, 4);
  }
  for (int i = 0; i < argc; ++i)
    if (plain) plain[i] = argv[i];
  return argc;
}

// The newest allocation goes, whichever call pushed it, so nested calls must free in reverse
// order, and only when their record's first int is 1.
void ZYM_KWFree(void) {
  auto& stack = rt().keyword_allocations;
  if (stack.empty()) return;
  for (const zym_string& s : stack.back().strings) rt().strings.release(s);
  stack.pop_back();
}

}  // extern "C"

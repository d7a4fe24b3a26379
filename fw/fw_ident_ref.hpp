// fw_ident_ref.hpp -- what an identifier HVID is to the code that holds it:
// a counted reference that gives itself back (IdentRef), or a borrowed one
// that is only read (BorrowedIdent). Both are one HVID wide and cost
// nothing over the bare number; fields, tables and the host's calls keep
// plain HVIDs, and a holder hands its reference over with release().
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

#include "fw/fw_ident.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host.h"

// An identifier read, not owned: whoever passes it keeps the reference.
// Made from a bare HVID without a word, so readers may take it in place of
// one.
class BorrowedIdent {
 public:
  constexpr BorrowedIdent(zym_hvid hvid) noexcept : hvid_(hvid) {}  // NOLINT: implicit by design
  constexpr zym_hvid get() const noexcept { return hvid_; }

 private:
  zym_hvid hvid_;
};

// One counted reference on one of the registry's own identifiers, given
// back when the holder goes, also when a report unwinds through it.
//
// The give-back never reports: it finds the entry by the identifier's
// string, and the registry's own identifier is a held pointer heap variable
// that the registry made holding a scalar string, which programs may read
// but neither assign nor free (and an HVID never names another heap
// variable later). So only a registry damaged from outside the host could
// make it report, and a report from a destructor ends the process. Hold
// here only identifiers the registry gave out (fwIdent_get, or a field
// such an identifier was stored in); a restored identifier, or any HVID
// that came from outside, stays with the code that gives it back by hand.
class IdentRef {
 public:
  IdentRef() noexcept = default;
  // Takes over the reference that `hvid` (0 for none) is counted for.
  explicit IdentRef(zym_hvid hvid) noexcept : hvid_(hvid) {}
  // A new reference on the identifier of `s` (fwIdent_get).
  static IdentRef of(const zym_string& s) { return IdentRef(fwIdent_get(s)); }

  IdentRef(const IdentRef&) = delete;
  IdentRef& operator=(const IdentRef&) = delete;
  IdentRef(IdentRef&& other) noexcept : hvid_(other.release()) {}
  // The reference held before goes back after the new one is in place, so
  // the same string keeps its entry.
  IdentRef& operator=(IdentRef&& other) noexcept {
    IdentRef old(std::exchange(hvid_, other.release()));
    return *this;
  }
  ~IdentRef() {
    if (hvid_ != 0) fwIdent_releaseHVID(hvid_);
  }

  zym_hvid get() const noexcept { return hvid_; }
  // Hands the reference over (to a field, a table key): nothing goes back.
  zym_hvid release() noexcept { return std::exchange(hvid_, 0); }

 private:
  zym_hvid hvid_ = 0;
};
static_assert(sizeof(IdentRef) == sizeof(zym_hvid) && sizeof(BorrowedIdent) == sizeof(zym_hvid));

// Field `position` of `data` becomes the identifier of `name`, as
// fw_ident_field_set makes it, for a holder whose `held` owns the field's
// reference until it hands it over: `held` then owns the new one, and the
// old one goes back.
inline void fw_ident_field_set(unsigned char* data, size_t position, const zym_string& name, IdentRef& held) {
  assert(held.get() == fw_field<zym_hvid>(data, position));
  IdentRef named = IdentRef::of(name);  // taken first: the same name keeps its entry
  fw_set_field<zym_hvid>(data, position, named.get());
  held = std::move(named);
}

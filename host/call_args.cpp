// call_args.cpp -- argument lists of the embedding API: zym::Args, what a
// C++ routine or method sees of its call, and zym::ArgVars, arguments made
// in place in the call's own variables.
#include <optional>
#include <string>

#include "host/embed.hpp"
#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

// ---- ArgVars -------------------------------------------------------------------

void ArgVars::add_string(std::string_view text) {
  if (n_ == kMax) full();                  // before the copy, which would be left behind
  zym_string s = rt().strings.make(text);  // first: a failure leaves the list as it was
  set(next(), ZYM_T_STRING).value.s = s;
  strings_ = true;
}

void ArgVars::full() { raise(err::ArgCount, "at most " + std::to_string(kMax) + " arguments are made in place"); }

void ArgVars::release() {
  for (int i = 0; i < n_; ++i) release_var(&vars_[i]);
}

// ---- Args ----------------------------------------------------------------------

Value Args::copy_of(size_t i) const {
  if (i >= size()) raise(err::ArgCount, "argument " + std::to_string(i + 1) + " was not given");
  return var_to_value(argv_[i]);
}

void Args::set(size_t i, const Value& v) const {
  if (i >= size()) raise(err::ArgCount, "argument " + std::to_string(i + 1) + " was not given");
  value_to_var(v, argv_[i]);
}

zym_hvid Args::self() const {
  if (size() == 0 || argv_[0]->type != ZYM_T_OBJREF) raise(err::NotObjRef, "a method's object is required");
  return argv_[0]->value.hvid;
}

std::vector<std::string> Args::keyword_names() const {
  std::vector<std::string> out;
  if (kw_)
    for (const auto& item : kw_->items) out.push_back(item.name);
  return out;
}

bool Args::has_keywords() const { return kw_ && !kw_->items.empty(); }

std::optional<Value> Args::keyword(std::string_view name) const {
  if (!kw_) return std::nullopt;
  for (const auto& item : kw_->items)
    if (NoCaseEq{}(item.name, name)) return var_to_value(item.var);
  return std::nullopt;
}

}  // namespace zym

// names.cpp -- the embedding calls that take a name or a path as a
// std::string_view: each is the call that takes it as a std::string.
#include "host/embed.hpp"

namespace zym {

// Each call here copies its std::string_view into a temporary std::string and forwards the rest
// unchanged. The explicit conversion is what selects the other overload: passing the view itself
// would choose the same function again and recurse without end. The temporary lives until the
// forwarded call returns.
int Host::load_module(std::string_view path) { return load_module(std::string(path)); }

int Host::load_module(std::string_view name, zym_load_fn load, zym_reset_fn reset) {
  return load_module(std::string(name), load, reset);
}

// fn is this call's own object, so it is moved on and not copied a second time.
void Host::define_procedure(std::string_view name, Procedure fn, uint16_t min_args, uint16_t max_args, bool keywords) {
  define_procedure(std::string(name), std::move(fn), min_args, max_args, keywords);
}

void Host::define_function(std::string_view name, Function fn, uint16_t min_args, uint16_t max_args, bool keywords) {
  define_function(std::string(name), std::move(fn), min_args, max_args, keywords);
}

void Host::define_struct(std::string_view name, const std::vector<FieldDef>& fields) {
  define_struct(std::string(name), fields);
}

void Host::set_var(std::string_view name, const Value& v) { set_var(std::string(name), v); }

Value Host::get_var(std::string_view name) const { return get_var(std::string(name)); }

bool Host::has_var(std::string_view name) const { return has_var(std::string(name)); }

void Host::delete_var(std::string_view name) { delete_var(std::string(name)); }

// Only the path is converted; the list of names goes through by reference.
void Host::save(std::string_view path, const std::vector<std::string>& names) { save(std::string(path), names); }

std::vector<std::string> Host::restore(std::string_view path) { return restore(std::string(path)); }

SaveFileInfo Host::inspect(std::string_view path) const { return inspect(std::string(path)); }

}  // namespace zym

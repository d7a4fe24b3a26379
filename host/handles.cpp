// handles.cpp -- the programs' face over the host's calls: owned and
// borrowed objects, sends that say how they ended, queries that give their
// answer or nothing, and the data a closure's callable is handed.
#include "host/errors.hpp"
#include "host/framework.hpp"
#include "host/runtime.hpp"
#include "host/send_report.hpp"

namespace zym {

namespace {

// Method words interned once for the process (names stay interned across
// session resets).
MethodHandle word(MethodHandle& cache, const char* name) {
  if (!cache) cache = host().method_handle(name);
  return cache;
}

MethodHandle g_sendmessage, g_sendquery;

}  // namespace

bool ObjectRef::alive() const { return host().is_object(hvid_); }

Value ObjectRef::call(std::string_view method, std::vector<Arg> args, std::vector<Keyword> kws) const {
  return host().call_method(hvid_, method, std::move(args), std::move(kws));
}

Value ObjectRef::field(std::string_view tag) const { return host().field(hvid_, tag); }

void ObjectRef::set_field(std::string_view tag, const Value& v) const { host().set_field(hvid_, tag, v); }

void Object::reset(zym_hvid other) {
  zym_hvid gone = hvid_;
  hvid_ = other;
  if (gone != 0) host().destroy(gone);
}

void Object::destroy_quietly() noexcept {
  if (hvid_ == 0) return;
  if (!released_on_host_thread("an owned object", hvid_)) {
    hvid_ = 0;
    return;
  }
  try {
    host().destroy(hvid_);
  } catch (...) {  // a destructor cannot report; reset() does
  }
  hvid_ = 0;
}

Object Host::make(std::string_view cls, std::vector<Keyword> kws) {
  host_thread_only();
  return Object(create(cls, std::move(kws)));
}

SendOutcome Host::send(ObjectRef handler, std::string_view message) {
  host_thread_only();
  forget_last_send();  // a module that does not report leaves it so, not an earlier send's
  Value args[1] = {Value::string(message)};
  try {
    call_method(handler.hvid(), word(g_sendmessage, framework::kSendMessage), std::span<const Value>(args, 1));
  } catch (const Error&) {
    rethrow_dataless_send_failure();
  }
  return last_send();
}

SendOutcome Host::send(ObjectRef handler, std::string_view message, const Value& data) {
  host_thread_only();
  forget_last_send();
  Value args[2] = {Value::string(message), data};
  call_method(handler.hvid(), word(g_sendmessage, framework::kSendMessage), std::span<const Value>(args, 2));
  return last_send();
}

std::optional<Value> Host::ask(ObjectRef handler, std::string_view message) {
  host_thread_only();
  std::vector<Keyword> kws{{framework::kMessageKeyword, Value::string(message)}};
  if (handler) kws.push_back({framework::kHandlerKeyword, Value::objref(handler.hvid())});
  Object query = make(framework::kQueryClass, std::move(kws));
  if (!query) raise(err::BadDefinition, "the query's INIT refused it");
  Value answer = call_method(query.hvid(), word(g_sendquery, framework::kSendQuery), {});
  // A query that nobody answered holds no result: its placeholder text is
  // not an answer.
  if (field(query.hvid(), framework::kQueryResult).hvid() == 0) return std::nullopt;
  query.reset();
  return answer;
}

}  // namespace zym

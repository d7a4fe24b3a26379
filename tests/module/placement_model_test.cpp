// placement_model_test.cpp -- behaviour placement checked against a small
// reference model. Random sequences of register, unregister, scope,
// unscope, sethandler, setmessagestring, ADDBEHAVIOR, REMOVEBEHAVIOR,
// CLEANUP, INIT run again on a handler (in a second walk) and destroys in
// any order on small forests of handlers (depth up
// to 4) run through the host by method name; after every step the model and
// the system must agree on which handler holds which behaviour, where each
// registration is held, what each handler scopes, which behaviours are
// registered, every identifier's count and whether (and which) the
// top-level handler exists. At the end everything is destroyed, and
// identifier counts, heap variables and memory blocks are back where they
// started.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/module/messaging_fixture.hpp"

namespace {

using messaging::expect_nothing_left;
using messaging::ident_count;
using messaging::Messaging;
using messaging::top_level;
using zym::Value;

const std::vector<std::string> kMessages = {"alpha", "beta", "gamma"};
constexpr int kMaxDepth = 4;  // handlers from a root of the forest down
constexpr size_t kMaxHandlers = 7;
constexpr size_t kMaxBehaviors = 9;

// ---- the reference model ------------------------------------------------------------------
//
// The placement rule as plain walks over std containers. A top-level handler
// that the model makes during a step gets a provisional number (from
// kProvisional up) until the step is over and the system's HVID for it is
// known.

constexpr zym_hvid kProvisional = 0xfff00000u;

struct ModelHandler {
  zym_hvid my = 0;  // MYHANDLER
  bool has_table = true;
  std::map<std::string, std::set<zym_hvid>> table;  // message -> behaviours held
};

struct ModelBehavior {
  std::string message;
  zym_hvid my = 0;
  bool registered = false;
  zym_hvid held_at = 0;  // where its registration is held, 0 for nowhere
  std::string held_for;  // and for which message
};

struct Model {
  std::map<zym_hvid, ModelHandler> handlers;  // every live handler, the top-level one included
  std::map<zym_hvid, ModelBehavior> behaviors;
  std::map<std::string, int> counts;  // identifier references per message
  zym_hvid top = 0;
  zym_hvid next_provisional = kProvisional;
  std::vector<zym_hvid> deleted;  // handlers the module deleted itself in this step

  zym_hvid top_level() {
    if (top == 0) {
      top = next_provisional++;
      handlers[top] = ModelHandler{};
    }
    return top;
  }
  // A handler that is gone reads as none.
  zym_hvid live(zym_hvid h) const { return handlers.count(h) ? h : 0; }
  zym_hvid parent(zym_hvid h) {
    zym_hvid my = live(handlers.at(h).my);
    if (my != 0) return my;
    return h == top ? 0 : top_level();
  }
  zym_hvid behavior_parent(zym_hvid b) {
    zym_hvid my = live(behaviors.at(b).my);
    return my != 0 ? my : top_level();
  }
  std::set<zym_hvid>* list(zym_hvid h, const std::string& m) {
    ModelHandler& mh = handlers.at(h);
    if (!mh.has_table) return nullptr;
    auto it = mh.table.find(m);
    return it == mh.table.end() ? nullptr : &it->second;
  }
  // The entry of `b` at `h` for `m` is gone: so is a registration held there.
  void left(zym_hvid h, const std::string& m, zym_hvid b) {
    ModelBehavior& mb = behaviors.at(b);
    if (mb.held_at == h && mb.held_for == m) mb.held_at = 0;
  }

  // Where the behaviour lands.
  std::pair<zym_hvid, std::string> add(zym_hvid h, zym_hvid b) {
    const std::string m = behaviors.at(b).message;
    for (;;) {
      if (std::set<zym_hvid>* l = list(h, m)) {
        l->insert(b);
        return {h, m};
      }
      zym_hvid p = parent(h);
      if (p == 0) {
        scope(h, m);
        list(h, m)->insert(b);
        return {h, m};
      }
      h = p;
    }
  }
  // REMOVEBEHAVIOR: the first on the chain that holds it under its message now.
  void remove(zym_hvid h, zym_hvid b) {
    const std::string m = behaviors.at(b).message;
    for (;;) {
      if (std::set<zym_hvid>* l = list(h, m); l != nullptr && l->erase(b) == 1) {
        left(h, m, b);
        if (h == top && l->empty()) unscope(h, m);
        return;
      }
      zym_hvid p = parent(h);
      if (p == 0) return;
      h = p;
    }
  }
  // Out of the one entry at `h` for `m`.
  void take_out(zym_hvid h, const std::string& m, zym_hvid b) {
    if (!handlers.count(h)) return;
    std::set<zym_hvid>* l = list(h, m);
    if (l == nullptr || l->erase(b) == 0) return;
    left(h, m, b);
    if (h == top && l->empty()) unscope(h, m);
  }
  void scope(zym_hvid h, const std::string& m) {
    if (list(h, m) != nullptr || !handlers.at(h).has_table) return;
    handlers.at(h).table[m];
    ++counts[m];
    if (zym_hvid p = parent(h)) rescope(p, m);
  }
  void rescope(zym_hvid h, const std::string& m) {
    for (;;) {
      if (std::set<zym_hvid>* l = list(h, m)) {
        const std::set<zym_hvid> snapshot = *l;
        for (zym_hvid b : snapshot) reregister(b);
        return;
      }
      zym_hvid p = parent(h);
      if (p == 0) return;
      h = p;
    }
  }
  void unscope(zym_hvid h, const std::string& m) {
    if (!handlers.at(h).has_table) return;
    if (std::set<zym_hvid>* l = list(h, m)) {
      const std::set<zym_hvid> snapshot = *l;
      handlers.at(h).table.erase(m);
      for (zym_hvid b : snapshot) left(h, m, b);
      for (zym_hvid b : snapshot) reregister(b);
      --counts[m];
    }
    // Placing the behaviours again may have replaced the top-level handler.
    if (h == top && handlers.at(h).table.empty()) {
      handlers.erase(h);
      deleted.push_back(h);
      top = 0;
    }
  }

  void register_(zym_hvid b) {
    if (behaviors.at(b).registered) return;
    auto [at, m] = add(behavior_parent(b), b);
    ModelBehavior& mb = behaviors.at(b);
    mb.held_at = at;
    mb.held_for = m;
    mb.registered = true;
  }
  // Out of where its registration is held, whatever changed since.
  void unregister(zym_hvid b) {
    ModelBehavior& mb = behaviors.at(b);
    if (!mb.registered) return;
    if (mb.held_at != 0) take_out(mb.held_at, mb.held_for, b);
    behaviors.at(b).held_at = 0;
    behaviors.at(b).registered = false;
  }
  void reregister(zym_hvid b) {
    if (!behaviors.at(b).registered) return;
    unregister(b);
    register_(b);
  }

  void cleanup_handler(zym_hvid h) {
    if (h == top) top = 0;  // forgotten first; the object lives on as a plain handler
    ModelHandler& mh = handlers.at(h);
    if (!mh.has_table) return;
    for (auto& [m, held] : mh.table) {
      --counts[m];
      for (zym_hvid b : held) {
        ModelBehavior& mb = behaviors.at(b);
        if (mb.held_at == h && mb.held_for == m) {
          mb.registered = false;
          mb.held_at = 0;
        }
      }
    }
    mh.table.clear();
    mh.has_table = false;
  }
  // INIT run again on a live handler: the parent it is given, and an empty
  // table in place of the one it had, whose behaviours leave it as on
  // CLEANUP.
  void init_handler(zym_hvid h, zym_hvid parent) {
    cleanup_handler(h);
    handlers.at(h).has_table = true;
    handlers.at(h).my = parent;
  }
  void destroy_handler(zym_hvid h) {
    cleanup_handler(h);
    handlers.erase(h);
  }
  // Out of every table that holds it.
  void destroy_behavior(zym_hvid b) {
    unregister(b);
    for (zym_hvid h : holders(b))
      for (const std::string& m : messages_holding(h, b)) take_out(h, m, b);
    --counts[behaviors.at(b).message];
    behaviors.erase(b);
  }
  void set_message(zym_hvid b, const std::string& m) {
    --counts[behaviors.at(b).message];
    ++counts[m];
    behaviors.at(b).message = m;
  }
  // SETHANDLER: refused when `to`'s chain of handlers reaches `x`.
  bool closes_loop(zym_hvid x, zym_hvid to) const {
    for (zym_hvid h = live(to); h != 0; h = live(handlers.at(h).my))
      if (h == x) return true;
    return false;
  }

  // Where the behaviour is held, in any table.
  std::vector<zym_hvid> holders(zym_hvid b) const {
    std::vector<zym_hvid> out;
    for (const auto& [h, mh] : handlers)
      for (const auto& [m, held] : mh.table)
        if (held.count(b)) {
          out.push_back(h);
          break;
        }
    return out;
  }
  std::vector<std::string> messages_holding(zym_hvid h, zym_hvid b) const {
    std::vector<std::string> out;
    if (!handlers.count(h)) return out;
    for (const auto& [m, held] : handlers.at(h).table)
      if (held.count(b)) out.push_back(m);
    return out;
  }
  int depth(zym_hvid h) const {
    int d = 0;
    for (; h != 0; h = live(handlers.at(h).my)) ++d;
    return d;
  }
  // Handlers from `h` down to its deepest descendant, `h` counted.
  int height(zym_hvid h) const {
    int most = 0;
    for (const auto& [c, mh] : handlers)
      if (mh.my == h) most = std::max(most, height(c));
    return most + 1;
  }

  // After the step: the provisional top-level handler is the system's.
  void bind_top(zym_hvid real) {
    if (top < kProvisional || real == 0) return;  // none: the comparison reports it
    handlers[real] = handlers.at(top);
    handlers.erase(top);
    for (auto& [b, mb] : behaviors)
      if (mb.held_at == top) mb.held_at = real;
    top = real;
  }
};

// ---- the test ---------------------------------------------------------------------------------

// One step through the host: what it was, and the report if the host made
// one (noted, not thrown, so that it can be held against the model).
struct Attempt {
  std::ostringstream what;
  bool refused = false;
  template <class Real>
  void operator()(Real&& real) {
    try {
      real();
    } catch (const zym::Error& e) {
      refused = true;
      what << " -> " << e.what();
    }
  }
};

class PlacementModel : public Messaging {
 protected:
  void SetUp() override {
    Messaging::SetUp();
    // Every message is known to the registry from the start, at count 0,
    // so that the method calls that take a message string for one call
    // leave the counts as the model has them.
    start = h.stats();
    for (const std::string& m : kMessages) {
      h.call("FWIDENT_RELEASE", {h.call("GET_FWIDENT", {Value::string(m)})});
      model.counts[m] = 0;
    }
  }

  std::vector<zym_hvid> plain_handlers() const {
    std::vector<zym_hvid> out;
    for (const auto& [hv, mh] : model.handlers)
      if (hv != model.top) out.push_back(hv);
    return out;
  }
  std::vector<zym_hvid> all_handlers() const {
    std::vector<zym_hvid> out;
    for (const auto& [hv, mh] : model.handlers) out.push_back(hv);
    return out;
  }
  std::vector<zym_hvid> behaviors() const {
    std::vector<zym_hvid> out;
    for (const auto& [b, mb] : model.behaviors) out.push_back(b);
    return out;
  }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  }
  bool chance(int percent) { return std::uniform_int_distribution<int>(1, 100)(rng) <= percent; }
  const std::string& message() { return pick(kMessages); }

  // The first difference between the model and the system, "" for none.
  std::string difference() {
    std::ostringstream d;
    zym_hvid real_top = top_level();
    if (real_top != model.top) d << "top-level handler " << real_top << ", model " << model.top << "; ";
    for (zym_hvid gone : model.deleted)
      if (h.is_object(gone)) d << "handler " << gone << " should be deleted; ";
    for (const auto& [hv, mh] : model.handlers) {
      if (!h.is_object(hv)) {
        d << "handler " << hv << " is gone; ";
        continue;
      }
      if (std::string problem = messagehandler_check(hv); !problem.empty()) d << problem << "; ";
      for (const std::string& m : kMessages) {
        bool model_scoped = mh.has_table && mh.table.count(m);
        if (scoped(hv, m) != model_scoped) d << "handler " << hv << " scopes " << m << ": " << !model_scoped << "; ";
        std::vector<zym_hvid> want;
        if (model_scoped) want.assign(mh.table.at(m).begin(), mh.table.at(m).end());
        std::vector<zym_hvid> got = held(hv, m);
        if (got != want)
          d << "handler " << hv << " holds " << got.size() << " for " << m << ", model " << want.size() << "; ";
      }
    }
    for (const auto& [b, mb] : model.behaviors) {
      if (registered(b) != mb.registered) d << "behaviour " << b << " registered: " << !mb.registered << "; ";
      const Placements* p = places_of(b);
      zym_hvid at = p != nullptr && p->known ? p->registration.handler : 0;
      if (at != mb.held_at) d << "behaviour " << b << " registered at " << at << ", model " << mb.held_at << "; ";
    }
    for (const auto& [hv, mh] : model.handlers)
      if (std::string problem = places_check_handler(hv); !problem.empty()) d << problem << "; ";
    if (std::string problem = places_check(); !problem.empty()) d << problem << "; ";
    for (const std::string& m : kMessages)
      if (ident_count(m) != model.counts.at(m))
        d << "count of " << m << " " << ident_count(m) << ", model " << model.counts.at(m) << "; ";
    if (const char* problem = fwIdent_check()) d << problem;
    return d.str();
  }

  // One random step, run on the model and through the host; `what` says
  // which. False when the system refused a step the model accepts or the
  // other way round.
  bool step(std::string& what) {
    model.deleted.clear();
    std::vector<zym_hvid> hs = plain_handlers(), all = all_handlers(), bs = behaviors();
    Attempt run;
    std::ostringstream& w = run.what;
    bool expect_refusal = false;
    int op = std::uniform_int_distribution<int>(0, init_again ? 13 : 12)(rng);
    if ((op == 0 && hs.size() < kMaxHandlers) || hs.empty()) {
      std::vector<zym_hvid> parents = {0};
      for (zym_hvid p : hs)
        if (model.depth(p) < kMaxDepth) parents.push_back(p);
      zym_hvid p = pick(parents);
      w << "new handler under " << p;
      zym_hvid made = 0;
      run([&] { made = handler(p); });
      model.handlers[made].my = p;
    } else if ((op == 1 && bs.size() < kMaxBehaviors) || bs.empty()) {
      std::vector<zym_hvid> parents = hs;
      parents.push_back(0);
      zym_hvid p = pick(parents);
      const std::string m = message();
      bool reg = chance(70);
      w << "new behaviour " << m << " under " << p << (reg ? " registered" : "");
      zym_hvid made = 0;
      run([&] { made = behavior(m, p, reg, false, "ZYMFWBEHAVIOR"); });
      model.behaviors[made] = {m, p, false, 0, ""};
      ++model.counts[m];
      if (reg) model.register_(made);
    } else if (op == 2 || op == 3) {
      zym_hvid b = pick(bs);
      w << (op == 2 ? "REGISTER " : "UNREGISTER ") << b;
      run([&] { h.call_method(b, op == 2 ? "REGISTER" : "UNREGISTER"); });
      op == 2 ? model.register_(b) : model.unregister(b);
    } else if (op == 4 || op == 5) {
      zym_hvid hv = pick(all);
      const std::string m = message();
      w << (op == 4 ? "SCOPEMESSAGE " : "UNSCOPEMESSAGE ") << hv << " " << m;
      run([&] { h.call_method(hv, op == 4 ? "SCOPEMESSAGE" : "UNSCOPEMESSAGE", {Value::string(m)}); });
      op == 4 ? model.scope(hv, m) : model.unscope(hv, m);
    } else if (op == 6) {
      // A handler or a behaviour gets another handler (or none), the
      // top-level handler too, which the module may delete while it is
      // named: a handler that is gone reads as none.
      std::vector<zym_hvid> targets = all;
      targets.push_back(0);
      zym_hvid to = pick(targets);
      bool of_handler = !hs.empty() && chance(50);
      zym_hvid x = of_handler ? pick(hs) : pick(bs);
      if (of_handler && !model.closes_loop(x, to) && model.depth(to) + model.height(x) > kMaxDepth) to = 0;
      expect_refusal = of_handler && model.closes_loop(x, to);
      w << "SETHANDLER " << x << " " << to;
      run([&] { h.call_method(x, "SETHANDLER", {Value::objref(to)}); });
      if (!expect_refusal) (of_handler ? model.handlers.at(x).my : model.behaviors.at(x).my) = to;
    } else if (op == 7 || op == 8) {
      zym_hvid hv = pick(all), b = pick(bs);
      w << (op == 7 ? "ADDBEHAVIOR " : "REMOVEBEHAVIOR ") << hv << " " << b;
      run([&] { h.call_method(hv, op == 7 ? "ADDBEHAVIOR" : "REMOVEBEHAVIOR", {Value::objref(b)}); });
      if (op == 7) model.add(hv, b);
      else model.remove(hv, b);
    } else if (op == 9) {
      zym_hvid hv = pick(all);
      w << "CLEANUP " << hv;
      run([&] { h.call_method(hv, "CLEANUP"); });
      model.cleanup_handler(hv);
    } else if (op == 10) {
      zym_hvid hv = pick(all);  // named by others or not: they go on at the top-level handler
      w << "destroy handler " << hv;
      run([&] { h.destroy(hv); });
      model.destroy_handler(hv);
    } else if (op == 11) {
      zym_hvid b = pick(bs);
      w << "destroy behaviour " << b;
      run([&] { h.destroy(b); });
      model.destroy_behavior(b);
    } else if (op == 13 && !hs.empty()) {
      // A new table where the registrations kept from the old one named
      // their entries: each lands where the chain says.
      std::vector<zym_hvid> targets = all;
      targets.push_back(0);
      zym_hvid x = pick(hs), to = pick(targets);
      if (model.closes_loop(x, to) || model.depth(to) + model.height(x) > kMaxDepth) to = 0;
      w << "INIT " << x << " under " << to;
      std::vector<zym::Keyword> kw;
      if (to != 0) kw.push_back({"HANDLER", Value::objref(to)});
      run([&] { h.call_method(x, "INIT", {}, kw); });
      model.init_handler(x, to);
    } else {
      // Registered or not: it stays held under the message it was placed for.
      zym_hvid b = pick(bs);
      const std::string m = message();
      w << "SETMESSAGESTRING " << b << " " << m;
      run([&] { h.call_method(b, "SETMESSAGESTRING", {Value::string(m)}); });
      model.set_message(b, m);
    }
    if (!run.refused) model.bind_top(top_level());
    what = w.str();
    return run.refused == expect_refusal;
  }

  void walk_and_destroy_all();

  Model model;
  bool init_again = false;  // INIT run again on handlers among the steps
  std::mt19937 rng{20261224};
  zym::Stats start;  // before the messages were interned
};

// The walk, then everything destroyed in any order.
void PlacementModel::walk_and_destroy_all() {
  constexpr int kSteps = 10000;
  int refusals_seen = 0, tops_deleted = 0, deepest = 0;
  for (int i = 0; i < kSteps; ++i) {
    std::string what;
    bool agreed = step(what);
    refusals_seen += what.find(" -> ") != std::string::npos;
    ASSERT_TRUE(agreed) << "step " << i << ": " << what;
    std::string d = difference();
    ASSERT_EQ(d, "") << "step " << i << ": " << what;
    tops_deleted += static_cast<int>(model.deleted.size());
    for (const auto& [hv, mh] : model.handlers) deepest = std::max(deepest, model.depth(hv));
  }
  // The walk went where it matters.
  EXPECT_GT(refusals_seen, 0) << "no SETHANDLER loop was tried";
  EXPECT_GT(tops_deleted, 0) << "the module never deleted a top-level handler";
  EXPECT_EQ(deepest, kMaxDepth);

  // Everything goes, in any order.
  std::vector<std::pair<bool, zym_hvid>> rest;  // (is a handler, HVID)
  for (zym_hvid b : behaviors()) rest.push_back({false, b});
  for (zym_hvid hv : all_handlers()) rest.push_back({true, hv});
  std::shuffle(rest.begin(), rest.end(), rng);
  for (auto [is_handler, hv] : rest) {
    if (is_handler && !model.handlers.count(hv)) continue;  // the module deleted it
    model.deleted.clear();
    ASSERT_NO_THROW(h.destroy(hv)) << hv;
    is_handler ? model.destroy_handler(hv) : model.destroy_behavior(hv);
    model.bind_top(top_level());
    ASSERT_EQ(difference(), "") << "destroying " << hv;
  }
  expect_nothing_left(h, kMessages, start);
}

TEST_F(PlacementModel, RandomStepsOnSmallForestsAgreeWithTheReferenceAndLeaveNothingBehind) { walk_and_destroy_all(); }

// With handlers initialised again (each a new table), among them those the
// last registration at them found its entry in.
TEST_F(PlacementModel, RandomStepsWithHandlersInitialisedAgainAgreeWithTheReference) {
  init_again = true;
  rng.seed(20270104);
  walk_and_destroy_all();
}

}  // namespace

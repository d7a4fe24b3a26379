// load_test.cpp -- loading the module library: what ZYM_Load registers,
// what it leaves out when the host refuses a step, and what the library
// exports. A module loads once per process, so each load runs in a child.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <span>
#include <sstream>
#include <string>

#include "host/embed.hpp"
#include "module/zym_glintwork_rtn_tbl.hpp"

namespace {

using Names = std::set<std::string>;

// What the library should register: the names in its tables, read from the
// module's code linked into this test (never run here; its symbols are
// local to the loaded library, so the two copies cannot meet).
Names names_of(std::span<const zym_routine_def> table) {
  Names names;
  for (const zym_routine_def& r : table) names.insert(r.name);
  return names;
}

enum class Expect { Nothing, Functions, Everything };

Names expected(Expect e) {
  Names names;
  if (e == Expect::Nothing) return names;
  names = names_of(zym_glintwork_function_table());
  if (e == Expect::Everything) {
    Names procedures = names_of(zym_glintwork_procedure_table());
    names.insert(procedures.begin(), procedures.end());
  }
  return names;
}

std::string joined(const Names& names) {
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

struct LoadCase {
  const char* name;
  zym::Faults faults;
  int result;
  Expect routines;
};
// Shown by its name in test names and reports.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ModuleLoad : public testing::TestWithParam<LoadCase> {};

// In a child: load under the case's faults, then exit 0 when the result and
// the registered routines are as expected, 1 with a report otherwise.
[[noreturn]] void load_and_check(const LoadCase& c) {
  zym::Host& h = zym::host();
  h.set_faults(c.faults);
  auto before = h.routines();  // the host's own routines, if it has any
  int result = h.load_module(ZYM_MODULE_PATH);
  auto after = h.routines();
  Names got(after.begin(), after.end());
  for (const auto& n : before) got.erase(n);
  if (result != c.result || got != expected(c.routines)) {
    std::cerr << "ZYM_Load gave " << result << "; routines: " << joined(got) << "\n";
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST_P(ModuleLoad, RegistersExactlyWhatTheHostAccepted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(load_and_check(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleLoad,
    testing::Values(
        LoadCase{"AllAccepted", {}, 1, Expect::Everything},
        LoadCase{"BlockRefusedRegistersNothing", {.refuse_message_blocks = true}, 0, Expect::Nothing},
        LoadCase{"FunctionTableRefusedSkipsProcedures", {.refuse_function_tables = true}, 0, Expect::Nothing},
        LoadCase{"ProcedureTableRefusedKeepsFunctions", {.refuse_procedure_tables = true}, 0, Expect::Functions}),
    [](const testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.name); });

TEST(ModuleLibrary, ExportsOnlyItsTwoEntryPoints) {
  std::string command = std::string("nm -D --defined-only ") + ZYM_MODULE_PATH;
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  Names symbols;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) symbols.insert(name);
  }
  ASSERT_EQ(pclose(out), 0);
  EXPECT_EQ(symbols, (Names{"ZYM_Load", "ZYM_ResetSession"}));
}

}  // namespace

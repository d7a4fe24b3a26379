// save_inspect.cpp -- Host::inspect: a save file described as it stands,
// read by the restore's own reader in its inspecting mode, so a file is
// judged exactly as a restore would judge it.
#include "host/embed.hpp"
#include "host/errors.hpp"
#include "host/runtime.hpp"
#include "host/save_format.hpp"
#include "host/save_reader.hpp"
#include "host/values.hpp"

namespace zym {

static_assert(save::kEntryDangling == static_cast<uint8_t>(Type::Undef));

SaveFileInfo Host::inspect(const std::string& path) const {
  CommandScope command;
  refuse_nul(path, "cannot inspect: the path");  // as save and restore do: the name would be cut there
  try {
    save::Restore file(path, save::ReadFor::Inspect);
    SaveFileInfo info;
    info.version = save::kVersion;  // the reader refuses any other
    info.size = save::kHeaderSize + file.body_size();
    info.checksum = file.body_crc();
    for (size_t i = 0; i < file.names().size(); ++i)
      info.roots.emplace_back(file.names()[i], var_to_value(&file.named_value(i)));
    info.heap.reserve(file.heap_vars());
    for (size_t i = 0; i < file.heap_vars(); ++i) {
      save::Restore::Entry e = file.entry(i);
      info.heap.push_back({e.hvid, static_cast<Type>(e.kind), e.flags, var_to_value(&e.value)});
    }
    return info;
  } catch (const save::Failure& f) {
    throw Error(save::kRestoreFailed, f.what(), running_routine());
  } catch (const Error& e) {
    throw Error(e.code(), "cannot inspect " + ("\"" + path + "\"") + ": " + e.text(), e.routine());
  }
}

}  // namespace zym

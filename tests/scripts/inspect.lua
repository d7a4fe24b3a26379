-- Reading a save file without restoring it: zym.inspect in this session,
-- and zym --inspect in another process, where the file's classes are not
-- defined. Neither changes anything, also when the file is refused.
local dir = os.getenv("ZYM_TEST_TMP") or "."
local path = dir .. "/inspect-test.zym"
local zym_command = arg[-1]
local function tmp(s) return (s:gsub(dir:gsub("%p", "%%%0"), "TMP")) end

zym.class("NOTE", {base = "ZYMFWSAVEABLE", fields = {{"TEXT", "string"}, {"NEXT", "objref"}}})
local second = zym.new("NOTE")
local first = zym.new("NOTE")
zym.setfield(first, "TEXT", "first")
zym.setfield(first, "NEXT", second)
zym.setfield(second, "NEXT", second)
local gone = zym.new("NOTE")
zym.setfield(second, "NEXT", gone)
zym.destroy(gone)
local cell = zym.ptr({LABEL = "cell", AT = zym.ptr(2.5)})
-- One root, so that its order in the file does not hang on Lua's table order.
zym.save(path, {notes = {HEAD = first, CELL = cell, COUNT = 3}})

local function counts()
  local s = zym.stats()
  return string.format("%d heap, %d temporaries, %d named, %d blocks", s.heap_vars, s.temporaries,
                       s.named_vars, s.memory_blocks)
end

local function show(v)
  if type(v) ~= "table" then return type(v) == "string" and string.format("%q", v) or tostring(v) end
  if v.ptr then return "ptr " .. v.ptr end
  if v.objref then return "objref " .. v.objref end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. show(v[k]) end
  return "{" .. table.concat(parts, " ") .. "}"
end

local before = counts()
local info = zym.inspect(path)
print("version " .. info.version, "size matches the file: " .. tostring(info.size == io.open(path):seek("end")))
local names = {}
for name, value in pairs(info.roots) do names[#names + 1] = name .. " = " .. show(value) end
table.sort(names)
print("roots: " .. table.concat(names, "; "))
for _, h in ipairs(info.heap) do
  print(h.hvid, h.kind, h.class or h.type or "", h.structure or "", show(h.fields or h.value))
end
print("unchanged: " .. tostring(counts() == before))

print("-- refused files")
local bad = io.open(dir .. "/not-a-save.zym", "w")
bad:write("just text\n")
bad:close()
for _, p in ipairs({dir .. "/not-a-save.zym", dir .. "/missing.zym"}) do
  local ok, e = pcall(zym.inspect, p)
  local _, restore_e = pcall(zym.restore, p)
  print(ok, tmp(e.text), e.text == restore_e.text, counts() == before)
end
local ok, e = pcall(zym.inspect)
print(ok, e)

print("-- zym --inspect, in a process without NOTE")
local listing = io.popen(zym_command .. " --inspect " .. path):read("a")
io.write((tmp(listing):gsub("checksum %x+", "checksum C")))
io.stdout:flush()
local _, how, status = os.execute(zym_command .. " --inspect " .. dir .. "/not-a-save.zym 2>" .. dir .. "/err.txt")
print(how, status, tmp(io.open(dir .. "/err.txt"):read("a")))

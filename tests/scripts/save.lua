-- Saving named values with all they reach, and restoring them in a new
-- session, with the module's restore pass running the Lua overrides.
local dir = os.getenv("ZYM_TEST_TMP") or "."
local path = dir .. "/save-test.zym"
os.remove(path)

local restored = {}
zym.class("NOTE", {base = "ZYMFWSAVEABLE", fields = {{"TEXT", "string"}, {"NEXT", "objref"}},
  procedures = {RESTORE = function(self)
    zym.call("ZYMFWSAVEABLE::RESTORE", self)
    restored[#restored + 1] = zym.field(self, "TEXT")
  end}})

local function note(text, next_note)
  local n = zym.new("NOTE")
  zym.setfield(n, "TEXT", text)
  if next_note then zym.setfield(n, "NEXT", next_note) end
  return n
end

local last = note("third")
local first = note("first", note("second", last))
local plain = zym.new("ZYMFWSAVEABLE")
plain:DORESTORE()  -- saved with its marker at 1.0
local gone = note("gone")
zym.setfield(last, "NEXT", gone)
zym.destroy(gone)  -- a dangling reference is saved too

zym.save(path, {head = first, plain = plain, numbers = {1, 2, 3}, title = "notes", ptr = zym.ptr(7)})
print("saved; named variables left behind:", zym.stats().named_vars)

zym.reset()
print("after reset:", zym.valid(first), zym.stats().heap_vars)

local got = zym.restore(path)
local names = {}
for k in pairs(got) do names[#names + 1] = k end
table.sort(names)
print("restored:", table.concat(names, " "))
print(got.title, table.concat(got.numbers, ","), zym.deref(got.ptr))
local head = got.head
print(head, head == first, zym.valid(head))
local chain, n = {}, head
while n and zym.valid(n) do
  chain[#chain + 1] = zym.field(n, "TEXT")
  n = zym.field(n, "NEXT")
end
print("chain:", table.concat(chain, " -> "))
local dangling = zym.field(zym.field(zym.field(head, "NEXT"), "NEXT"), "NEXT")
print("dangling still names nothing:", dangling ~= nil, zym.valid(dangling))

print("-- the restore pass")
print("markers as saved:", zym.field(head, "ZYMFWSAVEABLE_TOP"), zym.field(got.plain, "ZYMFWSAVEABLE_TOP"))
got.plain:DORESTORE()  -- marked already: does nothing
local second = zym.field(head, "NEXT")
zym.call("ZYMFWSAVEABLERESTOREARRAY", {second, head, got.plain, zym.field(second, "NEXT")})
print("RESTORE ran for:", table.concat(restored, ","))

print("-- a restore that fails changes nothing")
local f = io.open(dir .. "/corrupt.zym", "wb")
f:write("not a saved file")
f:close()
local before = zym.stats().heap_vars
local function without_dir(ok, err) return ok, (tostring(err):gsub(dir:gsub("%p", "%%%0"), "TMP")) end
print(without_dir(pcall(zym.restore, dir .. "/corrupt.zym")))
print(without_dir(pcall(zym.restore, dir .. "/missing.zym")))
print("heap variables unchanged:", zym.stats().heap_vars == before)
print(pcall(zym.save, path, {x = print}))

print("-- a restored name that a live variable box uses keeps the box as it was")
local probe = zym.var(0)
local next_name = "LUA_VAR_" .. (tonumber(tostring(probe):match("^variable LUA_VAR_(%d+)")) + 1)
zym.save(path, {[next_name] = "from the file"})  -- written while the name was free
local box = zym.var("mine")
local back = zym.restore(path)
print(back[next_name], box.value, tostring(box):match("^variable (%S+)") == next_name)

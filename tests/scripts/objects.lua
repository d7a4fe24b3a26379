-- Objects of the module's restorable class: creation, methods by name,
-- fields, identity, class tests and what happens once they are destroyed.
local a = zym.new("ZYMFWSAVEABLE")
local b = zym.new("zymfwsaveable")
print(zym.classof(a), zym.isa(a, "ZYMFWSAVEABLE"), zym.isa(a, "NOSUCHCLASS"), zym.isa(42, "ZYMFWSAVEABLE"))
print("version", zym.field(a, "ZYMFWSAVEABLE_VERSION"), "marker", zym.field(a, "zymfwsaveable_top"))

print("-- identity: one host reference is one Lua value")
local p = zym.ptr(a)
local again = zym.deref(p)
print(again == a, rawequal(again, a), a == b, zym.hvid(a) == zym.hvid(again))
local seen = {[a] = "a"}
print(seen[again])
zym.free(p)

print("-- methods by name, any case; a procedure gives nil")
print(a:DORESTORE(), zym.field(a, "ZYMFWSAVEABLE_TOP"))
a:resetrestored()
print(zym.field(a, "ZYMFWSAVEABLE_TOP"))
print(pcall(function() return a:NOSUCHMETHOD() end))
print(pcall(function() return a.DORESTORE(1) end))
print(pcall(function() return a:DORESTORE(1, 2, 3) end))

print("-- fields")
zym.setfield(a, "ZYMFWSAVEABLE_VERSION", 7)
print(zym.field(a, "ZYMFWSAVEABLE_VERSION"))
for _, bad in ipairs({{"NOFIELD", 1}, {"ZYMFWSAVEABLE_VERSION", "seven"}, {"ZYMFWSAVEABLE_VERSION", 1 << 40}}) do
  print(pcall(zym.setfield, a, bad[1], bad[2]))
end
print(zym.field(a, "ZYMFWSAVEABLE_VERSION"))

print("-- creation errors")
print(pcall(zym.new, "NOSUCHCLASS"))
print(pcall(zym.new, "ZYMFWSAVEABLE", {COLOUR = 1}))
print(pcall(zym.new, 12))

print("-- destroyed objects are reported, never read")
zym.destroy(b)
print(zym.valid(b), tostring(b))
print(pcall(zym.field, b, "ZYMFWSAVEABLE_TOP"))
print(pcall(function() return b:DORESTORE() end))
print(pcall(zym.call, "ZYMFWSAVEABLERESTOREARRAY", {a, b}))
zym.destroy(b)  -- again: nothing happens
print("destroyed twice", zym.valid(a), zym.valid(b))
zym.destroy(a)
print(zym.stats().heap_vars, zym.stats().temporaries)

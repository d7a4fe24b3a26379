-- Message identifiers as a program sees them: one per string, counted,
-- collected when given back, and refused arguments.
local a = zym.call("GET_FWIDENT", "greeting")
local b = zym.call("GET_FWIDENT", "greeting")
print(a == b, zym.deref(a), zym.type(a))
print(pcall(zym.free, a))

print("-- given back twice and collected: the string is interned afresh")
zym.call("FWIDENT_RELEASE", a)
zym.call("FWIDENT_RELEASE", b)
zym.call("FWIDENT_GC")
print(zym.valid(a), zym.call("GET_FWIDENT", "greeting") ~= a)

print("-- a restored identifier is replaced by the session's own")
local path = (os.getenv("ZYM_TEST_TMP") or ".") .. "/idents.zym"
zym.save(path, {id = zym.call("GET_FWIDENT", "saved")})
zym.reset()
local old = zym.restore(path).id
os.remove(path)
local own = zym.call("ROLLOVER_FWIDENT", old)
print(own ~= old, zym.deref(old), zym.deref(own))
zym.call("FWIDENT_GC", 0)
print(zym.valid(old), zym.valid(own))
zym.call("FWIDENT_GC", 1)
print(zym.valid(own))

print("-- a program's own pointer is left to the program")
local mine = zym.ptr("greeting")
print(zym.call("ROLLOVER_FWIDENT", mine) ~= mine)
zym.call("FWIDENT_GC", 1)
print(zym.valid(mine), zym.deref(mine))

print("-- refused")
local function show(...)
  local ok, e = pcall(...)
  print(ok, type(e) == "table" and e.code or "", type(e) == "table" and e.text or e)
end
show(zym.call, "GET_FWIDENT", 7)
show(zym.call, "GET_FWIDENT", zym.array("string", {"a", "b"}))
show(zym.call, "FWIDENT_ACQUIRE", "greeting")
show(zym.call, "ROLLOVER_FWIDENT", zym.ptr(12))
show(zym.call, "FWIDENT_GC", "all")
show(zym.call, "FWIDENT_GC", 1, 2)

-- Routines written in Lua, called by name through the host.
zym.func("ADD", function(x, y) return x + y end, {min = 2, max = 2})
zym.procedure("SHOW", function(...) print("SHOW got", select("#", ...), ...) end)
print(zym.call("add", 2, 3), zym.call("ADD", 2.5, 1), zym.exists("Add"), zym.exists("NOPE"))
local listed = {}
for _, n in ipairs(zym.routines()) do listed[n] = true end
print("listed:", listed.ADD, listed.SHOW, listed["ZYMFWSAVEABLE::INIT"])
print(zym.call("SHOW", 1, "two", zym.long(3)))
print(pcall(zym.call, "ADD", 1))
print(pcall(zym.call, "ADD", 1, 2, 3))
print(pcall(zym.call, "NOPE"))
print(pcall(zym.func, "ADD", function() end))
print(pcall(zym.func, "BAD NAME", function() end))
print(pcall(zym.procedure, "P", function() end, {min = 3, max = 1}))

print("-- a function's result must have a host form")
zym.func("GIVES", function(v) return v end)
print(zym.call("GIVES", 7), zym.call("GIVES", nil))
print(pcall(zym.call, "GIVES", print and zym.var(1)))
zym.func("BADRESULT", function() return print end)
print(pcall(zym.call, "BADRESULT"))

print("-- boxes: passed by reference, the callee's change is seen")
zym.procedure("BUMP", function(x) x.value = x.value + 1 end, {boxes = true})
local v = zym.var(41)
zym.call("BUMP", v)
zym.call("BUMP", v)
print(v.value, tostring(v))
zym.call("BUMP", 1)  -- a plain value is a temporary: the change goes nowhere
print(pcall(zym.call, "BUMP", "x"))
v.value = {1, 2, 3}
print(#v.value, zym.type(v))

print("-- without boxes the callee gets plain values")
zym.procedure("TRY", function(x) print(type(x), #x) end)
zym.call("TRY", v)

print("-- an argument box is only good during its call")
local kept
zym.procedure("KEEP", function(x) kept = x end, {boxes = true})
zym.call("KEEP", v)
print(zym.valid(kept), tostring(kept), pcall(function() return kept.value end))

print("-- keywords reach Lua as a table after the object (or first)")
zym.procedure("OPTS", function(kw, a) print("kw", kw.SIZE, kw.NAME, a) end, {keywords = {"size", "name"}})
zym.callkw("OPTS", {SIZE = 3}, "pos")
zym.callkw("OPTS", {si = 4, name = "n"}, "pos")
print(pcall(zym.callkw, "OPTS", {COLOUR = 1}))
print(pcall(zym.callkw, "OPTS", {[""] = 1}))  -- a prefix of every keyword, yet no name
print(pcall(zym.callkw, "OPTS", {SI = 1, SIZE = 2}))  -- one keyword under two spellings
print(pcall(zym.callkw, "ADD", {X = 1}, 1, 2))

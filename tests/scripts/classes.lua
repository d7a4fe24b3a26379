-- Classes written in Lua: typed fields, procedure and function methods, and
-- a base class from the module whose code calls the Lua overrides by name.
local log = {}
zym.class("COUNTER", {
  base = "ZYMFWSAVEABLE",
  fields = {{"COUNT", "long"}, {"LABEL", "string"}, {"RATE", "double"}, {"FRIEND", "objref"}},
  functions = {
    INIT = {function(self, kw)
      if kw.LABEL == "refuse" then return 0 end  -- no object
      zym.call("ZYMFWSAVEABLE::INIT", self)       -- the base's own INIT
      zym.setfield(self, "LABEL", kw.LABEL or "unnamed")
      zym.setfield(self, "COUNT", kw.START or 0)
      return 1
    end, keywords = {"label", "start"}},
    NEXT = function(self, step)
      local n = zym.field(self, "COUNT") + (step or 1)
      zym.setfield(self, "COUNT", n)
      return n
    end,
  },
  procedures = {
    RESTORE = function(self)
      zym.call("ZYMFWSAVEABLE::RESTORE", self)    -- marks it restored, sets the version
      log[#log + 1] = zym.field(self, "LABEL")
    end,
  },
})

local c = zym.new("COUNTER", {LABEL = "first", START = 10})
print(c, zym.isa(c, "COUNTER"), zym.isa(c, "ZYMFWSAVEABLE"), zym.classof(c))
print(c:NEXT(), c:NEXT(5), c:next(), zym.field(c, "COUNT"), zym.field(c, "LABEL"))
print("fields start at zero:", zym.field(c, "RATE"), zym.field(c, "FRIEND"))
print("version from the base INIT:", zym.field(c, "ZYMFWSAVEABLE_VERSION"))
print("INIT giving 0:", zym.new("COUNTER", {label = "refuse"}))

print("-- the module runs the Lua RESTORE by name, once per pass")
local d = zym.new("COUNTER", {LABEL = "second"})
local plain = zym.new("ZYMFWSAVEABLE")
c:DORESTORE()
c:DORESTORE()
print(table.concat(log, ","), zym.field(c, "ZYMFWSAVEABLE_TOP"))
log = {}
zym.call("ZYMFWSAVEABLERESTOREARRAY", {d, c, plain, d})
print(table.concat(log, ","), zym.field(d, "ZYMFWSAVEABLE_TOP"), zym.field(plain, "ZYMFWSAVEABLE_TOP"))

print("-- object fields hold references")
zym.setfield(c, "FRIEND", d)
print(zym.field(c, "FRIEND") == d, pcall(zym.setfield, c, "FRIEND", 5))

print("-- definition errors")
local function held_functions()  -- Lua functions the registry keeps for the host
  local n = 0
  for _, v in pairs(debug.getregistry()) do if type(v) == "function" then n = n + 1 end end
  return n
end
local held_before = held_functions()
print(pcall(zym.class, "COUNTER", {}))
print(pcall(zym.class, "ORPHAN", {base = "NOSUCHBASE"}))
print(pcall(zym.class, "BADFIELD", {fields = {{"X", "word"}}}))
print(pcall(zym.class, "BADENTRY", {colour = "red"}))
print(pcall(zym.class, "BADMETHOD", {procedures = {GO = 5}}))
print(pcall(zym.class, "BADMIN", {procedures = {GO = {function() end, min = 0}}}))
print(pcall(zym.class, "BADMAX", {procedures = {GO = {function() end, max = "x"}}}))
print("functions kept by failed definitions:", held_functions() - held_before)
print(pcall(zym.new, "ORPHAN"))

print("-- a root class of its own, with a method count check")
zym.class("POINT", {fields = {{"X", "double"}, {"Y", "double"}},
  functions = {LENGTH = {function(self) return math.sqrt(zym.field(self, "X")^2 + zym.field(self, "Y")^2) end, max = 1}}})
local p = zym.new("POINT")
zym.setfield(p, "X", 3)
zym.setfield(p, "Y", 4)
print(p:LENGTH(), pcall(function() return p:LENGTH(1) end))
for _, o in ipairs({c, d, plain, p}) do zym.destroy(o) end
print(zym.stats().heap_vars)

print("-- methods with keywords, through zym.method")
zym.class("GREETER", {procedures = {
  HELLO = {function(self, kw, who) print("hello", who, kw.LOUD, kw.TIMES) end, keywords = {"loud", "times"}}}})
local g = zym.new("GREETER")
zym.method(g, "HELLO", {LOUD = zym.byte(1), ti = 2}, "you")
g:HELLO("plain")
print(pcall(zym.method, g, "HELLO", {QUIET = 1}, "x"))
print(zym.deref(zym.ptr(zym.objref(g))) == g)

-- Errors crossing between Lua and the host, both ways.
local obj = zym.new("ZYMFWSAVEABLE")

print("-- a host error is a Lua error with its code and routine")
local ok, err = pcall(function() zym.call("ZYMFWSAVEABLERESTOREARRAY", "not an object") end)
print(ok, type(err), err.code, err.routine)
print(err.text)
print(tostring(err))
print("concatenates: " .. err)

print("-- a Lua error in a method the module calls comes back as it was")
zym.class("FRAGILE", {base = "ZYMFWSAVEABLE", procedures = {
  RESTORE = function(self) error("cannot restore " .. tostring(self)) end}})
local f = zym.new("FRAGILE")
print(pcall(function() f:DORESTORE() end))
print(pcall(zym.call, "ZYMFWSAVEABLERESTOREARRAY", {obj, f}))
print("the first element was restored before the failure:", zym.field(obj, "ZYMFWSAVEABLE_TOP"))

print("-- error values that are not strings pass through unchanged")
local token = setmetatable({}, {__tostring = function() return "a token" end})
zym.procedure("THROWS", function(v) error(v) end)
local ok2, got = pcall(zym.call, "THROWS", 1)
print(ok2, got)
zym.procedure("THROWTOKEN", function() error(token) end)
local ok3, got3 = pcall(zym.call, "THROWTOKEN")
print(ok3, rawequal(got3, token))

print("-- nested: Lua -> host -> Lua -> host -> Lua, failing at the bottom")
zym.procedure("INNER", function() error("deep failure", 0) end)
zym.procedure("MIDDLE", function() zym.call("INNER") end)
print(pcall(zym.call, "MIDDLE"))
zym.procedure("CATCHER", function()
  local ok4, e = pcall(zym.call, "INNER")
  print("caught inside:", ok4, e)
end)
zym.call("CATCHER")

print("-- a host error raised under a Lua routine keeps its code")
zym.procedure("BADCALL", function() zym.call("ZYMFWSAVEABLERESTOREARRAY", 3) end)
local ok5, e5 = pcall(zym.call, "BADCALL")
print(ok5, e5.code, e5.routine)

print("-- nothing is left behind by the failures")
local s = zym.stats()
print("temporaries", s.temporaries, "heap variables", s.heap_vars)

print("-- a module file that cannot be loaded")
print(pcall(zym.load, "/nonexistent/module.so"))

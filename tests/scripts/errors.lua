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

print("-- nil and false raised in a Lua routine come back as they were")
zym.procedure("THROWNIL", function() error(nil) end)
zym.procedure("THROWFALSE", function() error(false) end)
print(pcall(zym.call, "THROWNIL"))
print(pcall(zym.call, "THROWFALSE"))
print(select("#", pcall(zym.call, "THROWNIL")))

print("-- names holding a NUL byte are refused; texts keep every byte, long names are cut")
local function visible(s) return (tostring(s):gsub("%z", "<NUL>")) end
zym.procedure("TAKESKW", function() end, {keywords = {"KEY"}})
for _, attempt in ipairs({
  function() zym.call("THROWS\0X") end,
  function() zym.save("a\0b", {v = 1}) end,
  function() zym.restore("a\0b") end,
  function() zym.inspect("a\0b") end,
  function() zym.class("NUL\0CLASS", {fields = {{"A", "long"}}}) end,
  function() zym.class("NULFIELD", {fields = {{"A\0B", "long"}}}) end,
  function() zym.callkw("TAKESKW", {["KEY\0"] = 1}) end,
  function() zym.procedure("DUPKW", function() end, {keywords = {"size", "SIZE"}}) end,
  function() zym.procedure("NULKW", function() end, {keywords = {"a\0b"}}) end,
  function() zym.call("THROWS", "text\0after") end,
}) do
  local ok, e = pcall(attempt)
  print(ok, visible(e))
end
local _, long = pcall(zym.call, string.rep("N", 100000))
print(#long.message < 400, long.message:sub(-40))
print(zym.exists("DUPKW"), zym.exists("NULKW"))

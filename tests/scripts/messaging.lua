-- Behaviours written in Lua on a chain of handlers: the module places them,
-- runs their own EXECUTE by name with the message's data, and gives a Lua
-- error raised there back to the sender with nothing left behind.
local log = {}
zym.class("GREETER", {
  base = "ZYMFWBEHAVIOR",
  fields = {{"NAME", "string"}},
  procedures = {EXECUTE = {function(self, data)
    log[#log + 1] = zym.field(self, "NAME") .. "(" .. tostring(data and data.value) .. ")"
    if data and type(data.value) == "number" then data.value = data.value + 1 end
    if data and data.value == "fail" then error("greeter refuses") end
  end, max = 2, boxes = true}},
})

local function greeter(name, kw)
  local g = zym.new("GREETER", kw)
  zym.setfield(g, "NAME", name)
  return g
end

local top = zym.new("ZYMFWMESSAGEHANDLER")
local mid = zym.new("ZYMFWMESSAGEHANDLER", {HANDLER = top})
local low = zym.new("ZYMFWMESSAGEHANDLER", {HANDLER = mid})

local a = greeter("a", {MESSAGESTRING = "hello", HANDLER = mid, SCOPE = 1, REGISTER = 1})
local b = greeter("b", {MESSAGESTRING = "hello", HANDLER = low, REGISTER = 1})
print("registered:", a:ISREGISTERED(), b:ISREGISTERED(), a:MESSAGESTRING())
print("held at mid:", #mid:BEHAVIORS("hello"), mid:ISSCOPED("hello"), low:ISSCOPED("hello"))

print("-- a message sent low reaches mid, where it is scoped")
low:SENDMESSAGE("hello")
print(table.concat(log, " ")); log = {}

print("-- a named variable is shared by reference")
local n = zym.var(10)
low:SENDMESSAGE("hello", n)
print(table.concat(log, " "), "sender sees", n.value); log = {}

print("-- scoping low moves b down; mid keeps a")
low:SCOPEMESSAGE("hello")
print("low holds", #low:BEHAVIORS("hello"), "mid holds", #mid:BEHAVIORS("hello"))
low:SENDMESSAGE("hello", zym.var("x"))
print(table.concat(log, " ")); log = {}

print("-- an identifier is a message too")
local id = zym.call("GET_FWIDENT", "hello")
mid:SENDMESSAGE(id, zym.var(1))
print(table.concat(log, " ")); log = {}

print("-- a Lua error in EXECUTE reaches the sender unchanged")
local before = zym.stats()
local ok, err = pcall(low.SENDMESSAGE, low, "hello", zym.var("fail"))
print(ok, tostring(err):match("greeter refuses") ~= nil, table.concat(log, " ")); log = {}
local after = zym.stats()
print("left behind:", after.heap_vars - before.heap_vars, after.temporaries - before.temporaries,
      after.memory_blocks - before.memory_blocks)

print("-- unregistered, it no longer answers")
b:UNREGISTER()
low:SENDMESSAGE("hello")
print(b:ISREGISTERED(), "#log", #log, "low scoped", low:ISSCOPED("hello"))
mid:SCOPEMESSAGE("bye")
print("scoped at mid:", table.concat(mid:SCOPEDMESSAGES(), ","), "at top:", '"' .. top:SCOPEDMESSAGES() .. '"')
zym.destroy(a)
print("mid after a went:", mid:BEHAVIORS("hello"))

-- Method callers and zym.call's routine lookup, once made and kept: the
-- same answers as a call by name on every path (plain values, boxes, many
-- arguments, names that are no method word, routines defined later).
zym.class("CALLERBASE", {fields = {{"N", "long"}},
  functions = {ECHO = {function(self, ...)
    if select("#", ...) == 1 then return (...) end
    return select("#", ...)  -- how many came
  end, max = 255}}})
zym.class("CALLERSUB", {base = "CALLERBASE", functions = {ECHO = function(self, x) return "sub " .. tostring(x) end}})
local base, sub = zym.new("CALLERBASE"), zym.new("CALLERSUB")

print("-- one caller per name, for every class; overrides found per object")
print(base.ECHO == sub.ECHO, base.ECHO == base.echo, base[1], base[true])
print(base:ECHO(7), base:ECHO(2.5), base:ECHO("s"), base:ECHO(true), base:ECHO(nil), base:ECHO(1 << 40))
print(sub:ECHO(7), base:ECHO(7))
print(base:ECHO(1, 2, 3, 4, 5, 6, 7, 8, 9))
print(base:ECHO({1, 2})[2], base:ECHO({a = 1}).A, base:ECHO(sub) == sub)

print("-- a box is passed by reference, as before")
zym.class("CALLERBOX", {procedures = {BUMP = {function(self, v) v.value = v.value + 1 end, boxes = true}}})
local box, counter = zym.var(41), zym.new("CALLERBOX")
counter:BUMP(box)
print(box.value)

print("-- names that are no method word reach the host by name")
print(pcall(function() return base["NO SUCH"](base) end))
print(pcall(function() return base["CALLERBASE::ECHO"](base, 1) end))
print(pcall(function() return base:MISSING() end))
zym.func("CALLERBASE::MISSING", function(self) return "now there" end, {min = 1, max = 1})
print(base:MISSING())

print("-- a destroyed object, and a caller given something else")
local gone = zym.new("CALLERBASE")
local echo = gone.ECHO
zym.destroy(gone)
print(pcall(echo, gone, 1))
print(pcall(echo, 42))

print("-- a caller collected and made again finds its method")
echo = nil
collectgarbage()
collectgarbage()
print(base:ECHO(5), sub:ECHO(5))

print("-- zym.call: found once per name as given; a missing routine is looked for again")
print(pcall(zym.call, "CALLER_LATER", 1))
zym.func("CALLER_LATER", function(x) return x * 2 end)
print(zym.call("CALLER_LATER", 21), zym.call("caller_later", 2), zym.call("CALLER_LATER", 1.5))
print(pcall(zym.call, "CALLER_LATER"))
print(pcall(zym.call, 42))
zym.procedure("CALLER_BOXED", function(v) v.value = v.value .. "!" end, {boxes = true})
local text = zym.var("hi")
zym.call("CALLER_BOXED", text)
print(text.value, zym.stats().temporaries)

print("-- a kept place that is no place in the lists (the debug library reaches")
print("-- any upvalue) is taken for a name not kept yet")
local _, kept = debug.getupvalue(zym.call, 1)
local echo = base.ECHO
print(echo(base, "kept"))
for _, place in ipairs({0, -1, 2.5, 1e6}) do
  kept.CALLER_LATER = place
  debug.setupvalue(echo, 2, place)
  print(zym.call("CALLER_LATER", 4), echo(base, place))
end

-- The procedure, function and object-method behaviours as a program uses
-- them: routines and target classes written in Lua, named by the behaviours
-- and run with the message's data.
-- The identifier registry and the session's top-level handler are made on
-- first use and may stay: made before counting.
local first = zym.new("ZYMFWMESSAGEHANDLER")
first:HANDLER()
zym.destroy(first)
zym.call("FWIDENT_GC")
local start = zym.stats()
local function fails(f, ...)
  local ok, err = pcall(f, ...)
  if ok then return "no error" end
  return type(err) == "table" and (err.routine .. ": " .. err.text) or tostring(err)
end

local log = {}
zym.procedure("BUMP", function(x)
  log[#log + 1] = "BUMP " .. tostring(x and x.value)
  if x then x.value = x.value + 1 end
end, {boxes = true})
zym.procedure("SHOUT", function(x) log[#log + 1] = "SHOUT " .. tostring(x) end)
zym.func("TWICE", function(x) log[#log + 1] = "TWICE " .. tostring(x); return x * 2 end)
local function flush()
  print(table.concat(log, ", "))
  log = {}
end

print("-- a procedure behaviour runs the procedure it names, with the data")
local fresh = zym.new("ZYMFWPROCBEHAV")
print(fresh:PROC())
print(fails(fresh.EXECUTE, fresh))
local p = zym.new("ZYMFWPROCBEHAV", {PROCEDURE = "bump"})
local counter = zym.var(5)
p:EXECUTE(counter)  -- the caller's own variable: the procedure's change is seen here
p:EXECUTE()         -- without data the procedure gets no argument
flush()
print("counter after:", counter.value)

print("-- the name is looked up afresh at every execution")
p:SETPROC("SHOUT")
p:EXECUTE("hello")
flush()
p:SETPROC("NOSUCHPROC")
print(p:PROC(), fails(p.EXECUTE, p, 1))
p:SETPROC("")
print(fails(p.EXECUTE, p, 1))
p:SETPROC("shout")

print("-- registered, it runs for every sending of its message")
local hub = zym.new("ZYMFWMESSAGEHANDLER")
local sent = zym.new("ZYMFWPROCBEHAV", {HANDLER = hub, SCOPE = 1, REGISTER = 1, MESSAGESTRING = "tick",
                                       PROCEDURE = "BUMP"})
hub:SENDMESSAGE("tick", counter)
sent:SETPROC("SHOUT")
hub:SENDMESSAGE("tick", "changed between two sends")
flush()
print("counter after:", counter.value)

print("-- setters take one string")
print(fails(p.SETPROC, p, 5))
print(fails(p.SETPROC, p, {"BUMP", "SHOUT"}))
print("still:", p:PROC())

print("-- a function behaviour calls the function and drops its value")
local f = zym.new("ZYMFWFUNCBEHAV")
print(f:FUNC())
f:SETFUNC("twice")
print(f:EXECUTE(21), f:FUNC())
flush()
f:SETFUNC("SHOUT")
print(fails(f.EXECUTE, f, 1))
print(fails(f.SETFUNC, f, zym.double(1.5)))

print("-- an object-method behaviour calls its target's method")
zym.class("TARGET", {base = "ZYMFWSAVEABLE", fields = {{"NAME", "string"}},
  procedures = {HIT = {function(self, x)
    log[#log + 1] = zym.field(self, "NAME") .. " hit with " .. tostring(x and x.value)
    if x then x.value = "seen by " .. zym.field(self, "NAME") end
  end, boxes = true}}})
local t = zym.new("TARGET")
zym.setfield(t, "NAME", "t")
local o = zym.new("ZYMFWOBJBEHAV")
print(o:METHOD(), o:OBJECT())
o:SETOBJECT(t)
o:SETMETHOD("hit")
local note = zym.var("a note")
o:EXECUTE(note)
o:EXECUTE()
flush()
print("note after:", note.value, o:OBJECT() == t, o:METHOD())
o:SETMETHOD("MISS")
print(fails(o.EXECUTE, o))
o:SETMETHOD("no such")
print(fails(o.EXECUTE, o))
print(fails(o.SETOBJECT, o, 5))
print(fails(o.SETMETHOD, o, {"HIT"}))
o:SETOBJECT(zym.objref(nil))
print("cleared:", o:OBJECT())

print("-- a target destroyed between two sends: the behaviour withdraws, without an error")
local t2 = zym.new("TARGET")
zym.setfield(t2, "NAME", "t2")
local watcher = zym.new("ZYMFWOBJBEHAV", {HANDLER = hub, SCOPE = 1, REGISTER = 1, MESSAGESTRING = "poke",
                                         OBJECT = t2, METHOD = "HIT"})
hub:SENDMESSAGE("poke", note)
zym.destroy(t2)
print(fails(hub.SENDMESSAGE, hub, "poke", note), watcher:ISREGISTERED())
print(fails(hub.SENDMESSAGE, hub, "poke", note))
flush()

print("-- cleaning up leaves nothing behind")
for _, x in ipairs({fresh, p, f, o, t, sent, watcher, hub}) do zym.destroy(x) end
counter, note = nil, nil
collectgarbage()
zym.call("FWIDENT_GC")  -- the method names' identifiers, now held by nobody
local now = zym.stats()
print("heap variables", now.heap_vars - start.heap_vars, "held by the module",
      now.held_heap_vars - start.held_heap_vars, "memory blocks", now.memory_blocks - start.memory_blocks)

-- The delayed behaviours as a program uses them: armed by EXECUTE or by a
-- trigger message, fired once by the delay message, carried armed through a
-- save into another process. Run as "delayed.lua restore FILE" it is that
-- other process.
local function fails(f, ...)
  local ok, err = pcall(f, ...)
  if ok then return "no error" end
  return type(err) == "table" and (err.routine .. ": " .. err.text) or tostring(err)
end

zym.class("ALARM", {base = "ZYMFWSAVEABLE", fields = {{"NAME", "string"}},
  procedures = {RING = {function(self, n)
    print("  " .. zym.field(self, "NAME") .. " rings" .. (n and " with " .. n or ""))
  end, max = 2}}})

local function alarm(name)
  local a = zym.new("ALARM")
  zym.setfield(a, "NAME", name)
  return a
end

-- Armed: the sub-behaviour waits for the delay message.
local function armed(d) return zym.field(d, "SUB_BEHAVIOR"):ISREGISTERED() end

local sender
local function send(message, data)
  if data == nil then sender:SENDMESSAGE(message) else sender:SENDMESSAGE(message, data) end
end

-- Restores the file, runs the restore pass, fires what came armed, and
-- once more arms both, saves and hands the file to a third process: a
-- behaviour restored once and saved again must come back armed as well.
if arg[1] == "restore" or arg[1] == "again" then
  print("-- in another process: restored armed, and fired here")
  sender = zym.new("ZYMFWMESSAGEHANDLER")
  local got = zym.restore(arg[2])
  zym.call("ZYMFWSAVEABLERESTOREARRAY", {got.plain, got.counting, got.bell})
  print("armed:", armed(got.plain), armed(got.counting), "ARG", zym.field(got.counting, "ARG"))
  send("wake")
  send("count", 2)
  send("count", 3)
  send("tally")
  print("armed:", armed(got.plain), armed(got.counting), "ARG", zym.field(got.counting, "ARG"))
  if arg[1] == "restore" then
    got.plain:EXECUTE()
    got.counting:EXECUTE(9)
    zym.save(arg[2] .. ".again", got)
    io.stdout:flush()
    print("the third process ended well:", (os.execute(arg[-1] .. " delayed.lua again " .. arg[2] .. ".again")))
  end
  return
end

zym.call("FWIDENT_GC")  -- the identifier registry is made on first use and then stays
local start = zym.stats()
sender = zym.new("ZYMFWMESSAGEHANDLER")
local bell = alarm("bell")

print("-- armed three times, it fires once, then not until armed again")
local d = zym.new("ZYMFWDELAYBEHAV", {OBJECT = bell, METHOD = "ring", DELAYMESSAGESTRING = "wake"})
print("armed:", armed(d))
d:EXECUTE()
d:EXECUTE()
d:EXECUTE()
print("armed:", armed(d))
send("wake")
send("wake")
print("armed:", armed(d))
d:EXECUTE()
send("wake")
print("-- DELAYEXECUTE called directly fires and leaves it disarmed")
d:DELAYEXECUTE()
print("armed:", armed(d))

print("-- a trigger message arms it, the delay message fires it")
local t = zym.new("ZYMFWDELAYBEHAV", {OBJECT = bell, METHOD = "RING", MESSAGESTRING = "knock",
                                      DELAYMESSAGESTRING = "answer", REGISTER = 1})
send("answer")
send("knock", "with data")
send("answer")
send("answer")

print("-- without a target nothing is called, and it leaves its trigger message")
local lost = zym.new("ZYMFWDELAYBEHAV", {MESSAGESTRING = "ping", DELAYMESSAGESTRING = "pong", REGISTER = 1})
send("ping")
print("armed:", armed(lost), "registered:", lost:ISREGISTERED())
send("pong")
print("armed:", armed(lost), "registered:", lost:ISREGISTERED())

print("-- SETMETHOD takes one string")
print(fails(d.SETMETHOD, d, 5))
print(fails(d.SETMETHOD, d, {"RING", "RING"}))
d:SETMETHOD("NOSUCHMETHOD")
d:EXECUTE()
print(fails(send, "wake"))
print("an error leaves it armed:", armed(d))
d:SETMETHOD("RING")
send("wake")

print("-- with a number: the largest since it last fired, then 0")
local n = zym.new("ZYMFWDELAYARGBEHAV", {OBJECT = bell, METHOD = "RING", DELAYMESSAGESTRING = "tally",
                                         MESSAGESTRING = "count", REGISTER = 1})
print("version:", zym.field(n, "ZYMFWDELAYARGBEHAV_VERSION"), "ARG", zym.field(n, "ARG"))
n:EXECUTE(3)
n:EXECUTE(7)
n:EXECUTE(5)
send("tally")
print("ARG after firing:", zym.field(n, "ARG"))
n:EXECUTE(-4)
send("tally")
n:EXECUTE(zym.double(6.75))
send("tally")
n:DELAYEXECUTE()
send("count", 4)
send("count", 2)
send("tally")
print(fails(n.EXECUTE, n, "many"))
print(fails(n.EXECUTE, n, {1, 2}))
print(fails(send, "count"))
print("armed:", armed(n), "ARG", zym.field(n, "ARG"))

print("-- arming again from inside the stored method is undone when it returns")
local again
zym.class("REARMER", {base = "ZYMFWSAVEABLE", procedures = {
  AGAIN = {function(self, n) again:EXECUTE(n + 5) end, max = 2}}})
local r = zym.new("REARMER")
again = zym.new("ZYMFWDELAYARGBEHAV", {OBJECT = r, METHOD = "AGAIN", DELAYMESSAGESTRING = "echo"})
again:EXECUTE(1)
send("echo")
print("armed:", armed(again), "ARG", zym.field(again, "ARG"))
zym.destroy(again)
zym.destroy(r)

print("-- a stored method may destroy the behaviour or its target")
local victims = {}
zym.class("WRECKER", {base = "ZYMFWSAVEABLE", procedures = {
  OWNER = {function(self) zym.destroy(victims[1]) end, max = 2},
  ITSELF = {function(self) zym.destroy(self) end, max = 2}}})
zym.call("FWIDENT_GC")
local before = zym.stats()
local w = zym.new("WRECKER")
victims[1] = zym.new("ZYMFWDELAYARGBEHAV", {OBJECT = w, METHOD = "OWNER", DELAYMESSAGESTRING = "wreck"})
victims[1]:EXECUTE(1)
print(fails(send, "wreck"), zym.valid(victims[1]))
local selfish = zym.new("ZYMFWDELAYBEHAV", {OBJECT = w, METHOD = "ITSELF", DELAYMESSAGESTRING = "wreck"})
selfish:EXECUTE()
print(fails(send, "wreck"), zym.valid(w), armed(selfish))
selfish:EXECUTE()
print(fails(send, "wreck"), armed(selfish), selfish:ISREGISTERED())
zym.destroy(selfish)
zym.call("FWIDENT_GC")
local after = zym.stats()
print("left behind: heap variables", after.heap_vars - before.heap_vars,
      "held by the module", after.held_heap_vars - before.held_heap_vars)

print("-- saved armed, with its number")
local path = (os.getenv("ZYM_TEST_TMP") or ".") .. "/delayed.zym"
os.remove(path)
d:EXECUTE()
n:EXECUTE(9)
zym.save(path, {plain = d, counting = n, bell = bell})
io.stdout:flush()  -- the other process writes to the same output
local status = os.execute(arg[-1] .. " delayed.lua restore " .. path)
print("the other process ended well:", status)

print("-- destroyed, an armed behaviour takes its sub-behaviour along")
local sub = zym.field(d, "SUB_BEHAVIOR")
zym.destroy(d)
print("sub-behaviour:", zym.valid(sub))
send("wake")
for _, x in ipairs({t, lost, n, bell, sender}) do zym.destroy(x) end
zym.call("FWIDENT_GC")
local now = zym.stats()
print("left behind: heap variables", now.heap_vars - start.heap_vars,
      "held by the module", now.held_heap_vars - start.held_heap_vars, "memory blocks",
      now.memory_blocks - start.memory_blocks)

-- Identifier references of restored objects. Before the restore pass has
-- renewed them, restored objects hold identifiers of the session that saved
-- them, which this session never counted: thrown away or unscoped then, they
-- must not give back the references this session's own holders of the same
-- strings hold. Restored more than once, they must not count their
-- reference twice.
local dir = os.getenv("ZYM_TEST_TMP") or "."
local path = dir .. "/partial-restore.zym"
os.remove(path)

local H = zym.new("ZYMFWMESSAGEHANDLER")
local b = zym.new("ZYMFWOBJBEHAV", {HANDLER = H, SCOPE = 1, REGISTER = 1, MESSAGESTRING = "m", METHOD = "hit"})
local q = zym.new("ZYMFWQUERY", {HANDLER = H, MESSAGESTRING = "m"})
H:SCOPEMESSAGE("n")
zym.save(path, {H = H, b = b, q = q})
zym.reset()

-- This session's own holders of the same strings, one reference each.
local msg = zym.new("ZYMFWMESSAGE", {MESSAGESTRING = "m"})
local other = zym.new("ZYMFWMESSAGE", {MESSAGESTRING = "n"})
local target = zym.new("ZYMFWOBJBEHAV", {METHOD = "hit"})
local function check(when)
  zym.call("FWIDENT_GC")
  print(when, msg:MESSAGESTRING(), other:MESSAGESTRING(), target:METHOD())
end

print("-- a restored handler unscopes before its RESTORE")
local got = zym.restore(path)
got.H:UNSCOPEMESSAGE("n")
check("unscoped:")

print("-- restored objects destroyed without their RESTORE")
zym.destroy(got.b)
zym.destroy(got.q)
zym.destroy(got.H)
check("destroyed:")

print("-- a pass over part of them; the rest destroyed afterwards")
got = zym.restore(path)
zym.call("ZYMFWSAVEABLERESTOREARRAY", {got.q})
zym.destroy(got.b)
zym.destroy(got.H)
check("partial:")
print("the renewed query still answers to", got.q:MESSAGESTRING())
zym.destroy(got.q)
check("all gone:")

print("-- restored twice, then destroyed: every identifier they took is collected")
zym.destroy(msg)
zym.destroy(other)
zym.destroy(target)
H = zym.new("ZYMFWMESSAGEHANDLER")
b = zym.new("ZYMFWOBJBEHAV", {HANDLER = H, SCOPE = 1, REGISTER = 1, MESSAGESTRING = "m", METHOD = "hit"})
q = zym.new("ZYMFWQUERY", {HANDLER = H, MESSAGESTRING = "m"})
local d = zym.new("ZYMFWDELAYBEHAV", {HANDLER = H, REGISTER = 1, MESSAGESTRING = "m", METHOD = "later",
                                      DELAYMESSAGESTRING = "tick"})
d:EXECUTE()  -- armed: its sub-behaviour is registered
zym.save(path, {H = H, b = b, q = q, d = d})
zym.reset()
local before = zym.stats().held_heap_vars
got = zym.restore(path)
local objects = {got.H, got.b, got.q, got.d}
zym.call("ZYMFWSAVEABLERESTOREARRAY", objects)
zym.call("ZYMFWSAVEABLERESTOREARRAY", objects)
got.d:RESTORE()  -- and its sub-behaviour a third time
for i = #objects, 1, -1 do zym.destroy(objects[i]) end  -- the handler last
local top = zym.new("ZYMFWMESSAGEHANDLER")
zym.destroy(top:HANDLER())
zym.destroy(top)
zym.call("FWIDENT_GC")
print("identifiers left:", zym.stats().held_heap_vars - before)
os.remove(path)

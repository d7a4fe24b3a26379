-- Restored objects that a program throws away, or unscopes from, before
-- the restore pass has renewed them: they hold identifiers of the session
-- that saved them, which this session never counted, so they must not give
-- back the references this session's own holders of the same strings hold.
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
os.remove(path)

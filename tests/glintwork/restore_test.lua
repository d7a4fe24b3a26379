-- Save and restore with closures: named ones are bound again, the others
-- are listed by the restore, do not run and are not lost; the restore pass
-- runs by itself unless asked not to.
local check = require "check"
local gw = require "glintwork"
local zym = require "zym"

local tmp = os.getenv("ZYM_TEST_TMP") or "/tmp"
local serial = 0
local function file()
  serial = serial + 1
  return tmp .. "/restore_test_" .. serial .. ".save"
end

local Keys = gw.class("GW_RESTORE_KEYS", {
  base = "ZYMFWSAVEABLE",
  fields = {{"released", "long"}},
  procedures = {release = function(self) self.released = self.released + 1 end},
})

local restores = 0
local Counted = gw.class("GW_RESTORE_COUNTED", {
  base = "ZYMFWSAVEABLE",
  procedures = {restore = function(self)
    zym.call("ZYMFWSAVEABLE::RESTORE", gw.raw(self))
    restores = restores + 1
  end},
})

-- A window with one named closure and one anonymous one, saved and
-- restored after a reset.
local function saved_window(options)
  local path = file()
  local w = gw.handler():scope("save"):scope("copy")
  gw.bind("restore_save", function() end)
  w:on("save", "restore_save")
  w:on("copy", function() end)
  gw.save(path, {window = w})
  gw.reset()
  return gw.restore(path, options)
end

check.cases("restore", {
  {"the closures left without a function are listed with message and handler", function()
    gw.bind("restore_save", function() end)
    local back, unbound = saved_window()
    check.eq(#unbound, 1, "the named one was bound again")
    check.eq(unbound[1].message, "copy")
    check.eq(unbound[1].handler, back.window)
    check.eq(unbound[1].name, nil)
    check.eq(unbound[1].behaviour, back.window:behaviours("copy")[1], "not lost")
    check.eq(unbound[1].behaviour:connected(), true)
    unbound[1].behaviour:disconnect()
    check.same(back.window:behaviours("copy"), {})
  end},
  {"a listed closure whose handler was gone when saved names that handler, not the top-level one", function()
    local path = file()
    -- One made by hand: a closure made by on() goes with its handler.
    local h = gw.handler():scope("copy")
    h:on("copy", function() end):disconnect()
    local c = gw.wrap(require("zym").new("ZYMHOSTCLOSURE", {HANDLER = gw.raw(h), MESSAGESTRING = "copy"}))
    h:destroy()
    gw.save(path, {c = c})
    gw.reset()
    local back, unbound = gw.restore(path)
    check.eq(#unbound, 1)
    check.eq(unbound[1].handler, back.c:handler())
    check.eq(unbound[1].handler:valid(), false)
    check.eq(unbound[1].handler == gw.top(), false)
  end},
  {"an unbound closure does not run and is not counted", function()
    local back = saved_window()
    local handled, by, ran = back.window:send("copy")
    check.eq(handled, true)
    check.eq(by, back.window)
    check.eq(ran, 0)
  end},
  {"a name bound after the restore brings its closures back", function()
    local path = file()
    local w = gw.handler():scope("late")
    w:on("late", function() end, {name = "restore_late"})
    gw.save(path, {window = w})
    gw.reset()
    gw.unbind("restore_late")  -- as in a process that has not bound it yet
    local back, unbound = gw.restore(path)
    check.eq(#unbound, 1)
    check.eq(unbound[1].name, "restore_late")
    local n = 0
    gw.bind("restore_late", function() n = n + 1 end)
    local _, _, ran = back.window:send("late")
    check.eq(n, 1)
    check.eq(ran, 1)
  end},
  {"the restore pass runs by itself: a delayed behaviour saved armed fires", function()
    local path = file()
    local h = gw.handler():scope("down"):scope("up")
    local k = Keys{released = 0}
    h:delayed("down", "up", k, "release")
    h:send("down")
    gw.save(path, {h = h, k = k})
    gw.reset()
    local back = gw.restore(path)
    back.h:send("up")
    check.eq(back.k.released, 1)
  end},
  {"the pass ran once over every restored object", function()
    local path = file()
    restores = 0
    gw.save(path, {a = Counted{}, b = Counted{}})
    gw.reset()
    local back = gw.restore(path)
    check.eq(restores, 2)
    check.eq(back.a:valid() and back.b:valid(), true)
  end},
  {"restore_pass = false leaves it to the program", function()
    local path = file()
    restores = 0
    gw.save(path, {a = Counted{}})
    gw.reset()
    local back = gw.restore(path, {restore_pass = false})
    check.eq(restores, 0)
    zym.call("ZYMFWSAVEABLERESTOREARRAY", {gw.raw(back.a)})
    check.eq(restores, 1)
  end},
  {"zym.restore takes the option too, and refuses others", function()
    local path = file()
    restores = 0
    gw.save(path, {x = 1, a = Counted{}})
    gw.reset()
    check.eq(zym.restore(path).x, 1)
    check.eq(restores, 0, "the host's own view: no pass unless asked")
    gw.reset()
    zym.restore(path, {restore_pass = true})
    check.eq(restores, 1)
    check.fails(zym.restore, path, {pass = false})
    check.fails(zym.restore, path, "no")
  end},
})

check.done()

-- The ready-made behaviours made from a handler, and queries: each kind
-- runs what it names when its message comes, an ask gives the answer or
-- nil when nobody answered.
local check = require "check"
local gw = require "glintwork"
local zym = require "zym"

local log = {}
zym.procedure("GW_KINDS_LOG", function(x) log[#log + 1] = "proc " .. tostring(x) end)
zym.func("GW_KINDS_TWICE", function(x) log[#log + 1] = "func " .. tostring(x) return x * 2 end)
local Target = gw.class("GW_KINDS_TARGET", {
  base = "ZYMFWSAVEABLE",
  fields = {{"name", "string"}},
  procedures = {
    hit = function(self, x) log[#log + 1] = self.name .. " hit " .. tostring(x) end,
    later = function(self, n) log[#log + 1] = self.name .. " later " .. tostring(n) end,
  },
})
local function taken()
  local s = table.concat(log, "; ")
  log = {}
  return s
end

check.cases("kinds", {
  {"procedure, function and method behaviours run with the data", function()
    local h = gw.handler():scope("go")
    local t = Target{name = "t"}
    h:procedure("go", "gw_kinds_log")
    h:func("go", "GW_KINDS_TWICE")
    h:method("go", t, "hit")
    h:send("go", 21)
    check.eq(taken(), "proc 21; func 21; t hit 21")
  end},
  {"a behaviour made unregistered does not run until registered", function()
    local h = gw.handler():scope("go")
    local b = h:procedure("go", "GW_KINDS_LOG", {register = false})
    check.eq(b:registered(), false)
    h:send("go", 1)
    check.eq(taken(), "")
    b:register()
    check.eq(b:registered(), true)
    h:send("go", 2)
    check.eq(taken(), "proc 2")
    check.eq(b:message(), "go")
  end},
  {"scope = true makes the handler scope the message, holding it below the rest", function()
    local top = gw.handler():scope("go")
    local low = gw.handler(top)
    top:procedure("go", "GW_KINDS_LOG")
    low:procedure("go", "GW_KINDS_LOG", {scope = true})
    check.eq(low:scopes("go"), true)
    check.eq(#low:behaviours("go"), 1)
    low:send("go", "x")
    check.eq(taken(), "proc x")  -- the scoping handler answers; top's is not reached
  end},
  {"delayed: armed by key-down, fired once by key-up", function()
    local h = gw.handler():scope("key-down"):scope("key-up"):scope("press"):scope("release")
    local t = Target{name = "d"}
    h:delayed("key-down", "key-up", t, "later")
    h:send("key-up")
    check.eq(taken(), "", "not armed yet")
    h:send("key-down")
    h:send("key-down")
    h:send("key-up")
    h:send("key-up")
    check.eq(taken(), "d later nil")
  end},
  {"delayed with a number: the largest since the last firing", function()
    local h = gw.handler():scope("key-down"):scope("key-up"):scope("press"):scope("release")
    local t = Target{name = "n"}
    h:delayed_arg("press", "release", t, "later")
    h:send("press", 3)
    h:send("press", 7)
    h:send("press", 5)
    h:send("release")
    check.eq(taken(), "n later 7")
  end},
  {"delayed with a number: a trigger without one says the trigger needs a number", function()
    local h = gw.handler():scope("press"):scope("release")
    h:delayed_arg("press", "release", Target{name = "n"}, "later")
    local err = check.fails(h.send, h, "press")
    check.eq(err.routine, "ZYMFWDELAYARGBEHAV::EXECUTE")
    check.eq(string.find(tostring(err), "1 argument given, 2 accepted", 1, true) ~= nil, true, tostring(err))
    check.eq(string.find(tostring(err), "must carry a number", 1, true) ~= nil, true, tostring(err))
  end},
  {"ask: the answer, or nil when nobody answered", function()
    local h = gw.handler()
    check.eq(h:ask("can-undo?"), nil)
    h:answer("can-undo?", true)
    check.eq(h:ask("can-undo?"), 1)  -- the host keeps yes as a byte
    h:answer("title?", "untitled")
    check.eq(h:ask("title?"), "untitled")
    check.eq(h:ask("nobody?"), nil)
  end},
  {"ask leaves no query behind, also when a behaviour fails", function()
    local h = gw.handler()
    zym.procedure("GW_KINDS_FAIL", function() error("no answer") end)
    h:procedure("broken?", "GW_KINDS_FAIL", {scope = true})
    check.fails(h.ask, h, "broken?")
    h:ask("nothing?")  -- both messages' identifiers are made by now
    local before = zym.stats().heap_vars
    check.fails(h.ask, h, "broken?")
    h:ask("nothing?")
    check.eq(zym.stats().heap_vars, before)
  end},
  {"a target that is not an object is refused", function()
    local h = gw.handler()
    local err = check.fails(h.method, h, "go", 42, "hit")
    check.eq(err.code, gw.codes.USAGE)
  end},
})

check.done()

-- Classes written in Lua: their own fields given as keywords beside their
-- base's, read and written by name; methods called by name; a Lua class
-- of behaviours answers messages through its execute.
local check = require "check"
local gw = require "glintwork"

local Counter = gw.class("GW_CLASSES_COUNTER", {
  base = "behaviour",
  fields = {{"count", "long"}, {"label", "string"}},
  execute = function(self, data) self.count = self.count + (data or 1) end,
  methods = {twice = function(self) return self.count * 2 end},
})

check.cases("classes", {
  {"own fields and the base's keywords in one table", function()
    local h = gw.handler()
    local c = Counter{count = 5, label = "keys", handler = h, message = "tick"}
    check.eq(c.count, 5)
    check.eq(c.label, "keys")
    check.eq(c:registered(), true)
    check.eq(c:message(), "tick")
    check.eq(c:handler(), h)
  end},
  {"execute runs for the message; a method gives its result", function()
    local h = gw.handler():scope("tick")
    local c = Counter{handler = h, message = "tick"}
    h:send("tick")
    h:send("tick", 10)
    check.eq(c.count, 11)
    check.eq(c:twice(), 22)
  end},
  {"fields are written converted; an unknown one is refused", function()
    local c = Counter{register = false}
    c.label = "x"
    check.eq(c.label, "x")
    local err = check.fails(function() c.nothing = 1 end)
    check.eq(err.code, gw.codes.USAGE)
    check.fails(Counter, {count = "many"})
  end},
  {"a field that does not take its value leaves no object behind", function()
    local zym = require "zym"
    local before = zym.stats().heap_vars
    check.fails(Counter, {count = "many", register = false})
    check.eq(zym.stats().heap_vars, before)
  end},
  {"a Lua class built on another takes both classes' fields", function()
    local Labelled = gw.class("GW_CLASSES_LABELLED", {
      base = Counter,
      fields = {{"colour", "string"}},
    })
    local c = Labelled{count = 2, label = "l", colour = "red", register = false}
    check.eq(c.count + 0, 2)
    check.eq(c.label, "l")
    check.eq(c.colour, "red")
    check.eq(c:twice(), 4, "the base's method")
  end},
  {"an object reference field reads its object back, and nil clears it, in a class built on it too", function()
    local Linked = gw.class("GW_CLASSES_LINKED", {base = "behaviour", fields = {{"peer", "objref"}}})
    local Sub = gw.class("GW_CLASSES_LINKED_SUB", {base = Linked, fields = {{"tag", "string"}}})
    local h = gw.handler()
    for _, class in ipairs({Linked, Sub}) do
      local c = class{peer = h, register = false}
      check.eq(c.peer, h)
      c.peer = nil
      check.eq(c.peer, nil)
      check.eq(h:valid(), true, "the object it named stays")
    end
  end},
  {"a method takes objects, structures and queries as a closure takes them, and may return an object", function()
    local h = gw.handler():scope("m"):scope("q?")
    local got = {}
    local Seen = gw.class("GW_CLASSES_SEEN", {
      base = "behaviour",
      execute = function(self, d) got[#got + 1] = d end,
      procedures = {take = function(self, x) got[#got + 1] = x end},
      methods = {same = function(self, x) return x end},
    })
    local s = Seen{handler = h, message = "m"}
    local Answers = gw.class("GW_CLASSES_ANSWERS", {base = "behaviour", execute = function(self, q) q:answer("from the class") end})
    Answers{handler = h, message = "q?"}
    h:send("m", h)
    h:send("m", {size = 2})
    s:take(h)
    check.eq(rawequal(got[1], h), true, "the sent object is the program's")
    check.eq(got[2].size, 2, "a structure's fields in lower case")
    check.eq(rawequal(got[3], h), true, "a method's argument")
    check.eq(rawequal(s:same(h), h), true, "an object returned")
    check.eq(h:ask("q?"), "from the class")
  end},
  {"a Lua class of handlers sends and scopes as a handler", function()
    local Window = gw.class("GW_CLASSES_WINDOW", {base = "handler", fields = {{"title", "string"}}})
    local w = Window{title = "notes"}
    w:scope("close")
    local seen
    w:on("close", function() seen = w.title end)
    check.eq((w:send("close")), true)
    check.eq(seen, "notes")
  end},
  {"<close> on an object of a Lua class", function()
    local kept
    do
      local c <close> = Counter{register = false}
      kept = c
    end
    check.eq(kept:valid(), false)
  end},
})

check.done()

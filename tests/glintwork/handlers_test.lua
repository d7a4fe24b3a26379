-- Handlers and their chains: booleans for yes and no, sequences for lists
-- (empty when empty), nil at the top of a chain, <close> on what is made.
local check = require "check"
local gw = require "glintwork"

check.cases("handlers", {
  {"scoping answers with booleans, where the raw byte 0 reads as true", function()
    local h = gw.handler()
    check.eq(h:scopes("copy"), false)
    h:scope("copy")
    check.eq(h:scopes("copy"), true)
    h:unscope("copy")
    check.eq(h:scopes("copy"), false)
  end},
  {"scoped messages and held behaviours are sequences, empty when empty", function()
    local h = gw.handler()
    check.same(h:messages(), {})
    check.same(h:behaviours("copy"), {})
    h:scope("copy"):scope("paste")
    check.same(h:messages(), {"copy", "paste"})
    local b = h:procedure("copy", "PRINT")
    local held = h:behaviours("copy")
    check.eq(#held, 1)
    check.eq(held[1], b, "the behaviour held is the one made")
    check.eq(rawequal(held[1], b), true, "one object, one Lua value")
  end},
  {"a chain: a child's parent is its handler, the top-level handler has none", function()
    local window = gw.handler()
    local panel = gw.handler(window)
    check.eq(panel:parent(), window)
    local top = window:parent()
    check.eq(top, gw.top())
    check.eq(top:parent(), nil)
    panel:set_parent(nil)
    check.eq(panel:parent(), top)
  end},
  {"a handler loop is refused with the framework's code", function()
    local a = gw.handler()
    local b = gw.handler(a)
    local err = check.fails(a.set_parent, a, b)
    check.eq(err.code, gw.codes.FREE_TEXT)
    check.eq(b:parent(), a)
  end},
  {"a parent that is no handler is refused before anything is made", function()
    local err = check.fails(gw.handler, {})
    check.eq(err.code, gw.codes.USAGE)
    check.eq(err:find("the parent must be a handler", 1, true) ~= nil, true, tostring(err))
    local b = gw.handler():answer("q?", 1, {register = false})
    err = check.fails(b.set_handler, b, b)
    check.eq(err.text:find("^glintwork.set_handler: the handler must be a handler") ~= nil, true, tostring(err))
  end},
  {"<close> destroys the handler at the end of its scope", function()
    local kept
    do
      local h <close> = gw.handler()
      kept = h
      check.eq(h:valid(), true)
    end
    check.eq(kept:valid(), false)
    check.eq(tostring(kept):find("destroyed") ~= nil, true, tostring(kept))
  end},
  {"a message that is not a string is refused, naming the function", function()
    local h = gw.handler()
    local err = check.fails(h.scope, h, 5)
    check.eq(err.text, "glintwork.scope: the message must be a string (got number)")
  end},
  {"a handler that went is still a handler: the one a send names, a parent", function()
    -- A closure held at the top-level handler that disconnects itself:
    -- the top-level handler goes with its last behaviour.
    local h = gw.handler()
    local once
    once = h:on("once", function() once:disconnect() end)
    local handled, by, ran = h:send("once")
    check.eq(handled, true)
    check.eq(ran, 1)
    check.eq(by ~= nil and getmetatable(by) == getmetatable(h), true, tostring(by))
    check.eq(by:valid(), false)
    check.eq(tostring(by):find("^handler %(object #%d+ was destroyed%)$") ~= nil, true, tostring(by))
    -- A parent destroyed, held by the program and not.
    local p = gw.handler()
    local child = gw.handler(p)
    p:destroy()
    check.eq(rawequal(child:parent(), p), true)
    local q = gw.handler()
    local orphan = gw.handler(q)
    local qid = q:hvid()
    q:destroy()
    q = nil
    collectgarbage()
    local gone = orphan:parent()
    check.eq(getmetatable(gone), getmetatable(orphan))
    check.eq(gone:hvid(), qid)
    check.eq(gone:valid(), false)
  end},
  {"a field put on a handler, a behaviour or a connection is refused: its wrapper may be made afresh", function()
    local h = gw.handler()
    for _, x in ipairs({h, h:answer("q?", 1), h:on("m", function() end)}) do
      local err = check.fails(function() x.note = "kept?" end)
      check.eq(err.code, gw.codes.USAGE, tostring(err))
      check.eq(err.text:find("takes no field of the program's (note)", 1, true) ~= nil, true, tostring(err))
      check.eq(rawget(x, "note"), nil)
    end
  end},
})

check.done()

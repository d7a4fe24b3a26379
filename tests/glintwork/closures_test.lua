-- Closures as behaviours: the connection they give back, sends that say
-- what happened, a closure sending again from inside its call, and queries
-- answered by what a closure returns.
local check = require "check"
local gw = require "glintwork"

check.cases("closures", {
  {"a closure runs with the message's data", function()
    local h = gw.handler():scope("m")
    local seen = {}
    h:on("m", function(d) seen[#seen + 1] = tostring(d) end)
    for _, d in ipairs({42, "text", 2.5}) do h:send("m", d) end
    h:send("m")
    check.same(seen, {"42", "text", "2.5", "nil"})
  end},
  {"data that is a table or an object arrives in glintwork's forms", function()
    local h = gw.handler():scope("m")
    local got
    h:on("m", function(d) got = d end)
    h:send("m", {width = 80})
    check.eq(got.width, 80)
    h:send("m", {1, 2, 3})
    check.same(got, {1, 2, 3})
    h:send("m", h)
    check.eq(got, h)
  end},
  {"send: handled, the handler that answered, how many ran", function()
    local top = gw.handler():scope("m"):scope("empty")
    local low = gw.handler(top)
    top:on("m", function() end)
    top:on("m", function() end)
    for _, c in ipairs({
      {"m", true, top, 2},                     -- scoped up the chain, two held there
      {"empty", true, top, 0},                 -- scoped, nobody held
      {"nobody scopes this", false, nil, 0},   -- dropped
    }) do
      local handled, by, ran = low:send(c[1])
      check.eq(handled, c[2], c[1])
      check.eq(by, c[3], c[1])
      check.eq(ran, c[4], c[1])
    end
  end},
  {"block, unblock and disconnect", function()
    local h = gw.handler():scope("m")
    local n = 0
    local c = h:on("m", function() n = n + 1 end)
    check.eq(c:connected(), true)
    c:block()
    check.eq(c:blocked(), true)
    local _, _, ran = h:send("m")
    check.eq(ran, 0, "a blocked closure is not counted")
    c:unblock()
    h:send("m")
    c:disconnect()
    check.eq(c:connected(), false)
    c:disconnect()  -- again: nothing
    local handled, _, ran2 = h:send("m")
    check.eq(n, 1)
    check.eq(handled, true)
    check.eq(ran2, 0)
    check.eq(c:blocked(), false)
  end},
  {"a connection is a behaviour held where its message is scoped", function()
    local top = gw.handler():scope("m")
    local low = gw.handler(top)
    local c = low:on("m", function() end)
    check.eq(c:registered(), true)
    check.eq(c:message(), "m")
    check.eq(top:behaviours("m")[1], c)
    local later = low:on("m", function() end, {register = false})
    check.eq(later:registered(), false)
    local scoped = low:on("n", function() end, {scope = true})
    check.eq(low:behaviours("n")[1], scoped)
  end},
  {"a closure sends again from inside its call; each send reports its own", function()
    local window = gw.handler():scope("outer"):scope("inner")
    local log = {}
    window:on("inner", function(d) log[#log + 1] = "inner " .. d end)
    window:on("outer", function()
      local handled, _, ran = window:send("inner", 1)
      log[#log + 1] = "inner said " .. tostring(handled) .. " " .. ran
      window:send("nobody")
    end)
    local handled, by, ran = window:send("outer")
    check.same(log, {"inner 1", "inner said true 1"})
    check.eq(handled, true, "the outer send's own report, not the last inner one")
    check.eq(by, window)
    check.eq(ran, 1)
  end},
  {"<close> disconnects", function()
    local h = gw.handler():scope("m")
    local kept
    do
      local c <close> = h:on("m", function() end)
      kept = c
    end
    check.eq(kept:connected(), false)
    check.same(h:behaviours("m"), {})
  end},
  {"a closure's error reaches the sender as raised; the ones after do not run", function()
    local h = gw.handler():scope("m")
    local mine = setmetatable({}, {__tostring = function() return "mine" end})
    local after = false
    h:on("m", function() error(mine) end)
    h:on("m", function() after = true end)
    local ok, err = pcall(h.send, h, "m")
    check.eq(ok, false)
    check.eq(rawequal(err, mine), true)
    check.eq(after, false)
  end},
  {"a closure's error comes back as raised, whatever the data and however the send is made", function()
    local h = gw.handler():scope("m")
    local mine = setmetatable({}, {__tostring = function() return "mine" end})
    local raised
    h:on("m", function() error(raised, 0) end)
    local r = gw.raw(h)
    for _, c in ipairs({
      {"no data", function() return h:send("m") end},
      {"a number", function() return h:send("m", 7) end},
      {"a string", function() return h:send("m", "text") end},
      {"a table", function() return h:send("m", {1}) end},
      {"the raw send", function() return r:SENDMESSAGE("m", 7) end},
      {"from a coroutine", function()
        local ok, err = coroutine.resume(coroutine.create(function() return h:send("m", 7) end))
        if not ok then error(err, 0) end
      end},
    }) do
      for _, value in ipairs({mine, "text"}) do
        raised = value
        local ok, err = pcall(c[2])
        check.eq(ok, false, c[1])
        check.eq(rawequal(err, value), true, c[1] .. ": " .. tostring(err))
      end
    end
  end},
  {"an error caught inside a send leaves the closures after it to run", function()
    local h = gw.handler():scope("outer"):scope("inner")
    local log = {}
    h:on("inner", function(d) error("inner " .. d, 0) end)
    for i = 1, 3 do
      h:on("outer", function(d)
        local ok, err = pcall(h.send, h, "inner", d)
        log[#log + 1] = i .. " " .. tostring(ok) .. " " .. err
      end)
    end
    local handled, _, ran = h:send("outer", 5)
    check.eq(handled, true)
    check.eq(ran, 3)
    check.same(log, {"1 false inner 5", "2 false inner 5", "3 false inner 5"})
  end},
  {"a closure answers a query with what it returns; true stays true", function()
    local panel = gw.handler():scope("can-undo?"):scope("count?")
    local field = gw.handler(panel)
    local history = {}
    panel:on("can-undo?", function() return #history > 0 end)
    check.eq(field:ask("can-undo?"), false)
    history[1] = "x"
    check.eq(field:ask("can-undo?"), true)
    panel:on("count?", function(q) return q:data() * 2 end)
    check.eq(field:ask("count?", 21), 42)
  end},
  {"a closure that returns nothing leaves the answer to others", function()
    local h = gw.handler():scope("q?")
    h:answer("q?", "stored")
    h:on("q?", function() end)
    check.eq(h:ask("q?"), "stored")
  end},
  {"a disconnected closure's function is let go; a reset lets go of every one", function()
    local h = gw.handler():scope("m")
    local held = setmetatable({}, {__mode = "v"})
    do
      local f = function() end
      held[1] = f
      h:on("m", f):disconnect()
      local g = function() end
      held[2] = g
      h:on("m", g)
    end
    collectgarbage()
    collectgarbage()
    check.eq(held[1], nil, "disconnected")
    check.eq(held[2] ~= nil, true, "still connected")
    gw.reset()
    collectgarbage()
    collectgarbage()
    check.eq(held[2], nil, "after the reset")
  end},
  {"bad arguments are refused before anything is made", function()
    local h = gw.handler()
    check.eq(check.fails(h.on, h, "m", 5).code, gw.codes.USAGE)
    check.eq(check.fails(h.on, h, 5, function() end).code, gw.codes.USAGE)
    check.eq(check.fails(h.on, h, "m", "never bound").code, gw.codes.USAGE)
    check.same(h:messages(), {})
  end},
  {"a named function: on by name calls what is bound", function()
    local h = gw.handler():scope("save")
    local said = {}
    gw.bind("closures_save", function(d) said[#said + 1] = "first " .. tostring(d) end)
    h:on("save", "closures_save")
    h:send("save", 1)
    gw.bind("closures_save", function(d) said[#said + 1] = "second " .. tostring(d) end)
    h:send("save", 2)
    check.same(said, {"first 1", "second 2"})
  end},
  {"a closure ends with its handler: its function is let go, its connection reads as gone", function()
    local zym = require "zym"
    do  -- what the first of them makes for good (the top-level handler among it)
      local w <close> = gw.handler()
      w:on("x", function() end, {scope = true})
    end
    local before = zym.stats().heap_vars
    local held = setmetatable({}, {__mode = "v"})
    local conns = {}
    for i = 1, 200 do
      local w <close> = gw.handler()
      local fn = function() end
      held[i] = fn
      conns[i] = w:on("x", fn, {scope = true, name = i % 2 == 0 and "closures_life" or nil})
    end
    gw.unbind("closures_life")
    collectgarbage()
    collectgarbage()
    check.eq(zym.stats().heap_vars, before)
    check.eq(next(held), nil, "functions still pinned")
    check.eq(conns[1]:connected(), false)
    check.eq(conns[2]:connected(), false)
  end},
  {"unbound, a named closure is passed by, and unbind gives the connections it left", function()
    local h = gw.handler():scope("m")
    local ran = 0
    gw.bind("closures_unbind", function() ran = ran + 1 end)
    local by_name = h:on("m", "closures_unbind")
    local given = h:on("m", function() ran = ran + 10 end, {name = "closures_unbind"})
    local plain = h:on("m", function() ran = ran + 100 end)
    local _, _, n = h:send("m")
    check.eq(n, 3)
    check.eq(ran, 120)  -- the name's function is the last one given for it
    local left = gw.unbind("closures_unbind")
    check.eq(#left, 2)
    check.eq(left[1], by_name)
    check.eq(left[2], given)
    local handled, _, ran_now = h:send("m")
    check.eq(handled, true)
    check.eq(ran_now, 1)
    check.eq(ran, 220)
    check.eq(by_name:connected() and given:connected() and plain:connected(), true)
    gw.bind("closures_unbind", function() ran = ran + 1000 end)
    check.eq(select(3, h:send("m")), 3)
    check.eq(ran, 2320)
    check.same(gw.unbind("closures_never_bound"), {})
  end},
})

check.done()

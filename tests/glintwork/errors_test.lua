-- Errors as Lua programs handle them: they print, concatenate and match
-- like strings, carry the code and the routine, and compare with the named
-- codes; a Lua program's own error value goes through unchanged.
local check = require "check"
local gw = require "glintwork"
local zym = require "zym"

local function host_error()
  local a = gw.handler()
  local b = gw.handler(a)
  local ok, err = pcall(function() a:set_parent(b) end)
  assert(not ok)
  return err
end

check.cases("errors", {
  {"tostring gives the message, with where it was called and the routine", function()
    local err = host_error()
    local s = tostring(err)
    check.eq(s:match("^[^:]+:%d+: ZYMFWHASAHANDLER::SETHANDLER: handler %d+ is refused") ~= nil, true, s)
  end},
  {"the place named is the caller's, not the module's", function()
    local err = host_error()
    check.eq(tostring(err):find("glintwork.lua", 1, true), nil, tostring(err))
    check.eq(tostring(err):find("errors_test.lua", 1, true) ~= nil, true, tostring(err))
  end},
  {"concatenation on either side", function()
    local err = host_error()
    check.eq(("x: " .. err):sub(1, 3), "x: ")
    check.eq((err .. "!"):sub(-1), "!")
  end},
  {"find and match as methods, and on the printed text", function()
    local err = host_error()
    check.eq(err:find("refused", 1, true) ~= nil, true)
    check.eq(err:match("handler (%d+)") ~= nil, true)
    check.eq(string.find(tostring(err), "chain of handlers", 1, true) ~= nil, true)
  end},
  {"fields: code, routine and the text alone", function()
    local err = host_error()
    check.eq(err.code, -3)
    check.eq(err.code, gw.codes.FREE_TEXT)
    check.eq(err.routine, "ZYMFWHASAHANDLER::SETHANDLER")
    check.eq(err.text:find("^handler %d+ is refused") ~= nil, true, err.text)
    check.eq(gw.iserror(err), true)
  end},
  {"a class's wrong-class refusal has its named code", function()
    local err = check.fails(gw.new, "ZYMFWMESSAGEHANDLER", {handler = gw.map()})
    check.eq(err.code, gw.codes.WRONG_CLASS)
  end},
  {"errors of the same failure compare equal", function()
    local h = gw.handler()
    local e1 = check.fails(h.procedure, h, 1, "P")
    local e2 = check.fails(h.procedure, h, 1, "P")
    check.eq(e1 == e2, true)
  end},
  {"a Lua error value raised in a routine the host ran comes back as raised", function()
    local zym = require "zym"
    local mine = {why = "mine"}
    zym.procedure("GW_ERRORS_RAISE", function() error(mine) end)
    local h = gw.handler()
    h:procedure("go", "GW_ERRORS_RAISE")
    local err = check.fails(h.send, h, "go")
    check.eq(rawequal(err, mine), true)
  end},
  {"every use of a destroyed object is an error object naming it, at the caller's line", function()
    local h = gw.handler()
    local b = h:answer("q?", 1)
    local k = gw.class("GW_ERRORS_GONE", {fields = {{"n", "long"}}}){n = 1}
    h:destroy()
    b:destroy()
    k:destroy()
    for _, c in ipairs({
      {"scope", function() h:scope("x") end},
      {"messages", function() h:messages() end},
      {"parent", function() h:parent() end},
      {"register", function() b:register() end},
      {"message", function() b:message() end},
      {"call", function() k:call("NOSUCH") end},
    }) do
      local err = check.fails(c[2])
      check.eq(gw.iserror(err), true, c[1] .. ": " .. tostring(err))
      check.eq(err.code, gw.codes.USAGE, c[1])
      check.eq(tostring(err):find("errors_test.lua:%d+: .*was destroyed") ~= nil, true, c[1] .. ": " .. tostring(err))
    end
  end},
  {"a value with no host form is an error object at the caller's line, a table holding itself too", function()
    local h = gw.handler():scope("m")
    h:on("m", function() end)
    local m = gw.map()
    local loop = {}
    loop.again = loop
    local nothing = function() end
    for _, c in ipairs({
      {"answer", function() h:answer("q?", nothing) end, "has no host form"},
      {"empty answer", function() h:answer("q?", {}) end, "empty table"},
      {"new", function() gw.new("ZYMFWMESSAGEHANDLER", {handler = nothing}) end, "has no host form"},
      {"send", function() h:send("m", loop) end, "contains itself"},
      {"map", function() m.x = loop end, "contains itself"},
      {"save", function() gw.save("/nonexistent/gw_errors.save", {a = loop}) end, "contains itself"},
    }) do
      local err = check.fails(c[2])
      check.eq(gw.iserror(err), true, c[1] .. ": " .. tostring(err))
      check.eq(err.code, gw.codes.USAGE, c[1])
      check.eq(tostring(err):find("^[^:]*errors_test.lua:%d+: ") ~= nil, true, c[1] .. ": " .. tostring(err))
      check.eq(err.text:find(c[3], 1, true) ~= nil, true, c[1] .. ": " .. tostring(err))
    end
  end},
  {"a name that cannot be one is refused by bind and by on alike, every time, with nothing bound", function()
    local h = gw.handler():scope("m")
    for _, name in ipairs({"", "a\0b"}) do
      for round = 1, 2 do
        local err = check.fails(gw.bind, name, function() end)
        check.eq(err.code, gw.codes.BAD_NAME, tostring(err))
        err = check.fails(h.on, h, "m", function() end, {name = name})
        check.eq(err.code, gw.codes.BAD_NAME, "on, round " .. round .. ": " .. tostring(err))
        err = check.fails(h.on, h, "m", name)
        check.eq(err.code, gw.codes.USAGE, "on by the name, round " .. round .. ": " .. tostring(err))
      end
    end
    local _, _, ran = h:send("m")
    check.eq(ran, 0, "no closure was made")
  end},
  {"a misspelled or mistyped option or definition entry is refused, naming it, with nothing made", function()
    local h = gw.handler()
    local before = zym.stats().heap_vars
    for _, c in ipairs({
      {"glintwork.on: unknown option regster", function() h:on("x", function() end, {regster = false}) end},
      {"glintwork.procedure: unknown option scop", function() h:procedure("x", "P", {scop = true}) end},
      {"glintwork.delayed: unknown option name", function() h:delayed("x", "y", h, "GO", {name = "n"}) end},
      {"glintwork.class: unknown entry method", function()
        gw.class("GW_ERRORS_TYPO", {base = "behaviour", method = {go = function() end}})
      end},
      {"zym.class GW_ERRORS_FIELD: fields[1]: unknown type", function()
        gw.class("GW_ERRORS_FIELD", {fields = {{"a", "float"}}})
      end},
      {"glintwork.restore: unknown option restore_pas", function()
        gw.restore("/nonexistent/gw_errors.save", {restore_pas = false})
      end},
      -- A flag given as 0 or "no" is true to Lua: taken, it would do the opposite of what was meant.
      {"glintwork.on: option register must be a boolean (got number)", function()
        h:on("x", function() end, {register = 0})
      end},
      {"glintwork.procedure: option scope must be a boolean (got string)", function()
        h:procedure("x", "P", {scope = "no"})
      end},
      {"glintwork.on: option name must be a string (got number)", function() h:on("x", function() end, {name = 5}) end},
      {"glintwork.restore: option restore_pass must be a boolean (got number)", function()
        gw.restore("/nonexistent/gw_errors.save", {restore_pass = 0})
      end},
      {"glintwork.class: procedures.go must be a function (got number)", function()
        gw.class("GW_ERRORS_NOFN", {procedures = {go = 5}})
      end},
      {"glintwork.class: execute must be a function (got string)", function()
        gw.class("GW_ERRORS_NOFN", {base = "behaviour", execute = "go"})
      end},
      {"glintwork.new: the keywords must be a table (got string)", function() gw.new("ZYMFWMESSAGEHANDLER", "x") end},
    }) do
      local err = check.fails(c[2])
      check.eq(err.code, gw.codes.USAGE, tostring(err))
      check.eq(err.text:sub(1, #c[1]), c[1], tostring(err))
    end
    check.eq(zym.stats().heap_vars, before)
    local Typo = gw.class("GW_ERRORS_TYPO", {base = "behaviour", methods = {go = function() return 1 end}})
    check.eq(Typo{}:go(), 1, "the class refused was not defined")
  end},
})

check.done()

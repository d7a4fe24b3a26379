-- Errors as Lua programs handle them: they print, concatenate and match
-- like strings, carry the code and the routine, and compare with the named
-- codes; a Lua program's own error value goes through unchanged.
local check = require "check"
local gw = require "glintwork"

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
})

check.done()

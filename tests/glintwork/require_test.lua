-- `require` from the interpreter that runs the tests: the library starts
-- the host with the module loaded, and the Lua module comes from it.
local check = require "check"

check.cases("require", {
  {"zym loads the module into the host", function()
    local zym = require "zym"
    check.eq(zym.exists("ZYMFWSAVEABLE::INIT"), true)
    check.eq(type(zym.version), "string")
  end},
  {"glintwork is one table, the same every time", function()
    local gw = require "glintwork"
    check.eq(type(gw.handler), "function")
    check.eq(require "glintwork", gw)
    check.eq(gw.version, require("zym").version)
  end},
})

check.done()

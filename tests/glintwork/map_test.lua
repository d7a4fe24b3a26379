-- The data map as a Lua table: index syntax reads and writes, nil removes,
-- # counts, pairs walks the keys in order; structures come back with their
-- fields as they were named.
local check = require "check"
local gw = require "glintwork"
local zym = require "zym"

-- Runs f and checks the host holds no more heap variables or memory
-- blocks afterwards than before.
local function leaves_nothing(f)
  local before = zym.stats()
  f()
  local after = zym.stats()
  check.eq(after.heap_vars, before.heap_vars)
  check.eq(after.memory_blocks, before.memory_blocks)
end

check.cases("map", {
  {"index syntax reads, writes and removes", function()
    local m = gw.map()
    check.eq(m.font, nil)
    m.font = "mono"
    m["size"] = 12
    check.eq(m.font, "mono")
    check.eq(m.size, 12)
    m.font = nil
    check.eq(m.font, nil)
    check.eq(#m, 1)
  end},
  {"# and ordered pairs, empty when empty", function()
    local m = gw.map()
    check.eq(#m, 0)
    for _ in pairs(m) do error("an empty map has no entries") end
    m.wrap, m.font, m.size = 1, "mono", 12
    local keys, values = {}, {}
    for k, v in pairs(m) do keys[#keys + 1] = k; values[#values + 1] = tostring(v) end
    check.same(keys, {"font", "size", "wrap"})
    check.same(values, {"mono", "12", "1"})
    check.same(gw.keys(m), {"font", "size", "wrap"})
    check.eq(#m, 3)
  end},
  {"made from a table; structures keep their fields' names", function()
    local m = gw.map{window = {width = 80, height = 24}, lines = {"a", "b"}}
    check.eq(m.window.width, 80)
    check.eq(m.window.height, 24)
    check.same(m.lines, {"a", "b"})
  end},
  {"a copy is stored: changing the table given changes nothing", function()
    local t = {width = 1}
    local m = gw.map{w = t}
    t.width = 2
    check.eq(m.w.width, 1)
  end},
  {"a key that is not a string is refused", function()
    local m = gw.map()
    local err = check.fails(function() m[1] = "x" end)
    check.eq(err.code, gw.codes.USAGE)
    check.fails(function() return m[true] end)
  end},
  {"<close> gives back what the map held", function()
    leaves_nothing(function()
      local m <close> = gw.map{a = "x", b = {1, 2, 3}}
      check.eq(#m, 2)
    end)
  end},
  {"entries that cannot be stored refuse the map whole, leaving none behind", function()
    leaves_nothing(function()
      for _, entries in ipairs({{"no", "keys"}, {a = 1, b = function() end}, 5}) do
        local err = check.fails(gw.map, entries)
        check.eq(err.code, gw.codes.USAGE, tostring(err))
      end
    end)
  end},
  {"gw.keys of what is no data map says so at the caller's line", function()
    for _, notmap in pairs({{}, "m", false}) do
      local err = check.fails(function() gw.keys(notmap) end)
      check.eq(err.code, gw.codes.USAGE, tostring(err))
      check.eq(tostring(err):find("map_test.lua:%d+: glintwork.keys: the map must be a data map") ~= nil, true, tostring(err))
    end
  end},
})

check.done()

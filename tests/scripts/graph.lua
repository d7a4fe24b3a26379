-- Drawing the handler forest from Lua: the DOT text, a file written and a
-- picture rendered, and paths that cannot be used. Drawing changes nothing.
local dir = os.getenv("ZYM_TEST_TMP") or "."
local function tmp(s) return (s:gsub(dir:gsub("%p", "%%%0"), "TMP")) end

zym.class("GREETER", {base = "ZYMFWBEHAVIOR", procedures = {EXECUTE = {function() end, max = 2}}})
local building = zym.new("ZYMFWMESSAGEHANDLER")
local desk = zym.new("ZYMFWMESSAGEHANDLER", {HANDLER = building})
building:SCOPEMESSAGE("hello")
zym.new("GREETER", {HANDLER = desk, MESSAGESTRING = "hello", REGISTER = 1})
zym.new("ZYMFWFUNCBEHAV", {HANDLER = desk, MESSAGESTRING = "total", FUNCTION = "SUM", REGISTER = 1})
zym.new("ZYMFWQUERYBEHAV", {HANDLER = desk, MESSAGESTRING = "price?", RESPONSE = 12.5, REGISTER = 1})

local function counts()
  local s = zym.stats()
  return table.concat({s.heap_vars, s.temporaries, s.named_vars, s.memory_blocks}, " ")
end
local before = counts()
io.write(zym.graph())

zym.graph(dir .. "/forest.gv")
local f = io.open(dir .. "/forest.gv")
print("the file holds the text:", f:read("a") == zym.graph())
f:close()
zym.graph(dir .. "/forest.svg")
f = io.open(dir .. "/forest.svg")
print("the picture is SVG:", f:read("a"):find("<svg", 1, true) ~= nil)
f:close()
for _, path in ipairs({dir .. "/forest.jpeg", dir .. "/missing/forest.png"}) do
  local ok, e = pcall(zym.graph, path)
  print(ok, tmp(e.text))
end
print(pcall(zym.graph, 5))
print("unchanged:", counts() == before)

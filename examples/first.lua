local gw = require "glintwork"
local window = gw.handler()                 -- a chain: window above field
local field = gw.handler(window)
window:scope("save")                        -- the window handles "save"
window:on("save", function(name) print("saving " .. name) end)
local handled, by, ran = field:send("save", "notes.txt")   --> saving notes.txt
print(handled, by == window, ran)           --> true  true  1
print(field:send("print"))                  --> false nil 0: nobody handles it
print(field:ask("title?"))                  --> nil: nobody answers

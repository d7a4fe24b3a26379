local gw = require "glintwork"
local h = gw.handler():scope("m")
h:on("m", function() end)
h:on("m", function(d) error("closure failed on " .. d) end)
h:send("m", 1)

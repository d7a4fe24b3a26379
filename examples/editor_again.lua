-- editor_again.lua -- the editor of editor.lua, restored in a second
-- process: named behaviours are bound again, the closures that were not
-- named are listed, and the key-up armed before the save still fires.
-- Run it with:  zym examples/editor_again.lua save-file
local gw = require "glintwork"
local path = assert(arg and arg[1], "the save file, please")

gw.bind("autosave", function() print("autosave after the restore") end)
local EditorKeys = gw.class("EDITORKEYS", {
  base = "ZYMFWSAVEABLE",
  fields = {{"released", "long"}},
  procedures = {release = function(self) self.released = self.released + 1 end},
})

local back, unbound = gw.restore(path)
for _, c in ipairs(unbound) do
  print("not bound:", c.message, "at a " .. (c.handler == back.window and "window" or
        c.handler == back.panel and "panel" or "field"))
end

back.field:send("autosave")                       --> autosave after the restore
print("copy:", back.field:send("copy"))           --> true, the field, 0: its closure is gone
back.field:send("key-up")
print("released:", back.keys.released)            --> 2: armed before the save
print("font:", back.settings.font, #back.settings) --> mono 3

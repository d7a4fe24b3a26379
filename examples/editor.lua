-- editor.lua -- the small editor that docs/guide.md builds step by step:
-- a window, a panel and a text field as a chain; copy, paste and undo
-- handled at different levels; a query; a behaviour armed on key-down and
-- fired on key-up; settings in a data map; saved for editor_again.lua.
-- Run it with:  zym examples/editor.lua [save-file]
local gw = require "glintwork"
local path = arg and arg[1] or os.tmpname()

-- Step 1: the chain. A message sent from the field goes up to the first
-- handler that scopes it.
local window = gw.handler()
local panel = gw.handler(window)
local field = gw.handler(panel)

-- Step 2: who handles what. The field copies its own text, the panel
-- keeps the undo history, the window owns the clipboard.
field:scope("copy")
panel:scope("undo"):scope("can-undo?")
window:scope("paste")

-- Step 3: closures as behaviours.
local text, clipboard, history = "hello", "", {}
field:on("copy", function() clipboard = text end)
window:on("paste", function()
  history[#history + 1] = text
  text = text .. clipboard
end)
panel:on("undo", function() text = table.remove(history) or text end)

field:send("copy")
local handled, by, ran = field:send("paste")
print("paste:", handled, by == window, ran, text)   --> true true 1 hellohello
print("print:", field:send("print"))               --> false nil 0

-- Step 4: a query, answered where the history is.
panel:on("can-undo?", function() return #history > 0 end)
print("can undo?", field:ask("can-undo?"))          --> true
field:send("undo")
print("after undo:", text, field:ask("can-undo?"))  --> hello false

-- Step 5: a behaviour armed on key-down and fired on key-up, with a
-- class written in Lua as its target.
local Keys = gw.class("EDITORKEYS", {
  base = "ZYMFWSAVEABLE",
  fields = {{"released", "long"}},
  procedures = {release = function(self) self.released = self.released + 1 end},
})
local keys = Keys{released = 0}
field:scope("key-down"):scope("key-up")
field:delayed("key-down", "key-up", keys, "release")
field:send("key-down")
field:send("key-down")
field:send("key-up")
print("released:", keys.released)                   --> 1

-- Step 6: settings in a data map.
local settings = gw.map{font = "mono", size = 12, wrap = true}
settings.size = 14
for k, v in pairs(settings) do print("setting", k, v) end

-- Step 7: a named behaviour is the persistent form of a closure.
gw.bind("autosave", function() print("autosave of", text) end)
window:scope("autosave")
window:on("autosave", "autosave")
field:send("autosave")

-- Armed before the save, it comes back armed in the second process.
field:send("key-down")
gw.save(path, {window = window, panel = panel, field = field, settings = settings, keys = keys})
print("saved to", path)

-- Step 8: the picture and the trace.
print((gw.graph():match("^digraph")))
gw.trace(true)
field:send("copy")
gw.trace(false)
return path

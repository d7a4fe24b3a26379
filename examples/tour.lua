-- tour.lua -- a walk through what glintwork does today, from Lua.
-- Run it with:  zym examples/tour.lua  (or lua5.4, with LUA_CPATH and LUA_PATH
-- set as docs/lua.md says)
local zym = require "zym"

local function section(title)
  print()
  print("== " .. title .. " " .. string.rep("=", 66 - #title))
end

local function say(fmt, ...) print(string.format(fmt, ...)) end

print("glintwork tour (" .. zym.version .. ", " .. _VERSION .. ")")
print("The module is loaded into the host. Sections 1 to 8 show the host's own view")
print("through the library 'zym'; from section 9 on, the framework as Lua programs")
print("use it, through the module 'glintwork' (local gw = require \"glintwork\").")

section("1. Values")
say("Lua values become host values of a fitting type:")
for _, v in ipairs({42, 3000000000, 2.5, "text", true}) do
  say("  %-12s -> %s", tostring(v), zym.type(v))
end
say("  %-12s -> %s", "{1, 2, 3}", zym.type({1, 2, 3}))
say("  %-12s -> %s", "{x = 1}", zym.type({x = 1}))
say("Typed constructors fix the type: zym.byte(7) is a %s, zym.int(7) a %s.",
    zym.type(zym.byte(7)), zym.type(zym.int(7)))
local ok, err = pcall(zym.byte, 300)
say("Out of range is an error, not a wrap-around: %s", err)

section("2. Objects of a module class")
say("ZYMFWSAVEABLE is the module's class for objects that are saved and restored.")
local first = zym.new("ZYMFWSAVEABLE")
say("zym.new made %s, a %s.", tostring(first), zym.classof(first))
say("INIT set its version field to %d; its restored marker is %.1f.",
    zym.field(first, "ZYMFWSAVEABLE_VERSION"), zym.field(first, "ZYMFWSAVEABLE_TOP"))
first:DORESTORE()
say("After first:DORESTORE() the marker is %.1f: RESTORE ran once.", zym.field(first, "ZYMFWSAVEABLE_TOP"))
first:RESETRESTORED()
say("RESETRESTORED clears it again: %.1f.", zym.field(first, "ZYMFWSAVEABLE_TOP"))

section("3. A Lua class that the module calls back")
zym.class("DIARY", {
  base = "ZYMFWSAVEABLE",
  fields = {{"ENTRY", "string"}, {"RESTORES", "long"}},
  procedures = {
    RESTORE = function(self)
      zym.call("ZYMFWSAVEABLE::RESTORE", self)  -- the base's part first
      zym.setfield(self, "RESTORES", zym.field(self, "RESTORES") + 1)
      say("  DIARY RESTORE runs for %s (%q)", tostring(self), zym.field(self, "ENTRY"))
    end,
  },
})
local diary = zym.new("DIARY")
zym.setfield(diary, "ENTRY", "dear diary")
say("The module's restore pass reaches the Lua RESTORE by name, once per object:")
zym.call("ZYMFWSAVEABLERESTOREARRAY", {diary, first, diary})
say("RESTORES is now %d.", zym.field(diary, "RESTORES"))

section("4. Routines in Lua, and variables passed by reference")
zym.func("SQUARE", function(x) return x * x end, {min = 1, max = 1})
say("zym.call('SQUARE', 12) = %d", zym.call("SQUARE", 12))
zym.procedure("DOUBLE_IT", function(x) x.value = x.value * 2 end, {boxes = true})
local n = zym.var(21)
zym.call("DOUBLE_IT", n)
say("A box made by zym.var is passed by reference: 21 doubled is %d.", n.value)

section("5. Errors")
ok, err = pcall(zym.call, "ZYMFWSAVEABLERESTOREARRAY", "not an object")
say("A host error is catchable: code %d, routine %s,", err.code, err.routine)
say("  text: %s", err.text)
zym.class("BROKEN", {base = "ZYMFWSAVEABLE", procedures = {
  RESTORE = function() error("this diary is locked", 0) end}})
local broken = zym.new("BROKEN")
ok, err = pcall(function() broken:DORESTORE() end)
say("A Lua error raised under the module comes back as it was: %q", err)

section("6. The heap")
local p = zym.ptr({title = "notes", pages = 12})
local page = zym.deref(p)
say("zym.ptr stored a structure; its fields come back by tag: %s, %d pages.", page.TITLE, page.PAGES)
zym.free(p)
ok, err = pcall(zym.deref, p)
say("A freed pointer is reported, never read: %s", err)
local s = zym.stats()
say("Live now: heap variables %d (the objects), temporaries %d, named variables %d (the box n).",
    s.heap_vars, s.temporaries, s.named_vars)

section("7. Save, reset, restore")
local path = os.tmpname()
zym.save(path, {diary = diary, count = 3})
say("Saved the diary and a number to a file.")
zym.reset()
say("After zym.reset() the old handle is stale: %s", tostring(diary))
local back = zym.restore(path)
os.remove(path)
local restored = back.diary
say("Restored %s with its entry %q and count %d.", tostring(restored), zym.field(restored, "ENTRY"), back.count)
say("Its marker came back as saved (%.1f): in the host's own view the restore pass",
    zym.field(restored, "ZYMFWSAVEABLE_TOP"))
say("is the program's to run (glintwork's restore runs it by itself, section 13):")
zym.call("ZYMFWSAVEABLERESTOREARRAY", {restored})
say("RESTORES is now %d.", zym.field(restored, "RESTORES"))

section("8. A keyed data map")
say("ZYMDSMAP keeps copies of host values under string keys, in byte order.")
local shelf = zym.new("ZYMDSMAP")
shelf:INSERT("walden", {author = "Thoreau", year = 1854})
shelf:INSERT("emma", {author = "Austen", year = 1815})
shelf:INSERT("odes", {"ode", "to", "a", "nightingale"})
say("Keys: %s; GETDATA('walden') gives back a table: %s, %d.",
    table.concat(shelf:GETKEYS(), ", "), shelf:GETDATA("walden").AUTHOR, shelf:GETDATA("walden").YEAR)
local count = zym.var()
shelf:GETKEYS(count)
say("GETKEYS also writes the count into a variable box: %d. An absent key: KEYEXISTS %d, GETDATA %s.",
    count.value, shelf:KEYEXISTS("iliad"), tostring(shelf:GETDATA("iliad")))
local shelf_path = os.tmpname()
zym.save(shelf_path, {shelf = shelf})
zym.reset()
local shelf_back = zym.restore(shelf_path).shelf
os.remove(shelf_path)
say("Saved, reset and restored, the map answers as before: emma is by %s, odes holds %q.",
    shelf_back:GETDATA("emma").AUTHOR, table.concat(shelf_back:GETDATA("odes"), " "))
zym.destroy(shelf_back)
say("zym.destroy runs CLEANUP, which deletes every copy: %d heap variables left.", zym.stats().heap_vars)

section("9. Handlers, behaviours and the road of a message")
local gw = require "glintwork"
say("Message handlers form chains; a message walks up its chain to the first")
say("handler that scopes it, and every behaviour held there runs.")
local building = gw.handler()
local office = gw.handler(building)
local desk = gw.handler(office)
local where = {[building] = "building", [office] = "office", [desk] = "desk"}
say("The chain: desk -> office -> building (-> the session's top-level handler).")

-- A closure is a behaviour: h:on gives back its connection.
local function greeter(name, handler, message)
  return handler:on(message, function(data)
    local shown = type(data) == "string" and string.format("%q", data) or tostring(data)
    say("  %s hears %q with %s", name, message, shown)
  end)
end
local function holders(message)
  local out = {}
  for _, h in ipairs({desk, office, building}) do
    local held = #h:behaviours(message)
    if held > 0 then out[#out + 1] = string.format("%s holds %d", where[h], held) end
  end
  return #out > 0 and table.concat(out, ", ") or "nobody holds any"
end

building:scope("hello")
greeter("the porter", building, "hello")
local clerk = greeter("the clerk", desk, "hello")
say("The building scopes \"hello\"; the porter registers there, and the clerk,")
say("whose handler is the desk, is placed at the first handler up its chain that")
say("scopes the message: %s.", holders("hello"))
say("A send from the desk climbs to the building, and says what happened:")
local handled, by, ran = desk:send("hello", "good morning")
say("  handled %s, by the %s, %d behaviours ran", tostring(handled), where[by], ran)

section("10. Scoping moves behaviours")
office:scope("hello")
say("The office scopes \"hello\" too: the clerk now belongs there (%s).", holders("hello"))
say("The same message stops at the office, the first handler that scopes it:")
desk:send("hello", "second post")
office:unscope("hello")
say("Unscoped again, the clerk moves back up (%s).", holders("hello"))
clerk:block()
say("Blocked, the clerk lets a send pass by:")
handled, by, ran = desk:send("hello", "third post")
say("  %d of the building's 2 ran", ran)
clerk:unblock()
say("A message nobody scopes is dropped, and the send says so: %s.", tostring((desk:send("nobody listens", 1))))
say("In the host's own view the same send says nothing (SENDMESSAGE gives %s).",
    tostring(gw.raw(desk):SENDMESSAGE("nobody listens", 1)))

section("11. Routines and data by reference, the host's way")
say("A ready-made behaviour runs a routine by name; with a zym.var box, the")
say("routine changes the sender's own variable.")
zym.procedure("TALLY", function(n)
  n.value = n.value + 1
  say("  a tally counts: %d", n.value)
end, {boxes = true})
office:scope("count")
for _ = 1, 3 do office:procedure("count", "TALLY") end
local n = zym.var(0)
gw.raw(desk):SENDMESSAGE("count", n)
say("Each tally saw the one before it, and the sender's variable is now %d.", n.value)

section("12. Queries")
say("h:ask sends a query and gives its answer, nil when nobody answered.")
office:scope("price?")
say("Before anyone answers: %s", tostring(desk:ask("price?")))
office:answer("price?", 12.5)
say("A ready-made answer: %s", desk:ask("price?"))
local haggle = office:on("price?", function(query)
  local offered = query:result()
  say("  a haggler takes %s down to %s", offered, offered - 2)
  return offered - 2
end)
say("A closure registered after it answers last (higher HVID): %s.", desk:ask("price?"))
haggle:disconnect()
say("Disconnected, the haggler is gone: %s.", desk:ask("price?"))

section("13. The chain saved, reset, restored and answering again")
local saved = os.tmpname()
say("Saving the handlers saves everything they reach: the behaviours held in")
say("their tables come along. The greeters are closures, so they come back")
say("without their functions; a named function is the persistent form.")
gw.bind("tour.night", function(data) say("  the night porter hears %q", data) end)
building:on("hello", "tour.night")
gw.save(saved, {building = building, office = office, desk = desk})
gw.reset()
say("After gw.reset() the old objects are stale: %s", tostring(desk))
local back, unbound = gw.restore(saved)
os.remove(saved)
say("Restored; the restore ran the module's restore pass by itself, and lists")
say("the closures it could not bring back:")
local names = {[back.building] = "the building", [back.office] = "the office", [back.desk] = "the desk"}
for _, c in ipairs(unbound) do say("  %q at %s", c.message, names[c.handler]) end
say("The office scopes %s again.", table.concat(back.office:messages(), ", "))
say("The ready-made answer still answers: %s", back.desk:ask("price?"))
handled, by, ran = back.desk:send("hello", "after the restore")
say("The greeting climbs the restored chain: handled %s, %d ran (the named one).",
    tostring(handled), ran)

print()
print("End of the tour. See docs/guide.md for a program built step by step,")
print("and docs/lua.md for the whole of glintwork and zym.")

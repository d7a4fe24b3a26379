-- tour.lua -- a walk through what glintwork does today, from Lua.
-- Run it with:  zym examples/tour.lua

local function section(title)
  print()
  print("== " .. title .. " " .. string.rep("=", 66 - #title))
end

local function say(fmt, ...) print(string.format(fmt, ...)) end

print("glintwork tour (" .. zym.version .. ", " .. _VERSION .. ")")
print("The module is loaded into the host; the Lua library 'zym' drives it.")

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
say("Its marker came back as saved (%.1f), so the restore pass clears it first:",
    zym.field(restored, "ZYMFWSAVEABLE_TOP"))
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
say("Message handlers form chains; a message walks up its chain to the first")
say("handler that scopes it, and every behaviour held there runs.")
local building = zym.new("ZYMFWMESSAGEHANDLER")
local office = zym.new("ZYMFWMESSAGEHANDLER", {HANDLER = building})
local desk = zym.new("ZYMFWMESSAGEHANDLER", {HANDLER = office})
local where = {[building] = "building", [office] = "office", [desk] = "desk"}
say("The chain: desk -> office -> building (-> the session's top-level handler).")

-- A behaviour written in Lua: the framework calls its EXECUTE by name.
zym.class("GREETER", {
  base = "ZYMFWBEHAVIOR",
  fields = {{"NAME", "string"}},
  procedures = {
    EXECUTE = {function(self, data)
      local shown = type(data) == "string" and string.format("%q", data) or tostring(data)
      say("  %s hears %q with %s", zym.field(self, "NAME"), self:MESSAGESTRING(), shown)
    end, max = 2},
  },
})
local function greeter(name, handler, message)
  local g = zym.new("GREETER", {HANDLER = handler, MESSAGESTRING = message, REGISTER = 1})
  zym.setfield(g, "NAME", name)
  return g
end
local function holders(message)
  local out = {}
  for _, h in ipairs({desk, office, building}) do
    local held = h:BEHAVIORS(message)
    if held then out[#out + 1] = string.format("%s holds %d", where[h], #held) end
  end
  return #out > 0 and table.concat(out, ", ") or "nobody holds any"
end

building:SCOPEMESSAGE("hello")
local porter = greeter("the porter", building, "hello")
local clerk = greeter("the clerk", desk, "hello")
say("The building scopes \"hello\"; the porter registers there, and the clerk,")
say("whose handler is the desk, is placed at the first handler up its chain that")
say("scopes the message: %s.", holders("hello"))
local hello = zym.new("ZYMFWMESSAGE", {HANDLER = desk, MESSAGESTRING = "hello"})
say("A message sent from the desk climbs to the building:")
hello:SEND("good morning")

section("10. Scoping moves behaviours")
office:SCOPEMESSAGE("hello")
say("The office scopes \"hello\" too: the clerk now belongs there (%s).", holders("hello"))
say("The same message stops at the office, the first handler that scopes it:")
hello:SEND("second post")
office:UNSCOPEMESSAGE("hello")
say("Unscoped again, the clerk moves back up (%s):", holders("hello"))
desk:SENDMESSAGE(hello, "third post")
say("A message nobody scopes is dropped without a word:")
desk:SENDMESSAGE("nobody listens", 1)
say("  (nothing ran)")

section("11. Data passed by reference")
zym.class("TALLY", {
  base = "ZYMFWBEHAVIOR",
  procedures = {
    EXECUTE = {function(self, n)
      n.value = n.value + 1
      say("  a tally counts: %d", n.value)
    end, max = 2, boxes = true},
  },
})
office:SCOPEMESSAGE("count")
for _ = 1, 3 do zym.new("TALLY", {HANDLER = office, MESSAGESTRING = "count", REGISTER = 1}) end
local n = zym.var(0)
desk:SENDMESSAGE("count", n)
say("Each tally saw the one before it, and the sender's variable is now %d.", n.value)

section("12. A query answered")
say("A query carries itself as its data; whoever answers stores a result in it.")
office:SCOPEMESSAGE("price?")
local quote = zym.new("ZYMFWQUERYBEHAV", {HANDLER = office, MESSAGESTRING = "price?", REGISTER = 1,
                                          RESPONSE = 12.5})
local ask = zym.new("ZYMFWQUERY", {HANDLER = desk, MESSAGESTRING = "price?"})
say("RESULT before asking: %q", ask:RESULT())
say("SENDQUERY from the desk: %s (the quote's RESPONSE)", ask:SENDQUERY())
zym.class("HAGGLER", {
  base = "ZYMFWBEHAVIOR",
  procedures = {
    EXECUTE = {function(self, query)
      local offered = query:RESULT()
      query:SETRESULT(offered - 2)
      say("  a haggler took %s down to %s", offered, query:RESULT())
    end, max = 2},
  },
})
zym.new("HAGGLER", {HANDLER = office, MESSAGESTRING = "price?", REGISTER = 1})
say("A Lua behaviour registered after the quote answers after it (higher HVID):")
say("SENDQUERY now gives %s.", ask:SENDQUERY())

section("13. The chain saved, reset, restored and answering again")
local saved = os.tmpname()
local chain = {building, office, desk, hello, ask}
say("Saving the handlers and the two messages saves everything they reach: the")
say("behaviours held in the handlers' tables come along.")
zym.save(saved, {chain = chain})
zym.reset()
say("After zym.reset() the old handles are stale: %s", tostring(ask))
chain = zym.restore(saved).chain
os.remove(saved)
local behaviours = {}
for _, h in ipairs({chain[1], chain[2]}) do
  for _, message in ipairs(h:SCOPEDMESSAGES()) do
    for _, b in ipairs(h:BEHAVIORS(message) or {}) do behaviours[#behaviours + 1] = b end
  end
end
say("Restored: 3 handlers, 2 messages and %d behaviours. The restore pass runs", #behaviours)
say("every RESTORE once, which renews identifiers and registrations in this session.")
for _, o in ipairs(chain) do behaviours[#behaviours + 1] = o end
zym.call("ZYMFWSAVEABLERESTOREARRAY", behaviours)
say("The office scopes %s.", table.concat(chain[2]:SCOPEDMESSAGES(), ", "))
say("SENDQUERY from the restored desk answers as before: %s", chain[5]:SENDQUERY())
say("And the greeting still climbs the restored chain:")
chain[4]:SEND("after the restore")

print()
print("End of the tour. See docs/lua.md for the whole library.")
